/*
 * Turns found rows and value figures into compact byte strings and back. The put functions only
 * append, so several calls can fill one buffer, and the read functions loop until the bytes run
 * out; an empty record therefore reads as valid and yields nothing. No field carries a tag or
 * type, so each reader must take the fields in exactly the order its writer put them. All reading
 * goes through one bounds-checked cursor, whose first failure ends the whole record.
 */
#include "mail/extract/journalrecord.h"

#include <cstring>

namespace extract::journalrecord {

namespace {

void putNumber(QByteArray &out, quint64 n)
{
    // Ten bytes are enough for 64 bits at seven a byte. The lowest bits go first and the high bit
    // says more follow: 300 becomes AC 02.
    char b[10];
    int i = 0;
    do {
        b[i] = char(n & 0x7f);
        n >>= 7;
        if (n) b[i] |= char(0x80);
        ++i;
    } while (n);
    out.append(b, i);
}

void putSigned(QByteArray &out, qint64 n)
{
    // Small magnitudes of either sign stay short: 0, -1, 1, -2 become 0, 1, 2, 3. The left shift
    // is done unsigned so that a negative number is not shifted.
    putNumber(out, (quint64(n) << 1) ^ quint64(n >> 63));
}

// A text as UTF-8 after its length in bytes (plus `bias`).
void putText(QByteArray &out, const QString &s, quint64 bias = 0)
{
    const QByteArray b = s.toUtf8();
    putNumber(out, quint64(b.size()) + bias);
    out.append(b);
}

void putHeader(QByteArray &out, const std::optional<QString> &s)
{
    // The bias keeps an empty header (1) apart from an absent one (0).
    if (!s) putNumber(out, 0);
    else putText(out, *s, 1);
}

void putOptionalTime(QByteArray &out, const std::optional<qint64> &t)
{
    if (!t) {
        putNumber(out, 0);
        return;
    }
    putNumber(out, 1);
    putSigned(out, *t);
}

// Points into the caller's bytes, which must outlive it unchanged. A failed read may already have
// moved the position, so nothing more can be read after one.
class Reader {
public:
    explicit Reader(const QByteArray &in) : m_p(in.constData()), m_end(in.constData() + in.size()) {}
    bool atEnd() const { return m_p == m_end; }

    bool number(quint64 &n)
    {
        n = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_p == m_end) return false;
            const quint8 b = quint8(*m_p++);
            n |= quint64(b & 0x7f) << shift;
            // The tenth byte, at shift 63, has room for one bit only; a larger one would overflow
            // 64 bits.
            if (!(b & 0x80)) return shift < 63 || b <= 1;
        }
        return false;
    }
    bool count(int &n)
    {
        quint64 v;
        // Each counted entry takes at least one byte, so a count far beyond the bytes left is
        // refused before anything is reserved for it.
        if (!number(v) || v > quint64(m_end - m_p) + 1 || v > 0x7fffffff) return false;
        n = int(v);
        return true;
    }
    bool index(int &n)
    {
        quint64 v;
        if (!number(v) || v > 0x7fffffff) return false;
        n = int(v);
        return true;
    }
    bool signedNumber(qint64 &n)
    {
        quint64 v;
        if (!number(v)) return false;
        // Undoes the zig-zag: 3 gives 1 ^ -1 = -2.
        n = qint64(v >> 1) ^ -qint64(v & 1);
        return true;
    }
    bool text(QString &s, quint64 length)
    {
        if (length > quint64(m_end - m_p)) return false;
        s = QString::fromUtf8(m_p, int(length));
        m_p += length;
        return true;
    }
    bool text(QString &s)
    {
        quint64 n;
        return number(n) && text(s, n);
    }
    bool header(std::optional<QString> &s)
    {
        quint64 n;
        if (!number(n)) return false;
        if (n == 0) {
            s.reset();
            return true;
        }
        QString t;
        if (!text(t, n - 1)) return false;
        s = std::move(t);
        return true;
    }
    bool optionalTime(std::optional<qint64> &t)
    {
        quint64 present;
        if (!number(present) || present > 1) return false;
        if (!present) {
            t.reset();
            return true;
        }
        qint64 v;
        if (!signedNumber(v)) return false;
        t = v;
        return true;
    }

private:
    const char *m_p;
    const char *m_end;
};

bool sameTexts(const FoundItem &a, const FoundItem &b)
{
    return a.label == b.label && a.subject == b.subject && a.from == b.from && a.to == b.to && a.cc == b.cc
           && a.bcc == b.bcc && a.body == b.body;
}

} // namespace

void putFound(QByteArray &out, const std::vector<FoundItem> &found)
{
    for (size_t i = 0; i < found.size();) {
        // Only neighbours are grouped, which keeps the order: texts A, A, B, A give groups of 2, 1
        // and 1.
        size_t j = i + 1;
        while (j < found.size() && sameTexts(found[i], found[j])) ++j;
        const FoundItem &f = found[i];
        putNumber(out, j - i);
        putText(out, f.label);
        putHeader(out, f.subject);
        putHeader(out, f.from);
        putHeader(out, f.to);
        putHeader(out, f.cc);
        putHeader(out, f.bcc);
        putText(out, f.body);
        for (size_t k = i; k < j; ++k) putText(out, found[k].data);
        i = j;
    }
}

void putFigures(QByteArray &out, int index, const ValueFigures &figures,
                const std::vector<contacts::FigureBook::NameCount> &names)
{
    putNumber(out, quint64(index));
    // A negative count would turn into a huge unsigned number, which index() refuses on reading.
    putNumber(out, quint64(qMax(0, figures.messages)));
    putOptionalTime(out, figures.firstSeen);
    putOptionalTime(out, figures.lastSeen);
    putNumber(out, names.size());
    for (const contacts::FigureBook::NameCount &n : names) {
        putText(out, n.name);
        putNumber(out, quint64(qMax(0, n.count)));
    }
}

bool readFound(const QByteArray &in, std::vector<FoundItem> &out)
{
    Reader r(in);
    while (!r.atEnd()) {
        int values = 0;
        FoundItem texts;
        if (!r.count(values) || values < 1 || !r.text(texts.label) || !r.header(texts.subject) || !r.header(texts.from)
            || !r.header(texts.to) || !r.header(texts.cc) || !r.header(texts.bcc) || !r.text(texts.body))
            return false;
        for (int k = 0; k < values; ++k) {
            FoundItem f = texts;
            // Rows appended before a failure stay in `out`.
            if (!r.text(f.data)) return false;
            out.push_back(std::move(f));
        }
    }
    return true;
}

bool readFigures(const QByteArray &in, const TakeFigures &take)
{
    Reader r(in);
    while (!r.atEnd()) {
        int index = 0, names = 0;
        ValueFigures f;
        if (!r.index(index) || !r.index(f.messages) || !r.optionalTime(f.firstSeen) || !r.optionalTime(f.lastSeen)
            || !r.count(names))
            return false;
        std::vector<contacts::FigureBook::NameCount> list;
        list.reserve(size_t(names));
        for (int k = 0; k < names; ++k) {
            contacts::FigureBook::NameCount n;
            if (!r.text(n.name) || !r.index(n.count)) return false;
            list.push_back(std::move(n));
        }
        // Values before a damaged one have already been handed over by then.
        if (!take(index, f, std::move(list))) return false;
    }
    return true;
}

} // namespace extract::journalrecord
