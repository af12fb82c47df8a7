#include "mail/imap/imapcodec.h"

namespace imap {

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
} // namespace

bool isAstringAtom(const QString &s)
{
    if (s.isEmpty()) return false;
    for (QChar ch : s)
        if (!isAstringChar(ch.unicode())) return false;
    return true;
}

QByteArray encodeAstring(const QString &s, const char *what)
{
    for (QChar ch : s) {
        const ushort c = ch.unicode();
        if (c > 0x7f) throw EncodeError(std::string(what) + " holds a character outside ASCII and cannot be sent");
        if (c == '\r' || c == '\n' || c == 0) throw EncodeError(std::string(what) + " holds CR, LF or NUL and cannot be sent");
    }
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

} // namespace imap
