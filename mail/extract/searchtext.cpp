#include "mail/extract/searchtext.h"

#include <QSet>

#include <utility>

namespace searchtext {

Fields fields_from_letters(const QString &letters)
{
    Fields f;
    f.subject = letters.contains(QLatin1Char('s'));
    f.from = letters.contains(QLatin1Char('f'));
    f.to = letters.contains(QLatin1Char('t'));
    f.body = letters.contains(QLatin1Char('b'));
    f.cc = letters.contains(QLatin1Char('c'));
    f.bcc = letters.contains(QLatin1Char('B'));
    return f;
}

QString fields_letters(const Fields &fields)
{
    QString out;
    for (const auto &[on, letter] : {std::pair{fields.subject, 's'}, std::pair{fields.from, 'f'}, std::pair{fields.to, 't'},
                                     std::pair{fields.body, 'b'}, std::pair{fields.cc, 'c'}, std::pair{fields.bcc, 'B'}})
        if (on) out += QLatin1Char(letter);
    return out;
}

QString build(const Fields &fields, const MessageTexts &texts)
{
    static const QString joint = QStringLiteral(", ");
    QString out;
    const auto add = [&](bool on, const QString &text) {
        if (on) {
            out += text;
            out += joint;
        }
    };
    add(fields.subject, header_or_none(texts.subject));
    add(fields.from, header_or_none(texts.from));
    add(fields.to, header_or_none(texts.to));
    add(fields.cc, header_or_none(texts.cc));
    add(fields.bcc, header_or_none(texts.bcc));
    add(fields.body, texts.body);
    return out;
}

QString repeat_key(matchers::DataKind kind, const QString &value)
{
    return kind == matchers::DataKind::Email ? value.toCaseFolded() : value;
}

namespace {
bool isTrimmed(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char(' ');
}
} // namespace

QStringList message_values(matchers::DataKind kind, const QString &searchText)
{
    QStringList out;
    // A message gives a handful of values: their keys are looked through,
    // and put in a set only when there are many.
    constexpr int kFew = 32;
    QStringList keys;
    QSet<QString> many;
    for (const QString &value : matchers::find_all(kind, searchText)) {
        if (value.isEmpty())
            continue;
        const QString key = repeat_key(kind, value);
        if (keys.size() < kFew) {
            if (keys.contains(key))
                continue;
            keys.append(key);
            if (keys.size() == kFew)
                for (const QString &k : qAsConst(keys)) many.insert(k);
        } else {
            if (many.contains(key))
                continue;
            many.insert(key);
        }
        int b = 0, e = value.size();
        while (b < e && isTrimmed(value[b]))
            ++b;
        while (e > b && isTrimmed(value[e - 1]))
            --e;
        out.append(value.mid(b, e - b));
    }
    return out;
}

RunFilter::Place RunFilter::place(const QString &value)
{
    const QString key = repeat_key(m_kind, value);
    auto it = m_seen.constFind(key);
    if (it != m_seen.constEnd()) return {it.value(), false};
    const int index = m_seen.size();
    m_seen.insert(key, index);
    return {index, true};
}

} // namespace searchtext
