#include "mail/extract/contacts.h"

#include "mail/extract/encodedwords.h"
#include "mail/extract/message.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cstring>

namespace contacts {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Text of a header value as it is written: UTF-8 where valid, Latin-1
// for other bytes (as the header texts are read).
QString text(const QByteArray &bytes)
{
    return message::decode_utf8_latin1_bytes(bytes);
}

// A display name as shown: encoded words decoded, folding and runs of
// blanks made one blank, surrounding blanks and quotes removed.
QString cleanName(const QString &raw, const QString &address)
{
    QString n = message::decode_encoded_words(raw).simplified();
    for (;;) {
        if (n.size() >= 2 && ((n.startsWith('"') && n.endsWith('"')) || (n.startsWith('\'') && n.endsWith('\'')))) {
            n = n.mid(1, n.size() - 2).trimmed();
            continue;
        }
        break;
    }
    // A name that only repeats the address is none.
    if (n.compare(address, Qt::CaseInsensitive) == 0) return QString();
    return n;
}

// The tokens of a mailbox outside angle brackets: the phrase (quoted
// strings unquoted, escapes undone) and the comments, kept apart.
struct Mailbox {
    QByteArray phrase;
    QByteArray comment;
    QByteArray angle;   // what stood in <...>
    QByteArray bare;    // the address written without brackets
    bool hasAngle = false;
};

NamedAddress finish(const Mailbox &m)
{
    NamedAddress out;
    QByteArray address = m.hasAngle ? m.angle : m.bare;
    address = address.trimmed();
    // A route ("<@relay:a@b>") is not part of the address.
    if (address.startsWith('@')) {
        const int colon = address.indexOf(':');
        if (colon >= 0) address = address.mid(colon + 1);
    }
    out.address = text(address).trimmed();
    QByteArray name = m.hasAngle ? m.phrase : QByteArray();
    if (name.trimmed().isEmpty()) name = m.comment;
    out.name = cleanName(text(name), out.address);
    return out;
}

} // namespace

std::vector<NamedAddress> parse_address_list(const QByteArray &value)
{
    std::vector<NamedAddress> out;
    Mailbox cur;
    const auto flush = [&] {
        NamedAddress a = finish(cur);
        if (a.address.contains(QLatin1Char('@'))) out.push_back(std::move(a));
        cur = Mailbox();
    };
    const int n = value.size();
    for (int i = 0; i < n; ++i) {
        const char c = value[i];
        if (c == '"') {
            // A quoted string: part of the phrase (or of a bare local part).
            QByteArray q;
            for (++i; i < n && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < n) ++i;
                q += value[i];
            }
            if (cur.hasAngle) continue;
            cur.phrase += (cur.phrase.isEmpty() ? "" : " ") + q;
            cur.bare += '"' + q + '"';
        } else if (c == '(') {
            // A comment, nested ones included.
            int depth = 1;
            QByteArray k;
            for (++i; i < n && depth > 0; ++i) {
                if (value[i] == '\\' && i + 1 < n) {
                    k += value[++i];
                    continue;
                }
                if (value[i] == '(') ++depth;
                if (value[i] == ')' && --depth == 0) break;
                k += value[i];
            }
            if (cur.comment.isEmpty()) cur.comment = k;
        } else if (c == '<') {
            QByteArray a;
            for (++i; i < n && value[i] != '>'; ++i) a += value[i];
            if (!cur.hasAngle) {
                cur.hasAngle = true;
                cur.angle = a;
            }
        } else if (c == ',' || c == ';') {
            flush();
        } else if (c == ':' && !cur.hasAngle) {
            // A group's name: its members follow.
            cur = Mailbox();
        } else {
            if (cur.hasAngle) continue;
            if (isBlank(c)) {
                if (!cur.phrase.isEmpty() && !cur.phrase.endsWith(' ')) cur.phrase += ' ';
                continue;
            }
            cur.phrase += c;
            cur.bare += c;
        }
    }
    flush();
    return out;
}

std::vector<NamedAddress> message_addresses(const QByteArray &headerBlock)
{
    std::vector<NamedAddress> out;
    for (const std::optional<QByteArray> &v : message::header_bytes(headerBlock, {"From", "To", "Cc", "Bcc"})) {
        if (!v) continue;
        // The bytes read as UTF-8 or Latin-1, as UTF-8 for the tokenizer.
        for (NamedAddress &a : parse_address_list(message::header_utf8(*v))) out.push_back(std::move(a));
    }
    return out;
}

namespace {

// Month names of dates as mail writes them, in English.
int monthNumber(const QByteArray &word)
{
    static const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    const QByteArray w = word.left(3).toLower();
    for (int i = 0; i < 12; ++i)
        if (w == kMonths[i]) return i + 1;
    return 0;
}

// A zone as minutes east of UTC: "+0200", "-0730", "GMT", "EST" ...;
// nothing when unknown (read as UTC, as obsolete zones should be).
std::optional<int> zoneMinutes(const QByteArray &zone)
{
    if ((zone.startsWith('+') || zone.startsWith('-')) && zone.size() >= 5) {
        bool ok = false;
        const int hhmm = QByteArray(zone.mid(1)).replace(':', "").left(4).toInt(&ok);
        if (!ok) return std::nullopt;
        const int minutes = (hhmm / 100) * 60 + hhmm % 100;
        return zone.startsWith('-') ? -minutes : minutes;
    }
    static const struct {
        const char *name;
        int hours;
    } kNamed[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4},
                  {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    const QByteArray up = zone.toUpper();
    for (const auto &z : kNamed)
        if (up == z.name) return z.hours * 60;
    return std::nullopt;
}

// The words of a date: comments dropped, commas and blanks separate.
QList<QByteArray> dateWords(const QByteArray &value)
{
    QList<QByteArray> words;
    QByteArray cur;
    int depth = 0;
    for (char c : value) {
        if (c == '(') {
            ++depth;
            continue;
        }
        if (c == ')' && depth > 0) {
            --depth;
            continue;
        }
        if (depth > 0) continue;
        if (c == ',' || isBlank(c)) {
            if (!cur.isEmpty()) words << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!cur.isEmpty()) words << cur;
    return words;
}

std::optional<qint64> fromParts(int year, int month, int day, const QByteArray &time, const QByteArray &zone)
{
    const QList<QByteArray> hms = time.split(':');
    if (hms.size() < 2 || hms.size() > 3) return std::nullopt;
    bool okH = false, okM = false, okS = true;
    const int h = hms[0].toInt(&okH), m = hms[1].toInt(&okM), s = hms.size() == 3 ? hms[2].toInt(&okS) : 0;
    if (!okH || !okM || !okS || h > 23 || m > 59 || s > 60) return std::nullopt;
    // Two-digit years: 00-49 are 2000-2049, 50-99 are 1950-1999; three digits add 1900.
    if (year < 50) year += 2000;
    else if (year < 1000) year += 1900;
    const QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt;
    const QDateTime utc(date, QTime(h, m, qMin(s, 59)), Qt::UTC);
    return utc.toMSecsSinceEpoch() - qint64(zoneMinutes(zone).value_or(0)) * 60000;
}

} // namespace

std::optional<qint64> parse_date(const QByteArray &value)
{
    QList<QByteArray> w = dateWords(value);
    // A day of the week first, with or without its comma.
    if (!w.isEmpty() && !(w.front()[0] >= '0' && w.front()[0] <= '9') && !monthNumber(w.front())) w.removeFirst();
    if (w.size() < 4) return std::nullopt;
    bool okDay = false, okYear = false;
    int day = w[0].toInt(&okDay);
    int month = monthNumber(w[1]);
    int year = w[2].toInt(&okYear);
    // Some write "Mar 5 2024" instead.
    if (!okDay && monthNumber(w[0])) {
        month = monthNumber(w[0]);
        day = w[1].toInt(&okDay);
    }
    if (!okDay || !month || !okYear) return std::nullopt;
    return fromParts(year, month, day, w[3], w.size() > 4 ? w[4] : QByteArray());
}

std::optional<qint64> message_date(const QByteArray &headerBlock)
{
    const std::optional<QByteArray> v = message::header_bytes(headerBlock, {"Date"}).front();
    if (!v) return std::nullopt;
    // ASCII as it is; other bytes read as UTF-8 or Latin-1, then as Latin-1.
    return parse_date(message::is_ascii(*v) ? *v : message::decode_utf8_latin1_bytes(*v).toLatin1());
}

std::optional<qint64> parse_internal_date(const QByteArray &value)
{
    // "17-Jul-1996 02:44:25 -0700", the day perhaps with a blank before it.
    const QList<QByteArray> w = value.trimmed().split(' ');
    QList<QByteArray> parts;
    for (const QByteArray &x : w)
        if (!x.isEmpty()) parts << x;
    if (parts.size() != 3) return std::nullopt;
    const QList<QByteArray> dmy = parts[0].split('-');
    if (dmy.size() != 3) return std::nullopt;
    bool okDay = false, okYear = false;
    const int day = dmy[0].toInt(&okDay), year = dmy[2].toInt(&okYear), month = monthNumber(dmy[1]);
    if (!okDay || !okYear || !month) return std::nullopt;
    return fromParts(year, month, day, parts[1], parts[2]);
}

QString iso_utc(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

FigureBook::Value &FigureBook::at(int index)
{
    while (index >= int(m_values.size())) m_values.emplace_back();
    return m_values[size_t(index)];
}

void FigureBook::markChanged(int index, Value &v)
{
    for (int r : {Reports, Journal}) {
        if (v.changed & (1u << r)) continue;
        v.changed |= 1u << r;
        m_changed[r].push_back(index);
    }
}

void FigureBook::seen(int index, std::optional<qint64> sent, const QStringList &names)
{
    Value &v = at(index);
    ++v.messages;
    if (sent) {
        if (v.first == kNoTime || *sent < v.first) v.first = *sent;
        if (v.last == kNoTime || *sent > v.last) v.last = *sent;
    }
    for (const QString &n : names) {
        const uint hash = qHash(n);
        auto it = std::find_if(v.names.begin(), v.names.end(), [&](const Named &c) { return c.hash == hash && c.name == n; });
        if (it == v.names.end()) {
            if (v.names.size() >= kMaxNames) continue;
            it = v.names.insert(v.names.end(), {n, hash, 0, 0});
        }
        ++it->count;
        // Only this count rose: it is the most written now, or the best stays.
        const quint32 place = quint32(it - v.names.begin());
        const Named *best = v.best ? &v.names[v.best - 1] : nullptr;
        if (!best || it->count > best->count || (it->count == best->count && place + 1 < quint32(v.best))) v.best = place + 1;
    }
    markChanged(index, v);
}

Figures FigureBook::counts(int index) const
{
    const Value &v = m_values.at(size_t(index));
    Figures f;
    f.messages = v.messages;
    if (v.first != kNoTime) f.firstSeen = v.first;
    if (v.last != kNoTime) f.lastSeen = v.last;
    return f;
}

Figures FigureBook::figures(int index) const
{
    Figures f = counts(index);
    const Value &v = m_values[size_t(index)];
    if (v.best) f.name = v.names[v.best - 1].name;
    return f;
}

std::vector<FigureBook::NameCount> FigureBook::names(int index) const
{
    std::vector<NameCount> out;
    for (const Named &c : m_values.at(size_t(index)).names) out.push_back({c.name, c.count});
    return out;
}

std::vector<FigureBook::NameCount> FigureBook::takeChangedNames(int index)
{
    std::vector<NameCount> out;
    for (Named &c : m_values.at(size_t(index)).names) {
        if (c.count == c.taken) continue;
        out.push_back({c.name, c.count});
        c.taken = c.count;
    }
    return out;
}

std::vector<int> FigureBook::takeChanged(Reader reader)
{
    std::vector<int> out;
    out.swap(m_changed[reader]);
    std::sort(out.begin(), out.end());
    for (int i : out) m_values[size_t(i)].changed &= ~(1u << reader);
    return out;
}

std::vector<FigureUpdate> FigureBook::takeChangedFigures(Reader reader)
{
    std::vector<FigureUpdate> out;
    for (int i : takeChanged(reader)) out.push_back({i, figures(i)});
    return out;
}

void FigureBook::restore(const Figures &f, const std::vector<NameCount> &names)
{
    Value &v = m_values.emplace_back();
    v.messages = f.messages;
    if (f.firstSeen) v.first = *f.firstSeen;
    if (f.lastSeen) v.last = *f.lastSeen;
    v.names.reserve(names.size());
    for (const NameCount &c : names) {
        if (v.names.size() >= kMaxNames) break;
        v.names.push_back({c.name, qHash(c.name), c.count, c.count});
        // The most written; on a tie the first seen.
        if (!v.best || c.count > v.names[v.best - 1].count) v.best = quint32(v.names.size());
    }
}

} // namespace contacts
