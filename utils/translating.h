#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <optional>

namespace utils {

// The translation table: rows of one CSV file, English text -> translation.
class translating {
public:
    translating() = default;
    explicit translating(const QString &filepath);

    void load(const QString &filepath);
    QString convert(const QString &text) const;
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

// Fills "{}" placeholders in order: fill("{} of {}", {"1", "2"}) == "1 of 2".
QString fill(QString text, const QStringList &values);

} // namespace utils

// The program's one translator.
extern utils::translating translating;
