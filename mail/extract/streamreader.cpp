#include "mail/extract/streamreader.h"

#include <cstring>
#include <string>

// The reader follows GMime's parser (gmime-parser.c) step by step where it
// matters for the part chosen: a multipart's boundary is pushed on a stack;
// content runs up to the first line that begins with "--" and is a boundary
// of any level (innermost first, the closing form before the plain one, only
// blanks after it); such a line ends the part for its own level, or ends
// every level below the one it belongs to; the line end before a boundary
// line belongs to it (two bytes when the boundary line itself ends in CRLF,
// else one); a part whose first header line is a boundary line is passed
// over; parts without Content-Type are text/plain, or message/rfc822 below a
// multipart/digest; an enclosed message/rfc822 (rfc2822, global, news) is
// parsed as a message unless its content is base64, quoted-printable or
// uuencoded.

namespace message {
namespace stream {

namespace {

struct Declined {
    const char *why;
};

[[noreturn]] void decline(const char *why)
{
    throw Declined{why};
}

enum class Bound { None, Eos, Immediate, ImmediateEnd, Parent, ParentEnd };

constexpr int kMaxHeaderName = 1000;

inline bool isLwsp(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// RFC 2045 token characters, as GMime's is_ttoken for ASCII.
struct TokenTable {
    bool token[256] = {};
    TokenTable()
    {
        for (int c = 0x21; c < 0x7F; ++c)
            token[c] = !std::strchr("()<>@,;:\\\"/[]?=", c);
    }
};
inline bool isTToken(unsigned char c)
{
    static const TokenTable table;
    return table.token[c];
}

inline bool isNameChar(unsigned char c)
{
    return c >= 0x21 && c <= 0x7E && c != ':';
}

bool equalsNoCase(const char *a, int len, const char *lowerB)
{
    const int n = static_cast<int>(std::strlen(lowerB));
    if (len != n)
        return false;
    for (int i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerB[i])
            return false;
    }
    return true;
}

// A part's header block as the reader needs it.
struct Headers {
    int bodyStart = -1;       // after the empty line
    bool boundaryFirst = false; // its first line was a boundary line
    Bound bound = Bound::None;
    Span contentType, encoding, disposition; // first of each: the raw value after the colon
};

// A Content-Type value of the plain form.
struct ContentType {
    Span type, subtype;
    Span boundary; // the value of the boundary parameter, if any
};

class Reader {
public:
    Reader(const char *d, int n) : m_d(d), m_n(n) {}

    BodyPick run()
    {
        BodyPick pick;
        const Headers h = headers(0, false);
        const std::optional<ContentType> ct = contentType(h.contentType);
        visit(0);
        if (ct && isType(*ct, "multipart")) {
            pick.top = BodyPick::Top::Multipart;
            int count = 0;
            multipart(h, *ct, 0, &count);
            if (m_done) {
                pick.kind = BodyPick::Kind::Part;
            } else if (count == 0) {
                pick.kind = BodyPick::Kind::WholeContent;
                m_chosen = {h.bodyStart, m_n};
                m_encoding = h.encoding;
            }
        } else if (ct && isMessageType(*ct) && !encodedMessage(h)) {
            pick.top = BodyPick::Top::Message;
            messagePart(h.bodyStart, 0);
            if (m_done)
                pick.kind = BodyPick::Kind::Part;
        } else {
            // A message of one part: all its content, whatever its type.
            pick.top = BodyPick::Top::Leaf;
            pick.kind = BodyPick::Kind::Part;
            m_chosen = {h.bodyStart, m_n};
            m_encoding = h.encoding;
        }
        pick.content = m_chosen;
        pick.encoding = m_encoding;
        return pick;
    }

private:
    // ------------------------------------------------------------ lines

    int lineEnd(int i) const
    {
        const void *nl = std::memchr(m_d + i, '\n', static_cast<size_t>(m_n - i));
        return nl ? static_cast<int>(static_cast<const char *>(nl) - m_d) : m_n;
    }

    // GMime's is_boundary: "--" boundary ["--"], then only blanks.
    bool isBoundary(int ls, int len, const Span &b, bool closing) const
    {
        const int blen = 2 + b.size() + (closing ? 2 : 0);
        if (blen > len)
            return false;
        const char *t = m_d + ls;
        if (t[0] != '-' || t[1] != '-' || std::memcmp(t + 2, m_d + b.begin, static_cast<size_t>(b.size())) != 0)
            return false;
        if (closing && (t[2 + b.size()] != '-' || t[3 + b.size()] != '-'))
            return false;
        for (int k = blen; k < len; ++k)
            if (!isLwsp(static_cast<unsigned char>(t[k])))
                return false;
        return true;
    }

    // GMime's check_boundary over the line [ls, le) (le: its '\n' or the end).
    Bound checkBoundary(int ls, int le) const
    {
        int len = le - ls;
        if (len > 0 && m_d[ls + len - 1] == '\r')
            --len;
        if (len < 2 || m_d[ls] != '-' || m_d[ls + 1] != '-' || m_stackSize == 0)
            return Bound::None;
        if (le - ls > kMaxBoundaryLine) {
            // GMime may look at a long line in pieces.
            for (int k = m_stackSize - 1; k >= 0; --k) {
                const Span &b = m_stack[k];
                if (le - ls >= 2 + b.size() && std::memcmp(m_d + ls + 2, m_d + b.begin, size_t(b.size())) == 0)
                    decline("a long line that begins like a boundary line");
            }
        }
        for (int k = m_stackSize - 1; k >= 0; --k) {
            const bool top = k == m_stackSize - 1;
            if (isBoundary(ls, len, m_stack[k], true))
                return top ? Bound::ImmediateEnd : Bound::ParentEnd;
            if (isBoundary(ls, len, m_stack[k], false))
                return top ? Bound::Immediate : Bound::Parent;
        }
        return Bound::None;
    }

    // GMime reads lines in pieces of its 4 KB buffer, and a piece that
    // begins with "--boundary" may be taken for a boundary line: a boundary
    // of the stack after "--" inside a line is declined.
    void checkInsideLine(int at) const
    {
        for (int k = 0; k < m_stackSize; ++k) {
            const Span &b = m_stack[k];
            if (at + 2 + b.size() <= m_n && std::memcmp(m_d + at + 2, m_d + b.begin, size_t(b.size())) == 0)
                decline("a boundary inside a line");
        }
    }

    // Content from `from` (a line start) up to the next boundary line
    // (m_ls, m_le) or the end. Every "--" is looked at: at a line start it
    // may begin a boundary line, inside a line it must not begin a boundary.
    Bound scanContent(int from)
    {
        m_ls = m_le = m_n;
        if (from >= m_n || m_stackSize == 0)
            return Bound::Eos;
        int p = from;
        for (;;) {
            const void *hit = std::memchr(m_d + p, '-', static_cast<size_t>(m_n - p));
            if (!hit)
                return Bound::Eos;
            const int q = static_cast<int>(static_cast<const char *>(hit) - m_d);
            if (q + 1 < m_n && m_d[q + 1] == '-') {
                if (q == from || m_d[q - 1] == '\n') {
                    const int le = lineEnd(q);
                    const Bound b = checkBoundary(q, le);
                    if (b != Bound::None) {
                        m_ls = q;
                        m_le = le;
                        return b;
                    }
                } else {
                    checkInsideLine(q);
                }
            }
            p = q + 1;
        }
    }

    // ------------------------------------------------------------ headers

    // The header block starting at `pos`, strictly plain, or declined.
    Headers headers(int pos, bool underBoundaries)
    {
        Headers h;
        int i = pos;
        bool first = true;
        int nameB = -1, nameE = -1, valueB = -1, valueE = -1;
        bool dupType = false, dupEncoding = false;
        const auto flush = [&] {
            if (nameB < 0)
                return;
            const char *name = m_d + nameB;
            const int len = nameE - nameB;
            if (len > 8 && (name[0] == 'C' || name[0] == 'c')) {
                const Span v{valueB, valueE};
                if (equalsNoCase(name, len, "content-type")) {
                    dupType = h.contentType.present();
                    if (!dupType)
                        h.contentType = v;
                } else if (equalsNoCase(name, len, "content-transfer-encoding")) {
                    dupEncoding = h.encoding.present();
                    if (!dupEncoding)
                        h.encoding = v;
                } else if (equalsNoCase(name, len, "content-disposition")) {
                    if (!h.disposition.present())
                        h.disposition = v;
                }
            }
            nameB = -1;
        };
        for (;;) {
            if (i >= m_n)
                decline("a header block without its empty line");
            const int le = lineEnd(i);
            if (le >= m_n)
                decline("a header block without its empty line");
            const int ce = (le > i && m_d[le - 1] == '\r') ? le - 1 : le;
            if (ce == i) {
                flush();
                h.bodyStart = le + 1;
                break;
            }
            for (int k = i; k < ce; ++k) {
                if (m_d[k] == '\r' || m_d[k] == '\0')
                    decline("a header line with a CR or NUL inside");
                if (underBoundaries && k > i && m_d[k] == '-' && m_d[k + 1] == '-')
                    checkInsideLine(k);
            }
            if (underBoundaries) {
                const Bound b = checkBoundary(i, le);
                if (b != Bound::None) {
                    if (!first)
                        decline("a header block cut short by a boundary line");
                    h.boundaryFirst = true;
                    h.bound = b;
                    m_ls = i;
                    m_le = le;
                    return h;
                }
            }
            const char c = m_d[i];
            if (c == ' ' || c == '\t') {
                if (first)
                    decline("a header block that begins with a continuation line");
                valueE = le + 1;
            } else {
                int j = i;
                while (j < ce && isNameChar(static_cast<unsigned char>(m_d[j])))
                    ++j;
                if (j == i || j == ce || m_d[j] != ':')
                    decline("a line in the header block that is no header line");
                if (j - i > kMaxHeaderName)
                    decline("a header name GMime may not read whole"); // its read buffer holds 4 KB
                flush();
                nameB = i;
                nameE = j;
                valueB = j + 1;
                valueE = le + 1;
            }
            first = false;
            i = le + 1;
        }
        if (dupType || dupEncoding)
            decline("Content-Type or Content-Transfer-Encoding twice in one header block");
        return h;
    }

    // The plain form `type/subtype *(; [name=value])`, or declined; nothing
    // when the header is absent.
    std::optional<ContentType> contentType(const Span &v) const
    {
        if (!v.present())
            return std::nullopt;
        ContentType ct;
        const char *d = m_d;
        int i = v.begin;
        const int e = v.end;
        // Anything GMime reads in ways of its own: comments, encoded words,
        // escapes, bytes outside printable ASCII (folding apart).
        for (int k = i; k < e; ++k) {
            const unsigned char c = static_cast<unsigned char>(d[k]);
            if (c == '\\' || (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c >= 0x7F)
                decline("a Content-Type with escapes or bytes outside ASCII");
            if (c == '=' && k + 1 < e && d[k + 1] == '?')
                decline("a Content-Type with an encoded word");
        }
        const auto skipWs = [&] {
            while (i < e && isLwsp(static_cast<unsigned char>(d[i])))
                ++i;
        };
        const auto token = [&](bool star) {
            const int b = i;
            while (i < e && isTToken(static_cast<unsigned char>(d[i])) && (star || d[i] != '*'))
                ++i;
            return Span{b, i};
        };
        skipWs();
        ct.type = token(true);
        if (ct.type.size() == 0 || i >= e || d[i] != '/')
            decline("a Content-Type not of the form type/subtype");
        ++i;
        ct.subtype = token(true);
        if (ct.subtype.size() == 0)
            decline("a Content-Type not of the form type/subtype");
        skipWs();
        while (i < e) {
            if (d[i] != ';')
                decline("a Content-Type with something after its type");
            ++i;
            skipWs();
            if (i >= e || d[i] == ';')
                continue; // an empty parameter
            const Span name = token(false);
            if (name.size() == 0)
                decline("a Content-Type parameter without a name");
            skipWs();
            if (i >= e || d[i] != '=')
                decline("a Content-Type parameter without a value");
            ++i;
            skipWs();
            Span value;
            if (i < e && d[i] == '"') {
                const int b = ++i;
                while (i < e && d[i] != '"' && d[i] != '\r' && d[i] != '\n')
                    ++i;
                if (i >= e || d[i] != '"')
                    decline("a quoted Content-Type parameter without its end");
                value = {b, i};
                ++i;
            } else {
                const int b = i;
                while (i < e && d[i] != ';' && d[i] != '"' && d[i] != '(' && !isLwsp(static_cast<unsigned char>(d[i])))
                    ++i;
                value = {b, i};
            }
            if (value.size() == 0)
                decline("an empty Content-Type parameter");
            if (equalsNoCase(d + name.begin, name.size(), "boundary")) {
                if (ct.boundary.present())
                    decline("two boundary parameters");
                ct.boundary = value;
            }
            skipWs();
        }
        // GMime reads a comment anywhere outside quotes.
        bool quoted = false;
        for (int k = v.begin; k < e; ++k) {
            if (d[k] == '"')
                quoted = !quoted;
            else if (d[k] == '(' && !quoted)
                decline("a Content-Type with a comment");
        }
        return ct;
    }

    bool isType(const ContentType &ct, const char *lowerType) const
    {
        return equalsNoCase(m_d + ct.type.begin, ct.type.size(), lowerType);
    }
    bool isMessageType(const ContentType &ct) const
    {
        if (!isType(ct, "message"))
            return false;
        const char *s = m_d + ct.subtype.begin;
        const int n = ct.subtype.size();
        return equalsNoCase(s, n, "rfc822") || equalsNoCase(s, n, "rfc2822") || equalsNoCase(s, n, "global")
            || equalsNoCase(s, n, "news");
    }

    // The raw value trimmed of blanks at both ends.
    Span trimmed(Span v) const
    {
        while (v.begin < v.end && isLwsp(static_cast<unsigned char>(m_d[v.begin])))
            ++v.begin;
        while (v.end > v.begin && isLwsp(static_cast<unsigned char>(m_d[v.end - 1])))
            --v.end;
        return v;
    }

    // An enclosed message GMime keeps as an opaque part (its content encoded).
    bool encodedMessage(const Headers &h) const
    {
        if (!h.encoding.present())
            return false;
        const Span t = trimmed(h.encoding);
        const char *s = m_d + t.begin;
        const int n = t.size();
        if (equalsNoCase(s, n, "7bit") || equalsNoCase(s, n, "8bit") || equalsNoCase(s, n, "binary"))
            return false;
        if (equalsNoCase(s, n, "base64") || equalsNoCase(s, n, "quoted-printable") || equalsNoCase(s, n, "uuencode")
            || equalsNoCase(s, n, "x-uuencode") || equalsNoCase(s, n, "x-uue"))
            return true;
        decline("an enclosed message of an unusual transfer encoding");
    }

    // ------------------------------------------------------------ the walk

    void visit(int depth)
    {
        if (depth > kMaxDepth || ++m_parts > kMaxParts)
            decline("nested too deeply or too many parts");
    }

    // The walk's own reading of a part's type: the first Content-Type's
    // type/subtype, lower-cased; without one text/plain (message/rfc822
    // below a digest).
    bool isTextPlain(const std::optional<ContentType> &ct, bool parentIsDigest) const
    {
        if (!ct)
            return !parentIsDigest;
        return isType(*ct, "text") && equalsNoCase(m_d + ct->subtype.begin, ct->subtype.size(), "plain");
    }

    bool isAttachment(const Span &disposition) const
    {
        if (!disposition.present())
            return false;
        static const char kWord[] = "attachment";
        return memmem(m_d + disposition.begin, static_cast<size_t>(disposition.size()), kWord, sizeof kWord - 1)
            != nullptr;
    }

    // ------------------------------------------------------------ the parts

    // A part after its header block: a multipart, an enclosed message or a
    // leaf. Returns how its content ended.
    Bound part(const Headers &h, bool parentIsDigest, int depth)
    {
        const std::optional<ContentType> ct = contentType(h.contentType);
        visit(depth);
        if (ct && isType(*ct, "multipart"))
            return multipart(h, *ct, depth, nullptr);
        if ((ct ? isMessageType(*ct) : parentIsDigest) && !encodedMessage(h))
            return messagePart(h.bodyStart, depth);
        // A leaf.
        const Bound b = scanContent(h.bodyStart);
        if (isTextPlain(ct, parentIsDigest) && !isAttachment(h.disposition)) {
            int end = m_n;
            if (b != Bound::Eos) {
                const int size = m_ls - h.bodyStart;
                end = m_ls;
                if (size > 0) {
                    // The line end before the boundary line belongs to it.
                    const int cut = m_d[m_le - 1] == '\r' ? 2 : 1;
                    if (cut > size)
                        decline("content shorter than the line end before its boundary");
                    end -= cut;
                }
            }
            m_chosen = {h.bodyStart, end};
            m_encoding = h.encoding;
            m_done = true;
        }
        return b;
    }

    Bound multipart(const Headers &h, const ContentType &ct, int depth, int *count)
    {
        if (!ct.boundary.present())
            return scanContent(h.bodyStart); // all of it a prologue
        const bool digest = equalsNoCase(m_d + ct.subtype.begin, ct.subtype.size(), "digest");
        push(ct.boundary);
        Bound b = scanContent(h.bodyStart); // the prologue
        if (b == Bound::Immediate)
            b = subparts(digest, depth, count);
        if (m_done)
            return b;
        if (b == Bound::ImmediateEnd) {
            const int after = m_le < m_n ? m_le + 1 : m_n;
            --m_stackSize;
            return scanContent(after); // the epilogue
        }
        --m_stackSize;
        // A boundary of an enclosing multipart ended this one: is it the
        // boundary of the one now innermost?
        if (b == Bound::ParentEnd && isBoundary(m_ls, m_le - m_ls, m_stack[m_stackSize - 1], true))
            b = Bound::ImmediateEnd;
        else if (b == Bound::Parent && isBoundary(m_ls, m_le - m_ls, m_stack[m_stackSize - 1], false))
            b = Bound::Immediate;
        return b;
    }

    Bound subparts(bool digest, int depth, int *count)
    {
        Bound b = Bound::Immediate;
        do {
            if (m_le >= m_n)
                return Bound::Eos; // the boundary line does not end
            const int pos = m_le + 1;
            if (pos >= m_n)
                return Bound::Eos;
            const Headers h = headers(pos, true);
            if (h.boundaryFirst) {
                b = h.bound; // a part without headers and content: none
                continue;
            }
            if (count)
                ++*count;
            b = part(h, digest, depth + 1);
            if (m_done)
                return b;
        } while (b == Bound::Immediate);
        return b;
    }

    // The content of a message/rfc822 part from `pos`: its header block and
    // its body, when it is not empty.
    Bound messagePart(int pos, int depth)
    {
        if (pos >= m_n) {
            m_ls = m_le = m_n;
            return Bound::Eos;
        }
        if (m_stackSize > 0) {
            const int le = lineEnd(pos);
            const Bound b = checkBoundary(pos, le);
            if (b != Bound::None) {
                m_ls = pos;
                m_le = le;
                return b; // an empty enclosed message
            }
        }
        const Headers h = headers(pos, m_stackSize > 0);
        return part(h, false, depth + 1);
    }

    void push(const Span &b)
    {
        if (b.size() == 0)
            decline("an empty boundary");
        if (m_stackSize == kMaxDepth + 1)
            decline("nested too deeply");
        m_stack[m_stackSize++] = b;
    }

    const char *m_d;
    int m_n;
    Span m_stack[kMaxDepth + 1];
    int m_stackSize = 0;
    // The boundary line found last: its start and its end ('\n' or m_n).
    int m_ls = 0;
    int m_le = 0;
    int m_parts = 0;
    bool m_done = false;
    Span m_chosen;
    Span m_encoding;
};

} // namespace

std::optional<BodyPick> pick_body(const char *data, int size, const char **why)
{
    try {
        Reader r(data, size);
        return r.run();
    } catch (const Declined &d) {
        if (why)
            *why = d.why;
        return std::nullopt;
    }
}

} // namespace stream
} // namespace message
