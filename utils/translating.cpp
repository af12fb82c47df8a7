#include "utils/translating.h"

#include "utils/diag.h"

#include <QFile>
#include <QLibraryInfo>
#include <QTextCodec>
#include <stdexcept>

utils::translating translating;

namespace utils {

QList<QStringList> parse_csv(const QString &text)
{
    enum class State { RowStart, FieldStart, Unquoted, Quoted, QuoteInQuoted };
    QList<QStringList> rows;
    QStringList row;
    QString field;
    State state = State::RowStart;
    const int n = text.size();

    auto endRow = [&] {
        // A line with nothing on it is a row without fields.
        if (state != State::RowStart) row.append(field);
        rows.append(row);
        row.clear();
        field.clear();
        state = State::RowStart;
    };
    // LF or CR LF ends a row; a CR on its own is an ordinary character.
    auto lineEndAt = [&](int i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n')) return 1;
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) return 2;
        return 0;
    };

    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (state == State::Quoted) {
            if (c == QLatin1Char('"')) {
                state = State::QuoteInQuoted;
            } else if (const int le = lineEndAt(i)) {
                field += QLatin1Char('\n'); // a line break inside quotes, either form
                i += le - 1;
            } else {
                field += c;
            }
            continue;
        }
        if (state == State::QuoteInQuoted && c == QLatin1Char('"')) {
            field += c; // a doubled quote stands for one
            state = State::Quoted;
            continue;
        }
        if (const int le = lineEndAt(i)) {
            endRow();
            i += le - 1;
        } else if (c == QLatin1Char(',')) {
            row.append(field);
            field.clear();
            state = State::FieldStart;
        } else if (c == QLatin1Char('"') && (state == State::RowStart || state == State::FieldStart)) {
            state = State::Quoted;
        } else {
            // Also text after a closing quote, and a quote inside an unquoted field.
            field += c;
            state = State::Unquoted;
        }
    }
    if (state != State::RowStart) endRow();
    return rows;
}

translating::translating(const QString &path)
{
    load(path);
}

void translating::load(const QString &path)
{
    filepath = path;
    try {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("%1: cannot open: %2").arg(path, f.errorString()).toStdString());
        const QByteArray bytes = f.readAll();
        if (f.error() != QFileDevice::NoError)
            throw std::runtime_error(QStringLiteral("%1: cannot read: %2").arg(path, f.errorString()).toStdString());

        // UTF-8 on every platform, strictly. A byte-order mark is kept and
        // lands in the header row, which is dropped.
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        const QString text = QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
        if (state.invalidChars > 0 || state.remainingChars > 0)
            throw std::runtime_error(QStringLiteral("%1: not valid UTF-8").arg(path).toStdString());

        QList<QStringList> rows = parse_csv(text);
        if (rows.isEmpty())
            throw std::runtime_error(QStringLiteral("%1: no row at all").arg(path).toStdString());
        rows.removeFirst(); // the header
        translated_text = std::move(rows);
    } catch (const std::exception &e) {
        diag::error("translating.load", e);
    }
}

namespace {

// Drops CR, LF and blanks (U+0020 only) at both ends, then lower-cases.
QString normalised(const QString &s)
{
    auto trimmed = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
    };
    int from = 0;
    int to = s.size();
    while (from < to && trimmed(s.at(from))) ++from;
    while (to > from && trimmed(s.at(to - 1))) --to;
    return s.mid(from, to - from).toLower();
}

} // namespace

QString translating::convert(const QString &text) const
{
    if (!translated_text) return text;
    const QString key = normalised(text);
    for (const QStringList &row : *translated_text) {
        if (row.isEmpty()) continue;
        if (normalised(row.at(0)) != key) continue;
        return row.size() > 1 ? row.at(1) : text; // the first match decides
    }
    return text;
}

QString translating::ui_trans(const char *, const QString &text) const
{
    return convert(text);
}

QList<QStringList> translating::get_all_items() const
{
    return translated_text.value_or(QList<QStringList>());
}

FormTranslator::FormTranslator(const translating &t, QObject *parent) : QTranslator(parent), m_t(t) {}

QString FormTranslator::translate(const char *context, const char *sourceText, const char *, int) const
{
    if (qstrcmp(context, "MainWindow") == 0 || qstrcmp(context, "Dialog") == 0)
        return m_t.ui_trans(context, QString::fromUtf8(sourceText));
    return QString();
}

std::optional<QLocale> locale_for_language(const QString &name)
{
    const QString wanted = name.trimmed();
    if (wanted.isEmpty()) return std::nullopt;
    // The shipped files, whatever the locale data calls the languages
    // ("español de España", for instance).
    static const struct {
        const char *name;
        const char *locale;
    } shipped[] = {
        {"English", "en_US"},
        {"Deutsch", "de_DE"},
        {"Español", "es_ES"},
        {"Français", "fr_FR"},
        {"Português (Brasil)", "pt_BR"},
        {"Русский", "ru_RU"},
        {"简体中文", "zh_CN"},
        {"日本語", "ja_JP"},
    };
    for (const auto &s : shipped)
        if (wanted.compare(QString::fromUtf8(s.name), Qt::CaseInsensitive) == 0) return QLocale(QLatin1String(s.locale));

    // Another file: a locale whose language, or language and country, is
    // called so in its own language. A match with the country wins.
    std::optional<QLocale> byLanguage;
    const QList<QLocale> all = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyCountry);
    for (const QLocale &l : all) {
        if (l.language() == QLocale::C) continue;
        const QString language = l.nativeLanguageName();
        if (language.isEmpty()) continue;
        const QString withCountry = QStringLiteral("%1 (%2)").arg(language, l.nativeCountryName());
        if (wanted.compare(withCountry, Qt::CaseInsensitive) == 0) return l;
        // By the language alone: its main country ("繁體中文" -> zh_TW).
        if (!byLanguage && wanted.compare(language, Qt::CaseInsensitive) == 0)
            byLanguage = QLocale(l.language(), l.script(), QLocale::AnyCountry);
    }
    return byLanguage;
}

bool load_toolkit_translation(QTranslator &t, const QString &language, const QString &folder)
{
    const std::optional<QLocale> locale = locale_for_language(language);
    if (!locale || locale->language() == QLocale::English) return false;
    const QString dir = folder.isEmpty() ? QLibraryInfo::location(QLibraryInfo::TranslationsPath) : folder;
    // "qtbase_pt_BR.qm", else "qtbase_pt.qm".
    return t.load(*locale, QStringLiteral("qtbase"), QStringLiteral("_"), dir);
}

QString fill(QString text, const QStringList &values)
{
    int from = 0;
    for (const QString &v : values) {
        const int at = text.indexOf(QLatin1String("{}"), from);
        if (at < 0) break;
        text.replace(at, 2, v);
        from = at + v.size();
    }
    return text;
}

} // namespace utils

QString tr_(const char *english, const QStringList &values)
{
    return utils::fill(translating.convert(QString::fromUtf8(english)), values);
}
