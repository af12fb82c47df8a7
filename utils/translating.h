#pragma once
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <optional>

namespace utils {

// Reads comma-separated values: quoted fields may hold commas, line breaks
// and doubled quotes; blanks next to a separator belong to the field; rows end
// in LF or CR LF (a CR LF inside a quoted field becomes LF). A blank line is
// a row without fields. Text after a closing quote is kept in the field.
QList<QStringList> parse_csv(const QString &text);

// The translation table: rows of one CSV file, English text -> translation.
class translating {
public:
    translating() = default;
    explicit translating(const QString &filepath);

    // Replaces the table with the file's rows (the first row, a header, is
    // dropped). The file is read as UTF-8; a file that is missing,
    // unreadable, not valid UTF-8 or without any row is reported on standard
    // error and leaves the table as it was.
    void load(const QString &filepath);
    // The translation of the English text, or the text unchanged. The lookup
    // ignores case and CR, LF and blanks at either end.
    QString convert(const QString &text) const;
    // The forms' hook: the context is ignored.
    QString ui_trans(const char *context, const QString &text) const;
    QList<QStringList> get_all_items() const;

    QString filepath;
    std::optional<QList<QStringList>> translated_text;
};

// Answers the forms' contexts ("MainWindow", "Dialog") through ui_trans and
// nothing else, so the toolkit's own captions are never looked up.
class FormTranslator : public QTranslator {
public:
    explicit FormTranslator(const translating &t, QObject *parent = nullptr);
    QString translate(const char *context, const char *sourceText,
                      const char *disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }

private:
    const translating &m_t;
};

// The locale a language file stands for, by the name the language gives
// itself: "Deutsch" -> de_DE, "Português (Brasil)" -> pt_BR, "简体中文" ->
// zh_CN; also a name a user gave a file of their own, when it is a
// language's or "language (country)" in that language. Nothing for a name no
// language goes by.
std::optional<QLocale> locale_for_language(const QString &name);

// Loads into `t` the toolkit's own translations for the language (the
// captions of standard buttons, the file dialog, the edit menus of text
// boxes) from `folder`, by default Qt's translations folder. False when the
// language has none there (English included); `t` is then left empty.
bool load_toolkit_translation(QTranslator &t, const QString &language, const QString &folder = QString());

// Fills "{}" placeholders in order: fill("{} of {}", {"1", "2"}) == "1 of 2".
// Placeholders beyond the values stay as "{}"; a value is never filled again.
QString fill(QString text, const QStringList &values);

} // namespace utils

// The program's one translator.
extern utils::translating translating;

// One of the program's English texts in the current language, its "{}"
// placeholders filled with `values` in order. (The texts' table is checked
// against every translated text of the code: see TestTranslationFiles.)
QString tr_(const char *english, const QStringList &values = {});
inline QString tr_(const char *english, const QString &value)
{
    return tr_(english, QStringList{value});
}
