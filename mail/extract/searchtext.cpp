#include "mail/extract/searchtext.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>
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

namespace {
constexpr quint32 kWide = 0x80000000u;
constexpr size_t kKeyBlock = 64 * 1024;

bool isLatin1(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() > 0xFF) return false;
    return true;
}
} // namespace

bool RunFilter::equal(quint32 index, const QString &key) const
{
    const char *record = m_keys[index];
    quint32 head;
    std::memcpy(&head, record, sizeof head);
    const int length = int(head & ~kWide);
    if (length != key.size()) return false;
    if (!(head & kWide)) return key == QLatin1String(record + sizeof head, length);
    return std::memcmp(record + sizeof head, key.constData(), size_t(length) * 2) == 0;
}

quint32 RunFilter::add(const QString &key)
{
    const bool wide = !isLatin1(key);
    const size_t bytes = sizeof(quint32) + size_t(key.size()) * (wide ? 2 : 1);
    if (m_used + bytes > m_capacity) {
        m_capacity = std::max(kKeyBlock, bytes);
        m_blocks.emplace_back(new char[m_capacity]);
        m_used = 0;
    }
    char *record = m_blocks.back().get() + m_used;
    const quint32 head = quint32(key.size()) | (wide ? kWide : 0);
    std::memcpy(record, &head, sizeof head);
    if (wide) {
        std::memcpy(record + sizeof head, key.constData(), size_t(key.size()) * 2);
    } else {
        char *out = record + sizeof head;
        for (const QChar c : key) *out++ = char(c.unicode());
    }
    m_used += bytes;
    m_keys.push_back(record);
    return quint32(m_keys.size() - 1);
}

RunFilter::Place RunFilter::place(const QString &value)
{
    const QString key = repeat_key(m_kind, value);
    if ((m_keys.size() + 1) * 4 > m_slots.size() * 3) grow();
    // Seeded per process, as QHash is: values come from mail, anyone can write them.
    const quint32 hash = qHash(key, uint(qGlobalQHashSeed()));
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot &slot = m_slots[i];
        if (slot.number == 0) {
            slot = {hash, add(key) + 1};
            return {int(slot.number - 1), true};
        }
        if (slot.hash == hash && equal(slot.number - 1, key)) return {int(slot.number - 1), false};
    }
}

void RunFilter::grow()
{
    std::vector<Slot> table(std::max<size_t>(64, m_slots.size() * 2));
    const size_t mask = table.size() - 1;
    for (const Slot &s : m_slots) {
        if (s.number == 0) continue;
        size_t i = s.hash & mask;
        while (table[i].number != 0) i = (i + 1) & mask;
        table[i] = s;
    }
    m_slots.swap(table);
}

void RunFilter::clear()
{
    std::vector<std::unique_ptr<char[]>>().swap(m_blocks);
    m_used = m_capacity = 0;
    std::vector<const char *>().swap(m_keys);
    std::vector<Slot>().swap(m_slots);
}

} // namespace searchtext
