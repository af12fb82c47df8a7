#pragma once
// Encoded words in header texts (RFC 2047): "=?charset?B?...?=" and
// "=?charset?Q?...?=" become the text they encode.
#include <QString>

namespace message {

// Decodes every encoded word of a header text. White space between two
// adjacent encoded words disappears; adjacent words of one charset are
// decoded together, so a character split across them comes out whole. A word
// with an unknown charset, a broken base64 or quoted-printable encoding, or
// bytes that are not valid in its charset stays as it is, as plain text.
// Everything else (folding, line breaks, the text between words) is kept.
QString decode_encoded_words(const QString &text);

} // namespace message
