#pragma once
// Encoding of command arguments. Account names, passwords and mailbox names
// go out as an atom where the grammar allows it and as a quoted string
// otherwise. A quoted string cannot hold a character outside ASCII, CR, LF or
// NUL: mailbox names (modified UTF-7, so ASCII) that hold one are refused
// before anything reaches the server, so no argument can smuggle in a line
// break and a second command. The login's account and password may hold
// anything a user can type: where a quoted string will not do they go as a
// literal of their UTF-8 bytes, which carries any octet but NUL.
#include <QByteArray>
#include <QDate>
#include <QString>
#include <stdexcept>
#include <vector>

namespace imap {

class EncodeError : public std::runtime_error {
public:
    EncodeError(const std::string &text, const char *argument) : std::runtime_error(text), m_argument(argument) {}
    // The argument's name as the caller gave it ("app password").
    const char *argument() const { return m_argument; }

private:
    const char *m_argument;
};

// A date as SEARCH keys take it ("5-Mar-2024"), month names in English
// whatever the locale.
QByteArray searchDate(const QDate &date);

// True when every character may appear in an unquoted astring.
bool isAstringAtom(const QString &s);
// The astring form of s: the atom itself, or a quoted string with each
// backslash and double quote escaped. `what` names the argument in the error
// ("password", "mailbox name"); the value itself never appears in it.
QByteArray encodeAstring(const QString &s, const char *what);

// True when s cannot go as an atom or a quoted string (a character outside
// ASCII, CR or LF; NUL cannot go at all).
bool needsLiteral(const QString &s);

// The literals a server takes besides the synchronizing ones (RFC 7888):
// LITERAL+ takes "{n+}" of any size, LITERAL- only up to 4096 octets.
struct LiteralSupport {
    bool plus = false;
    bool minus = false;
};
constexpr int kLiteralMinusMax = 4096;

struct Argument {
    QString value;
    const char *what;  // names the argument in an EncodeError
};

// The arguments as astrings separated by blanks, each as an atom or a quoted
// string where it can be, else as a literal of its UTF-8 bytes:
// non-synchronizing where the server takes one of that size, else
// synchronizing. The result is cut after each synchronizing literal's
// announcement "{n}": the first piece goes on the command line, each later
// one after the server's continuation request (the sender ends every piece
// with CRLF). A value holding NUL throws EncodeError naming the argument.
std::vector<QByteArray> encodeAstrings(const std::vector<Argument> &args, LiteralSupport support);

} // namespace imap
