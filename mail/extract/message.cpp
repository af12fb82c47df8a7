#include "mail/extract/message.h"

#include "mail/extract/bodywalk.h"
#include "mail/extract/encodedwords.h"
#include "mail/extract/streamreader.h"

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

namespace message {

// ---------------------------------------------------------------- UTF-8

namespace {

// Length of the valid UTF-8 sequence at p (and its code point), or 0.
inline int utf8Sequence(const unsigned char *p, const unsigned char *end, char32_t &cp)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    const std::ptrdiff_t left = end - p;
    const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !cont(p[1]))
            return 0;
        cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !cont(p[1]) || !cont(p[2]))
            return 0;
        if (b0 == 0xE0 && p[1] < 0xA0)
            return 0; // overlong
        if (b0 == 0xED && p[1] >= 0xA0)
            return 0; // surrogate
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3]))
            return 0;
        if (b0 == 0xF0 && p[1] < 0x90)
            return 0; // overlong
        if (b0 == 0xF4 && p[1] >= 0x90)
            return 0; // past U+10FFFF
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6)
            | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

} // namespace

namespace {

// The end of the run of ASCII bytes from p, eight at a time.
inline const unsigned char *asciiRunEnd(const unsigned char *p, const unsigned char *end)
{
    while (end - p >= 8) {
        quint64 v;
        std::memcpy(&v, p, 8);
        if (v & 0x8080808080808080ull)
            break;
        p += 8;
    }
    while (p < end && *p < 0x80)
        ++p;
    return p;
}

// Writes the bytes as UTF-8 to w; invalid sequences as Latin-1 when
// `latin1Fallback`, else stops at the first (returns nullptr).
QChar *writeUtf8(const unsigned char *p, const unsigned char *end, QChar *w, bool latin1Fallback)
{
    char32_t cp;
    while (p < end) {
        const unsigned char *a = asciiRunEnd(p, end);
        while (p < a)
            *w++ = QChar(static_cast<char16_t>(*p++));
        if (p == end)
            break;
        const int len = utf8Sequence(p, end, cp);
        if (!len) {
            if (!latin1Fallback)
                return nullptr;
            *w++ = QChar(static_cast<char16_t>(*p++)); // Latin-1
        } else if (QChar::requiresSurrogates(cp)) {
            *w++ = QChar(QChar::highSurrogate(cp));
            *w++ = QChar(QChar::lowSurrogate(cp));
            p += len;
        } else {
            *w++ = QChar(static_cast<char16_t>(cp));
            p += len;
        }
    }
    return w;
}

} // namespace

bool is_valid_utf8(const char *data, std::size_t size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto *end = p + size;
    char32_t cp;
    while (p < end) {
        p = asciiRunEnd(p, end);
        if (p == end)
            break;
        const int len = utf8Sequence(p, end, cp);
        if (!len)
            return false;
        p += len;
    }
    return true;
}

QString decode_utf8_latin1_bytes(const QByteArray &bytes)
{
    // Every byte gives at most one UTF-16 unit (a four-byte sequence gives
    // two), so the text is written in place and cut to its length at the end.
    QString out(bytes.size(), Qt::Uninitialized);
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    QChar *w = writeUtf8(p, p + bytes.size(), out.data(), true);
    out.resize(static_cast<int>(w - out.constData()));
    return out;
}

QString decode_body(const QByteArray &bytes)
{
    // As UTF-8 in one pass (a BOM kept); the first invalid sequence makes
    // it Latin-1 as a whole.
    QString out(bytes.size(), Qt::Uninitialized);
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    if (QChar *w = writeUtf8(p, p + bytes.size(), out.data(), false)) {
        out.resize(static_cast<int>(w - out.constData()));
        return out;
    }
    return QString::fromLatin1(bytes);
}

// ---------------------------------------------------------------- header block

namespace {

// The line at i: its end (before the line break) and the start of the next.
inline void lineAt(const char *d, int n, int i, int &eol, int &next)
{
    eol = i;
    while (eol < n && d[eol] != '\r' && d[eol] != '\n')
        ++eol;
    next = eol;
    if (next < n)
        next += (d[next] == '\r' && next + 1 < n && d[next + 1] == '\n') ? 2 : 1;
}
// Name characters of a header line: printable ASCII but the colon.
inline bool isNameChar(unsigned char c)
{
    return c >= 0x21 && c <= 0x7E && c != ':';
}

// Calls f(nameBegin, nameEnd, valueBegin, valueEnd) for each header of the
// header block, in order, until f returns true. A line is a header line when
// it starts with name characters and a colon; blank- or tab-led lines continue
// the header before them; the block ends at an empty line or at the first
// line that is neither. Lines end in CRLF, LF or CR. Returns where the body
// starts: after the empty line, or at the first line that is no header line.
template<typename F>
int forEachHeader(const QByteArray &raw, F f)
{
    const char *d = raw.constData();
    const int n = raw.size();
    int i = 0;
    int nameB = -1, nameE = -1, valueB = -1, valueE = -1; // current header
    const auto flush = [&]() -> bool {
        if (nameB < 0)
            return false;
        const bool stop = f(nameB, nameE, valueB, valueE);
        nameB = -1;
        return stop;
    };
    while (i < n) {
        int eol = 0, next = 0;
        lineAt(d, n, i, eol, next);
        if (eol == i) {
            flush();
            return next; // empty line: end of the header block
        }
        const char c = d[i];
        if (c == ' ' || c == '\t') {
            if (nameB >= 0)
                valueE = next;
        } else if (eol - i >= 5 && std::memcmp(d + i, "From ", 5) == 0) {
            // envelope line: ignored
        } else {
            int j = i;
            while (j < eol && isNameChar(static_cast<unsigned char>(d[j])))
                ++j;
            if (j == eol || d[j] != ':')
                break; // not a header line: the body starts here
            if (j > i) { // a line starting with ":" is passed over
                if (flush())
                    return i;
                nameB = i;
                nameE = j;
                valueB = j + 1;
                while (valueB < eol && (d[valueB] == ' ' || d[valueB] == '\t'))
                    ++valueB;
                valueE = next;
            }
        }
        i = next;
    }
    flush();
    return i;
}

bool nameIs(const char *d, int b, int e, const char *name)
{
    const int len = static_cast<int>(std::strlen(name));
    return e - b == len && qstrnicmp(d + b, name, static_cast<uint>(len)) == 0;
}

} // namespace

bool is_plain_header_block(const QByteArray &block)
{
    const char *d = block.constData();
    const int n = block.size();
    for (int k = 0; k < n; ++k) {
        if (d[k] == '\n' && (k == 0 || d[k - 1] != '\r'))
            return false;
        if (d[k] == '\r' && (k + 1 == n || d[k + 1] != '\n'))
            return false;
    }
    int i = 0;
    while (i < n) {
        int eol = 0, next = 0;
        lineAt(d, n, i, eol, next);
        if (eol == i)
            return next == n; // the one empty line, at the end
        if (d[i] == ' ' || d[i] == '\t') {
            if (i == 0)
                return false;
        } else {
            int j = i;
            while (j < eol && isNameChar(static_cast<unsigned char>(d[j])))
                ++j;
            if (j == i || j == eol || d[j] != ':') // an envelope "From " line too
                return false;
        }
        i = next;
    }
    return false; // no empty line
}

std::optional<QString> header_text(const QByteArray &raw, const char *name)
{
    const std::optional<QByteArray> bytes = header_bytes(raw, {name}).front();
    if (!bytes)
        return std::nullopt;
    return decode_utf8_latin1_bytes(*bytes);
}

std::vector<std::optional<QByteArray>> header_bytes(const QByteArray &raw, std::initializer_list<const char *> names)
{
    std::vector<std::optional<QByteArray>> out(names.size());
    size_t found = 0;
    const char *d = raw.constData();
    forEachHeader(raw, [&](int nb, int ne, int vb, int ve) {
        size_t k = 0;
        for (const char *name : names) {
            std::optional<QByteArray> &value = out[k++];
            if (value || !nameIs(d, nb, ne, name))
                continue;
            while (ve > vb && (d[ve - 1] == '\r' || d[ve - 1] == '\n'))
                --ve;
            value = QByteArray::fromRawData(d + vb, ve - vb);
            return ++found == out.size();
        }
        return false;
    });
    return out;
}

bool is_ascii(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    return asciiRunEnd(p, p + bytes.size()) == p + bytes.size();
}

QByteArray header_utf8(const QByteArray &bytes)
{
    return is_ascii(bytes) ? bytes : decode_utf8_latin1_bytes(bytes).toUtf8();
}

// ---------------------------------------------------------------- transfer decoding

namespace {
QByteArray gmimeDecode(GMimeContentEncoding encoding, const QByteArray &in)
{
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, encoding);
    QByteArray out;
    out.resize(static_cast<int>(g_mime_encoding_outlen(&state, static_cast<size_t>(in.size()))) + 16);
    size_t n = g_mime_encoding_step(&state, in.constData(), static_cast<size_t>(in.size()), out.data());
    n += g_mime_encoding_flush(&state, "", 0, out.data() + n);
    out.resize(static_cast<int>(n));
    return out;
}
} // namespace

// Characters outside the alphabet are skipped; a "=" ends a group, so parts
// encoded one after the other each decode; every whole byte of a cut-off
// group is kept.
QByteArray decode_base64(const QByteArray &in)
{
    static const auto table = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return t;
    }();
    QByteArray out(in.size() / 4 * 3 + 3, Qt::Uninitialized);
    char *w = out.data();
    quint32 bits = 0;
    int count = 0;
    for (const char ch : in) {
        if (ch == '=') {
            bits = 0;
            count = 0;
            continue;
        }
        const signed char v = table[static_cast<unsigned char>(ch)];
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<quint32>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            *w++ = static_cast<char>((bits >> count) & 0xFF);
            bits &= (1u << count) - 1;
        }
    }
    out.resize(static_cast<int>(w - out.constData()));
    return out;
}

// As GMime decodes it: "=" and two hex digits give a byte, "=" before a
// line end (LF or CRLF) goes with it, anything else after "=" stays as it
// is; an "=" with fewer than two bytes after it at the end is dropped.
QByteArray decode_quoted_printable(const QByteArray &in)
{
    const auto hex = [](unsigned char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    QByteArray out(in.size(), Qt::Uninitialized);
    const char *p = in.constData();
    const char *const end = p + in.size();
    char *w = out.data();
    while (p < end) {
        const char *eq = static_cast<const char *>(std::memchr(p, '=', size_t(end - p)));
        const char *stop = eq ? eq : end;
        std::memcpy(w, p, size_t(stop - p));
        w += stop - p;
        if (!eq)
            break;
        p = eq + 1;
        if (p == end)
            break;
        const unsigned char c1 = static_cast<unsigned char>(*p++);
        if (c1 == '\n')
            continue; // soft line break
        if (p == end)
            break;
        const unsigned char c2 = static_cast<unsigned char>(*p++);
        const int hi = hex(c1), lo = hex(c2);
        if (hi >= 0 && lo >= 0) {
            *w++ = static_cast<char>(hi << 4 | lo);
        } else if (!(c1 == '\r' && c2 == '\n')) {
            *w++ = '=';
            *w++ = static_cast<char>(c1);
            *w++ = static_cast<char>(c2);
        }
    }
    out.resize(static_cast<int>(w - out.constData()));
    return out;
}

namespace detail {
QByteArray decode_quoted_printable_gmime(const QByteArray &in)
{
    return gmimeDecode(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, in);
}
} // namespace detail

QByteArray decode_uuencode(const QByteArray &in)
{
    const char *d = in.constData();
    const int n = in.size();
    int i = 0, eol = 0, next = 0;
    // The "begin <octal mode> <name>" line.
    bool begun = false;
    while (i < n && !begun) {
        lineAt(d, n, i, eol, next);
        if (eol - i > 6 && std::memcmp(d + i, "begin ", 6) == 0) {
            int k = i + 6;
            while (k < eol && d[k] >= '0' && d[k] <= '7')
                ++k;
            begun = k > i + 6 && (k == eol || d[k] == ' ');
        }
        i = next;
    }
    if (!begun)
        return in;
    QByteArray out;
    while (i < n) {
        lineAt(d, n, i, eol, next);
        const QByteArray line = QByteArray::fromRawData(d + i, eol - i);
        if (line.isEmpty() || line.trimmed() == "end")
            break;
        // First character: the byte count; then groups of four characters,
        // three bytes each. A short line gives what it holds.
        const int count = (static_cast<unsigned char>(line[0]) - 32) & 63;
        int produced = 0;
        for (int g = 1; produced < count && g < line.size(); g += 4) {
            unsigned char c[4];
            for (int k = 0; k < 4; ++k)
                c[k] = g + k < line.size() ? static_cast<unsigned char>((line[g + k] - 32) & 63) : 0;
            const unsigned char bytes[3] = {static_cast<unsigned char>((c[0] << 2) | (c[1] >> 4)),
                                            static_cast<unsigned char>((c[1] << 4) | (c[2] >> 2)),
                                            static_cast<unsigned char>((c[2] << 6) | c[3])};
            for (int k = 0; k < 3 && produced < count; ++k, ++produced)
                out.append(static_cast<char>(bytes[k]));
        }
        i = next;
    }
    return out;
}

// ---------------------------------------------------------------- part walk

namespace walk {

void init_gmime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

const char *raw_header(GMimeObject *obj, const char *name)
{
    GMimeHeaderList *list = g_mime_object_get_header_list(obj);
    if (!list)
        return nullptr;
    GMimeHeader *h = g_mime_header_list_get_header(list, name);
    return h ? g_mime_header_get_raw_value(h) : nullptr;
}

QByteArray content_type_of(const char *raw)
{
    QByteArray v(raw);
    const int semi = v.indexOf(';');
    if (semi >= 0)
        v.truncate(semi);
    v = v.trimmed().toLower();
    if (v.count('/') != 1)
        return QByteArrayLiteral("text/plain");
    return v;
}

namespace {
GPtr<GMimeParser> parserOver(const QByteArray &raw)
{
    init_gmime();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.constData(), static_cast<size_t>(raw.size())));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    return parser;
}
} // namespace

GPtr<GMimeMessage> parse_message(const QByteArray &raw)
{
    GPtr<GMimeParser> parser = parserOver(raw);
    return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

GPtr<GMimeObject> parse_part(const QByteArray &raw)
{
    GPtr<GMimeParser> parser = parserOver(raw);
    return GPtr<GMimeObject>(g_mime_parser_construct_part(parser.get(), nullptr));
}

Shape shape_of(GMimeObject *obj)
{
    if (GMIME_IS_MULTIPART(obj))
        return Shape::Multipart;
    if (GMIME_IS_MESSAGE_PART(obj))
        return Shape::Message;
    if (GMIME_IS_PART(obj))
        return Shape::Leaf;
    return Shape::Other;
}

} // namespace walk

using walk::raw_header;

namespace {

QByteArray rawContent(GMimePart *part)
{
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return {};
    GMimeStream *stream = g_mime_data_wrapper_get_stream(wrapper);
    if (!stream)
        return {};
    g_mime_stream_reset(stream);
    QByteArray out;
    char buf[16384];
    for (;;) {
        const ssize_t got = g_mime_stream_read(stream, buf, sizeof buf);
        if (got <= 0)
            break;
        out.append(buf, static_cast<int>(got));
    }
    return out;
}

// The part's content with its transfer encoding undone.
QByteArray decodedContent(GMimePart *part)
{
    return undo_transfer_encoding(rawContent(part), raw_header(GMIME_OBJECT(part), "Content-Transfer-Encoding"));
}

// The whole content of a message after its header block, its transfer
// encoding undone.
QByteArray wholeContent(const QByteArray &raw)
{
    const int start = forEachHeader(raw, [](int, int, int, int) { return false; });
    const std::optional<QString> cte = header_text(raw, "Content-Transfer-Encoding");
    const QByteArray cteBytes = cte ? cte->toLatin1() : QByteArray();
    return undo_transfer_encoding(raw.mid(start), cte ? cteBytes.constData() : nullptr);
}

// The parts of a message as GMime parsed it.
struct GMimeTree {
    using Node = GMimeObject *;
    const char *header(Node n, const char *name) const { return raw_header(n, name); }
    walk::Shape shape(Node n) const { return walk::shape_of(n); }
    bool known(Node n) const { return n != nullptr; }
    int count(Node n) const { return g_mime_multipart_get_count(GMIME_MULTIPART(n)); }
    Node child(Node n, int i) const { return g_mime_multipart_get_part(GMIME_MULTIPART(n), i); }
    std::optional<Node> inner(Node n) const
    {
        GMimeMessage *m = g_mime_message_part_get_message(GMIME_MESSAGE_PART(n));
        if (!m)
            return std::nullopt;
        return g_mime_message_get_mime_part(m);
    }
};

QByteArray bodyBytes(const QByteArray &raw)
{
    walk::GPtr<GMimeMessage> msg = walk::parse_message(raw);
    if (!msg)
        return {};
    GMimeObject *top = g_mime_message_get_mime_part(msg.get());
    if (!top)
        return {};
    // A multipart message in which no part can be found (no boundary
    // parameter, or one cut off or never used) does not consist of parts:
    // its whole content is the body, as for a message of one part.
    if (GMIME_IS_MULTIPART(top) && g_mime_multipart_get_count(GMIME_MULTIPART(top)) == 0)
        return wholeContent(raw);
    if (GMIME_IS_MULTIPART(top) || GMIME_IS_MESSAGE_PART(top)) {
        GMimeTree tree;
        walk::BodyWalk<GMimeTree> w(tree);
        w.run(top);
        return w.chosen() && *w.chosen() ? decodedContent(GMIME_PART(*w.chosen())) : QByteArray();
    }
    if (GMIME_IS_PART(top))
        return decodedContent(GMIME_PART(top));
    return {};
}

// The body bytes of a message when its first bytes decide them: the part
// the walk chooses in them ends at a boundary line that lies wholly inside
// them (its line end included), so everything the walk looked at before it
// and its content are what a parse of the whole message finds.
std::optional<QByteArray> decidedBodyBytes(const QByteArray &prefix)
{
    walk::GPtr<GMimeMessage> msg = walk::parse_message(prefix);
    GMimeObject *top = msg ? g_mime_message_get_mime_part(msg.get()) : nullptr;
    if (!top || !(GMIME_IS_MULTIPART(top) || GMIME_IS_MESSAGE_PART(top)))
        return std::nullopt;
    GMimeTree tree;
    walk::BodyWalk<GMimeTree> w(tree);
    w.run(top);
    if (!w.chosen() || !*w.chosen())
        return std::nullopt;
    GMimePart *part = GMIME_PART(*w.chosen());
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    GMimeStream *stream = wrapper ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
    if (!stream || stream->bound_end < 0 || stream->bound_end > prefix.size())
        return std::nullopt;
    // The content ends before the line end that belongs to the boundary line.
    int i = static_cast<int>(stream->bound_end);
    if (prefix.mid(i, 2) == "\r\n")
        i += 2;
    else if (prefix.mid(i, 1) == "\n")
        i += 1;
    else
        return std::nullopt;
    if (prefix.mid(i, 2) != "--" || prefix.indexOf('\n', i) < 0)
        return std::nullopt;
    return decodedContent(part);
}

} // namespace


namespace {

enum class Encoding { Identity, Base64, QuotedPrintable, UUencode };

// A raw Content-Transfer-Encoding value, blanks around it and case aside.
Encoding encodingNamed(const char *v, int n)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (n > 0 && blank(*v)) {
        ++v;
        --n;
    }
    while (n > 0 && blank(v[n - 1]))
        --n;
    const auto is = [&](const char *name) {
        return int(std::strlen(name)) == n && qstrnicmp(v, name, uint(n)) == 0;
    };
    if (is("base64"))
        return Encoding::Base64;
    if (is("quoted-printable"))
        return Encoding::QuotedPrintable;
    if (is("x-uuencode") || is("uuencode") || is("uue") || is("x-uue"))
        return Encoding::UUencode;
    return Encoding::Identity;
}

QByteArray undoEncoding(const QByteArray &content, Encoding e)
{
    switch (e) {
    case Encoding::Base64:
        return decode_base64(content);
    case Encoding::QuotedPrintable:
        return decode_quoted_printable(content);
    case Encoding::UUencode:
        return decode_uuencode(content);
    case Encoding::Identity:
        break;
    }
    return content;
}

} // namespace

QByteArray undo_transfer_encoding(const QByteArray &content, const char *cteRaw)
{
    if (!cteRaw)
        return content;
    return undoEncoding(content, encodingNamed(cteRaw, int(std::strlen(cteRaw))));
}

MessageTexts texts_of(const QByteArray &headerBlock, const QByteArray &body)
{
    // One pass over the header block: the first header of each name.
    MessageTexts t;
    std::optional<QString> *const targets[] = {&t.subject, &t.from, &t.to, &t.cc, &t.bcc};
    const std::vector<std::optional<QByteArray>> values = header_bytes(headerBlock, {"Subject", "From", "To", "Cc", "Bcc"});
    for (size_t k = 0; k < values.size(); ++k) {
        const std::optional<QByteArray> &v = values[k];
        if (!v)
            continue;
        // UTF-8 and Latin-1 decoding make "=?" of these bytes only.
        const QString text = decode_utf8_latin1_bytes(*v);
        *targets[k] = v->contains("=?") ? decode_encoded_words(text) : text;
    }
    t.body = decode_body(body);
    return t;
}

namespace detail {

namespace {
// The body bytes the streaming reader picked, transfer encoding undone.
QByteArray pickedBody(const QByteArray &raw, const stream::BodyPick &pick)
{
    if (pick.kind == stream::BodyPick::Kind::Nothing)
        return {};
    const char *d = raw.constData();
    const QByteArray content = QByteArray::fromRawData(d + pick.content.begin, pick.content.size());
    const Encoding e = pick.encoding.present() ? encodingNamed(d + pick.encoding.begin, pick.encoding.size())
                                               : Encoding::Identity;
    return undoEncoding(content, e);
}
} // namespace

std::optional<MessageTexts> read_message_streaming(const QByteArray &raw, const char **why)
{
    const std::optional<stream::BodyPick> pick = stream::pick_body(raw.constData(), raw.size(), why);
    if (!pick)
        return std::nullopt;
    return texts_of(raw, pickedBody(raw, *pick));
}

MessageTexts read_message_gmime(const QByteArray &raw)
{
    return texts_of(raw, bodyBytes(raw));
}

std::optional<std::optional<MessageTexts>> read_message_prefix_streaming(const QByteArray &prefix, const char **why)
{
    const std::optional<stream::BodyPick> pick = stream::pick_body(prefix.constData(), prefix.size(), why);
    if (!pick)
        return std::nullopt;
    const std::optional<MessageTexts> undecided;
    if (pick->top == stream::BodyPick::Top::Leaf || pick->kind != stream::BodyPick::Kind::Part)
        return undecided;
    // As decidedBodyBytes: the content ends before a line end and a
    // boundary line that ends inside these bytes.
    int i = pick->content.end;
    if (prefix.mid(i, 2) == "\r\n")
        i += 2;
    else if (prefix.mid(i, 1) == "\n")
        i += 1;
    else
        return undecided;
    if (prefix.mid(i, 2) != "--" || prefix.indexOf('\n', i) < 0)
        return undecided;
    return std::optional<MessageTexts>(texts_of(prefix, pickedBody(prefix, *pick)));
}

std::optional<MessageTexts> read_message_prefix_gmime(const QByteArray &prefix)
{
    const std::optional<QByteArray> body = decidedBodyBytes(prefix);
    if (!body)
        return std::nullopt;
    return texts_of(prefix, *body);
}

} // namespace detail

MessageTexts read_message(const QByteArray &raw)
{
    if (std::optional<MessageTexts> t = detail::read_message_streaming(raw))
        return std::move(*t);
    return detail::read_message_gmime(raw);
}

std::optional<MessageTexts> read_message_prefix(const QByteArray &prefix)
{
    if (std::optional<std::optional<MessageTexts>> t = detail::read_message_prefix_streaming(prefix))
        return std::move(*t);
    return detail::read_message_prefix_gmime(prefix);
}

// ---------------------------------------------------------------- records

QString leading_code_points(const QString &text, int count)
{
    int units = 0;
    const int n = text.size();
    for (int cps = 0; cps < count && units < n; ++cps) {
        if (text[units].isHighSurrogate() && units + 1 < n && text[units + 1].isLowSurrogate())
            units += 2;
        else
            units += 1;
    }
    return text.left(units);
}

ProgressInfo make_progress_info(const MessageTexts &texts, int position, int total)
{
    ProgressInfo p;
    p.subject = leading_code_points(header_or_none(texts.subject), 30) + QStringLiteral("...");
    p.from = texts.from;
    p.to = texts.to;
    p.id = position;
    p.total = total;
    return p;
}

FoundItem make_found_item(const QString &value, const QString &label, const MessageTexts &texts)
{
    FoundItem f;
    f.data = value;
    f.label = label;
    f.subject = texts.subject;
    f.from = texts.from;
    f.to = texts.to;
    f.cc = texts.cc;
    f.bcc = texts.bcc;
    f.body = leading_code_points(texts.body, 150) + QStringLiteral("...");
    return f;
}

} // namespace message
