#pragma once
// Lean reading of a message: its texts without the parts the body selection
// never reads (attachments, most of all). Pure: the caller fetches (step 1:
// BODYSTRUCTURE and BODY.PEEK[HEADER]; step 2: what plan() names) and hands
// the bytes over. The result is always that of message::read_message over
// the whole message; the server's structure only says where things are and
// how large, never which part is the body. Two ways:
//
// Prefix: where the part the structure suggests as the body comes early (the
// parts before it are small), the first bytes of the body up to a little
// past that part (BODY.PEEK[TEXT]<0.n>). The message is parsed from the
// header and these bytes exactly as a whole message is
// (message::read_message_prefix), and the result counts only when the part
// chosen there ends at a boundary line inside them: then the parse of the
// whole message finds the same. Nothing is left to the server's reading;
// first bytes that do not decide are asked for once more with more bytes,
// and then the message is read whole.
//
// Parts: where large parts come first, the MIME headers of the parts the
// body selection passes, in its order (BODY.PEEK[n.MIME], and n.HEADER for an
// enclosed message), the header of the part after the chosen one, and the
// chosen part's content (BODY.PEEK[n]). The choice is made by the same rule
// (bodywalk.h) over the part headers as fetched. Whenever the parts cannot be
// trusted to be those a whole-message parse finds, the answer is "read it
// whole":
//  - the message is no multipart, or its structure or header says otherwise
//    than the other (type, boundary, encoding of any part looked at);
//  - a header block that readers might cut differently (is_plain_header_block);
//  - a part below a multipart without a Content-Type of its own (a digest's
//    parts, parts a server makes up for a multipart whose boundary is never
//    used), a message/global part, a message enclosed directly in an
//    enclosed message;
//  - the fetched parts choose another part than the structure suggested, or
//    the content's size is not the one the structure gave;
//  - boundaries of which one begins another or is used twice (a server that
//    takes a line beginning with a boundary for that boundary cuts where a
//    whole-message parse goes on, once a multipart is not seen as one), or
//    content that declares such a boundary;
//  - the last part chosen and the message not ending in a line end.
// Left to chance on this way only: a line inside a part that begins like its
// multipart's boundary line and goes on ("--boundary and more"), which no
// mail program writes (a boundary is chosen not to occur in the parts), or
// which a damaged multipart leaves behind (its own header broken, its
// boundary beginning with the enclosing one's). A server that takes such a
// line for a boundary (Dovecot does) and the whole-message parse (which does
// not) then cut the message differently, and the parts tell nothing of it.
#include "mail/extract/message.h"
#include "mail/imap/bodystructure.h"

#include <QByteArray>
#include <map>
#include <optional>
#include <vector>

namespace lean {

// Step 2 for one message.
struct Plan {
    enum class Kind { Whole, Prefix, Parts };
    Kind kind = Kind::Whole;
    QByteArray why;  // Whole: why
    // Prefix: the first bytes of the body (BODY.PEEK[TEXT]<0.prefixBytes>).
    qint64 prefixBytes = 0;
    // Parts: sections to fetch with BODY.PEEK[...], in walk order: part
    // headers ("1.MIME", "2.MIME", "2.HEADER" ...) and last the content of the
    // part the structure suggests, when there is one ("1.1").
    std::vector<QByteArray> sections;
    QByteArray content;       // that section alone, or empty
    // Also the message's last two bytes, under kTail: the part chosen is the
    // message's last, and where the message ends in a boundary line without
    // a line end, a whole-message parse keeps a CR of it in the content.
    bool tail = false;
    qint64 expectedBytes = 0; // what the answer is expected to bring

    bool whole() const { return kind == Kind::Whole; }
};

// What step 2 brought: section ("1.MIME", upper-cased as plan() names them) to
// bytes; the message's last bytes under kTail.
using Sections = std::map<QByteArray, QByteArray>;
inline const QByteArray kTail = "TAIL";

// The step-2 plan from step 1's answers: Prefix where the parts before the
// suggested body part hold at most kPrefixBefore bytes, else Parts, or Whole.
Plan plan(const imap::BodyPart &structure, const QByteArray &header);
// The Parts plan (or Whole).
Plan partsPlan(const imap::BodyPart &structure, const QByteArray &header);

// The texts after a Prefix plan from the header and the first bytes of the
// body; nothing when they do not decide them.
std::optional<MessageTexts> readPrefix(const QByteArray &header, const QByteArray &text, QByteArray *why = nullptr);

// The texts after a Parts plan from step 1 and 2; nothing when the fetched
// parts do not bear the plan out (then read the message whole). `why` gets
// the reason. Throws MessageError as read_message does.
std::optional<MessageTexts> read(const imap::BodyPart &structure, const QByteArray &header, const Sections &fetched,
                                 QByteArray *why = nullptr);

// Parts before the suggested body part of up to this many bytes are fetched
// with it (Prefix), larger ones are passed over (Parts).
constexpr qint64 kPrefixBefore = 16 << 10;

// Bytes a part header is counted with before it has come.
constexpr qint64 kHeaderEstimate = 512;

} // namespace lean
