#pragma once
// Encoding of command arguments. Account names, passwords and mailbox names
// go out as an atom where the grammar allows it and as a quoted string
// otherwise. A string that cannot be sent that way (a character outside
// ASCII, CR, LF or NUL) is refused before anything reaches the server, so no
// argument can smuggle in a line break and a second command.
#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace imap {

class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when every character may appear in an unquoted astring.
bool isAstringAtom(const QString &s);
// The astring form of s: the atom itself, or a quoted string with each
// backslash and double quote escaped. `what` names the argument in the error
// ("password", "mailbox name"); the value itself never appears in it.
QByteArray encodeAstring(const QString &s, const char *what);

} // namespace imap
