#pragma once
// Reading one fetched message: the five header texts and the plain-text body
// that an extraction run searches and reports.
#include "mail/extract/runreport.h"

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <optional>
#include <vector>
#include <stdexcept>

struct MessageTexts {
    std::optional<QString> subject; // header texts, encoded words decoded; empty when the message lacks the header
    std::optional<QString> from;
    std::optional<QString> to;
    std::optional<QString> cc;
    std::optional<QString> bcc;
    QString body;    // the decoded body text (empty when there is none)
};

// A message this program refuses to walk (nested too deeply, too many parts).
class MessageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace message {

// Bounds of the part walk; a message beyond them fails with MessageError.
constexpr int kMaxDepth = 64;
constexpr int kMaxParts = 10000;

// Header texts and body of a raw message (the FETCH literal). Headers are
// taken from the raw header block: the first header of each name (without
// regard to case), the value after the colon without leading blanks and
// tabs, continuation lines kept as they are, trailing CR/LF removed, encoded
// words decoded (encodedwords.h). Bytes that are not valid UTF-8 count as
// Latin-1, each on its own. The body is the first text/plain part that is not
// an attachment, transfer encoding undone, read as UTF-8 when valid and as
// Latin-1 otherwise; a multipart message in which no part can be found gives
// its whole content instead. Throws MessageError past the walk's bounds.
MessageTexts read_message(const QByteArray &raw);

// The texts of a message from its first bytes (header block included),
// exactly those read_message gives for the whole message, when these bytes
// decide them: the part the body selection chooses in them ends at a
// boundary line that lies wholly inside them. Nothing otherwise (no part
// chosen in them, or the chosen one may go on). Throws MessageError as
// read_message does.
std::optional<MessageTexts> read_message_prefix(const QByteArray &prefix);

// The texts of a message from its header block (or the whole message, whose
// header block is read) and the undecoded bytes of its body text.
MessageTexts texts_of(const QByteArray &headerBlock, const QByteArray &body);

// Content with the transfer encoding named by a raw Content-Transfer-Encoding
// value undone (base64, quoted-printable, uuencode); an unknown or absent one
// (nullptr) leaves it as it is.
QByteArray undo_transfer_encoding(const QByteArray &content, const char *cteRaw);

// The raw text of the first header `name` in the header block of `raw`
// (encoded words left as they are), or nothing when there is none.
std::optional<QString> header_text(const QByteArray &raw, const char *name);
// The same as bytes for each of `names`, in one pass: a value's bytes as
// written (the line break at its end cut), shared with `raw`, while `raw`
// lives; header_text() is them read as UTF-8 or Latin-1.
std::vector<std::optional<QByteArray>> header_bytes(const QByteArray &raw, std::initializer_list<const char *> names);
// Whether every byte is ASCII.
bool is_ascii(const QByteArray &bytes);
// The characters of header bytes as UTF-8 (ASCII as it is).
QByteArray header_utf8(const QByteArray &bytes);

// A header block that every reader cuts the same way: header lines (a name
// of printable ASCII, a colon) and their continuation lines only, each ending
// in CRLF, and the block's one empty line at its end.
bool is_plain_header_block(const QByteArray &block);

// Strict UTF-8 check (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(const char *data, std::size_t size);
// UTF-8 where the bytes form valid sequences, Latin-1 for every other byte.
QString decode_utf8_latin1_bytes(const QByteArray &bytes);
// The whole text as UTF-8 when it is valid, else the whole text as Latin-1.
QString decode_body(const QByteArray &bytes);

// Transfer decodings, lenient: damaged input is decoded as far as it goes.
QByteArray decode_base64(const QByteArray &in);
QByteArray decode_quoted_printable(const QByteArray &in);
// uuencode: the lines after the first "begin <octal mode> ..." line up to
// "end"; input without such a line comes back unchanged.
QByteArray decode_uuencode(const QByteArray &in);

// The two ways of reading, each on its own, for tests that hold one against
// the other. read_message and read_message_prefix take the streaming reader's
// answer (streamreader.h) where it gives one and GMime's otherwise.
namespace detail {
// Nothing when the streaming reader declines the message (why: its reason).
std::optional<MessageTexts> read_message_streaming(const QByteArray &raw, const char **why = nullptr);
MessageTexts read_message_gmime(const QByteArray &raw);
// The outer nothing: declined; the inner one: the first bytes do not decide.
std::optional<std::optional<MessageTexts>> read_message_prefix_streaming(const QByteArray &prefix,
                                                                         const char **why = nullptr);
std::optional<MessageTexts> read_message_prefix_gmime(const QByteArray &prefix);
// GMime's quoted-printable decoder, which decode_quoted_printable follows.
QByteArray decode_quoted_printable_gmime(const QByteArray &in);
} // namespace detail

// The first `count` code points of a text (a surrogate pair is one).
QString leading_code_points(const QString &text, int count);

// The records of a message: the subject cut to 30 code points and the body to
// 150, each followed by "...".
ProgressInfo make_progress_info(const MessageTexts &texts, int position, int total);
FoundItem make_found_item(const QString &value, const QString &label, const MessageTexts &texts);

} // namespace message
