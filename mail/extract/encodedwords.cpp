#include "mail/extract/encodedwords.h"

#include <QByteArray>
#include <QTextCodec>

#include <optional>
#include <vector>

namespace message {

namespace {

struct Piece {
    int begin = 0;       // span in the header text
    int end = 0;
    bool word = false;   // a well-formed encoded word whose encoding undid
    QByteArray charset;  // lower-cased, language suffix ("*en") removed
    QByteArray bytes;    // the word's bytes, transfer encoding undone
    std::optional<QString> decoded;  // set once the charset decoding succeeded
};

bool isWhiteSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

int hexValue(ushort c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<QByteArray> decodeQ(const QString &text, int b, int e)
{
    QByteArray out;
    out.reserve(e - b);
    for (int i = b; i < e; ++i) {
        const ushort c = text[i].unicode();
        if (c == '_') {
            out += ' ';
        } else if (c == '=') {
            if (i + 2 >= e) return std::nullopt;
            const int hi = hexValue(text[i + 1].unicode());
            const int lo = hexValue(text[i + 2].unicode());
            if (hi < 0 || lo < 0) return std::nullopt;
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::optional<QByteArray> decodeB(const QString &text, int b, int e)
{
    QByteArray in;
    in.reserve(e - b);
    int pad = 0;
    for (int i = b; i < e; ++i) {
        const ushort c = text[i].unicode();
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++pad;
        } else if (!alpha || pad > 0) {
            return std::nullopt;  // a stray character, or data after the padding
        }
        in += char(c);
    }
    const int data = in.size() - pad;
    if (pad > 2 || data % 4 == 1 || (pad > 0 && in.size() % 4 != 0)) return std::nullopt;
    return QByteArray::fromBase64(in);
}

// The encoded word starting at `at` ("=?"), or nothing when it is not one.
std::optional<Piece> wordAt(const QString &s, int at)
{
    const int n = s.size();
    const auto printable = [](ushort c) { return c > 0x20 && c < 0x7f; };
    int i = at + 2;
    const int csBegin = i;
    while (i < n && printable(s[i].unicode()) && s[i] != QLatin1Char('?')) ++i;
    if (i == csBegin || i + 2 >= n || s[i] != QLatin1Char('?')) return std::nullopt;
    const int csEnd = i;
    const ushort enc = s[i + 1].unicode();
    if (s[i + 2] != QLatin1Char('?')) return std::nullopt;
    const int textBegin = i + 3;
    int j = textBegin;
    while (j < n && printable(s[j].unicode()) && s[j] != QLatin1Char('?')) ++j;
    if (j + 1 >= n || s[j] != QLatin1Char('?') || s[j + 1] != QLatin1Char('=')) return std::nullopt;
    std::optional<QByteArray> bytes;
    if (enc == 'B' || enc == 'b') bytes = decodeB(s, textBegin, j);
    else if (enc == 'Q' || enc == 'q') bytes = decodeQ(s, textBegin, j);
    if (!bytes) return std::nullopt;
    Piece p;
    p.begin = at;
    p.end = j + 2;
    p.word = true;
    QString cs = s.mid(csBegin, csEnd - csBegin);
    const int star = cs.indexOf(QLatin1Char('*'));  // RFC 2231 language
    if (star >= 0) cs.truncate(star);
    p.charset = cs.toLatin1().toLower();
    p.bytes = std::move(*bytes);
    return p;
}

// Strict decoding in a charset: nothing for an unknown charset or bytes
// that are not valid in it.
std::optional<QString> inCharset(const QByteArray &charset, const QByteArray &bytes)
{
    if (charset.isEmpty()) return std::nullopt;
    QTextCodec *codec = QTextCodec::codecForName(charset);
    if (!codec) return std::nullopt;
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString out = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0) return std::nullopt;
    return out;
}

bool onlyWhiteSpace(const QString &s, int b, int e)
{
    for (int i = b; i < e; ++i)
        if (!isWhiteSpace(s[i])) return false;
    return true;
}

} // namespace

QString decode_encoded_words(const QString &text)
{
    if (!text.contains(QLatin1String("=?"))) return text;

    // The encoded words in order (the text between them is implied).
    std::vector<Piece> words;
    for (int i = text.indexOf(QLatin1String("=?")); i >= 0;) {
        if (std::optional<Piece> w = wordAt(text, i)) {
            i = w->end;
            words.push_back(std::move(*w));
        } else {
            i += 2;
        }
        i = text.indexOf(QLatin1String("=?"), i);
    }

    // Runs of one charset separated by white space only are decoded
    // together; when that fails, each word on its own.
    for (size_t a = 0; a < words.size();) {
        size_t b = a + 1;
        while (b < words.size() && words[b].charset == words[a].charset
               && onlyWhiteSpace(text, words[b - 1].end, words[b].begin))
            ++b;
        QByteArray joined;
        for (size_t k = a; k < b; ++k) joined += words[k].bytes;
        if (std::optional<QString> all = inCharset(words[a].charset, joined)) {
            words[a].decoded = std::move(*all);
            for (size_t k = a + 1; k < b; ++k) words[k].decoded = QString();
        } else if (b - a > 1) {
            for (size_t k = a; k < b; ++k) words[k].decoded = inCharset(words[k].charset, words[k].bytes);
        }
        a = b;
    }

    QString out;
    out.reserve(text.size());
    int pos = 0;
    bool lastWasWord = false;  // the text since the last decoded word is white space only so far
    for (const Piece &w : words) {
        if (!w.decoded) continue;  // stays as it is
        const bool gapIsSpace = onlyWhiteSpace(text, pos, w.begin);
        if (!(lastWasWord && gapIsSpace)) out += text.midRef(pos, w.begin - pos);
        out += *w.decoded;
        pos = w.end;
        lastWasWord = true;
    }
    out += text.midRef(pos);
    return out;
}

} // namespace message
