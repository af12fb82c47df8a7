#pragma once
// Modified UTF-7 mailbox names (RFC 3501 section 5.1.3): printable ASCII
// stands for itself, "&-" for "&", and "&...-" holds UTF-16 in base64 with
// ',' in place of '/'.
#include <QByteArray>
#include <QString>
#include <optional>

namespace imap {

// The name as text, or nothing when the bytes are not valid modified UTF-7
// (a byte outside printable ASCII, an unterminated or malformed base64 run,
// leftover bits, a broken surrogate pair, printable ASCII in base64).
std::optional<QString> decodeMailboxName(const QByteArray &encoded);
// The modified UTF-7 form of a name.
QByteArray encodeMailboxName(const QString &name);

} // namespace imap
