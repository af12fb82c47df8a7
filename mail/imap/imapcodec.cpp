/*
 * Turns dates and user-supplied strings into the text of IMAP command arguments. Both encoders
 * check their values for what they cannot carry before building output, then share one quoting
 * helper; encodeAstring refuses what would need a literal, while encodeAstrings switches to one.
 */
#include "mail/imap/imapcodec.h"

namespace imap {

// The date must be valid, since month() from 1 to 12 picks the name at month - 1.
QByteArray searchDate(const QDate &date)
{
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return QByteArray::number(date.day()) + '-' + kMonths[date.month() - 1] + '-' + QByteArray::number(date.year());
}

namespace {
// ASTRING-CHAR: any 7-bit character but controls, blank and the specials
// ( ) { % * " \ ; ']' is allowed in an astring.
bool isAstringChar(ushort c)
{
    if (c <= 0x20 || c >= 0x7f) return false;
    switch (c) {
    case '(': case ')': case '{': case '%': case '*': case '"': case '\\':
        return false;
    default:
        return true;
    }
}

// Callers must have ruled out characters above 0x7f, because each one is narrowed to a single
// char. An empty string is no atom and becomes "".
QByteArray quoted(const QString &s)
{
    if (isAstringAtom(s)) return s.toLatin1();
    QByteArray out;
    out.reserve(s.size() + 2);
    out.append('"');
    for (QChar ch : s) {
        const char c = char(ch.unicode());
        if (c == '"' || c == '\\') out.append('\\');
        out.append(c);
    }
    out.append('"');
    return out;
}

void refuseNul(const QString &s, const char *what)
{
    if (s.contains(QChar(0))) throw EncodeError(std::string(what) + " holds NUL and cannot be sent", what);
}
} // namespace

bool isAstringAtom(const QString &s)
{
    if (s.isEmpty()) return false;
    for (QChar ch : s)
        if (!isAstringChar(ch.unicode())) return false;
    return true;
}

bool needsLiteral(const QString &s)
{
    for (QChar ch : s) {
        const ushort c = ch.unicode();
        if (c > 0x7f || c == '\r' || c == '\n') return true;
    }
    return false;
}

QByteArray encodeAstring(const QString &s, const char *what)
{
    for (QChar ch : s) {
        const ushort c = ch.unicode();
        if (c > 0x7f) throw EncodeError(std::string(what) + " holds a character outside ASCII and cannot be sent", what);
        if (c == '\r' || c == '\n' || c == 0) throw EncodeError(std::string(what) + " holds CR, LF or NUL and cannot be sent", what);
    }
    return quoted(s);
}

std::vector<QByteArray> encodeAstrings(const std::vector<Argument> &args, LiteralSupport support)
{
    // needsLiteral() does not report NUL, so it has to be caught here, before any piece is built.
    for (const Argument &a : args) refuseNul(a.value, a.what);
    std::vector<QByteArray> pieces(1);
    for (const Argument &a : args) {
        // Fetched anew each round: push_back() below may move the pieces, and text after a
        // synchronizing literal continues behind its bytes. With no literal support, "jo" and "é"
        // give the pieces "jo {2}" and the two bytes of é.
        QByteArray &line = pieces.back();
        if (!line.isEmpty()) line += ' ';
        if (!needsLiteral(a.value)) {
            line += quoted(a.value);
            continue;
        }
        QByteArray bytes = a.value.toUtf8();
        // The limit counts UTF-8 bytes, not characters, and includes 4096 itself.
        const bool nonSync = support.plus || (support.minus && bytes.size() <= kLiteralMinusMax);
        line += '{' + QByteArray::number(bytes.size()) + (nonSync ? "+}\r\n" : "}");
        if (nonSync) {
            line += bytes;
        } else {
            pieces.push_back(bytes);
        }
        bytes.fill('\0');  // may be a password
    }
    return pieces;
}

} // namespace imap
