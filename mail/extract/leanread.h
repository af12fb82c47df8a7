#pragma once
// Lean reading of a message: its texts from the header block, the MIME
// headers of the parts the body selection looks at and the content of the
// part it chooses, instead of the whole message. Pure: the caller fetches
// (step 1: BODYSTRUCTURE and BODY.PEEK[HEADER]; step 2: what plan() names)
// and hands the bytes over.
//
// The result is always that of message::read_message over the whole
// message. The choice of the part is made by the same rule (bodywalk.h) over
// the part headers as fetched, never by the server's summary; the summary
// only says where the parts are. Whenever the parts cannot be trusted to be
// those a whole-message parse finds, the answer is "read it whole":
//  - the message is no multipart, or its structure or header says otherwise
//    than the other (type, boundary, encoding of any part looked at);
//  - a header block that readers might cut differently (is_plain_header_block);
//  - a part below a multipart without a Content-Type of its own (a digest's
//    parts, parts a server makes up for a multipart whose boundary is never
//    used), one boundary for two multiparts, a message/global part, a
//    message enclosed directly in an enclosed message;
//  - the fetched parts choose another part than the structure suggested, or
//    the content's size is not the one the structure gave;
//  - boundaries of which one begins another (a server that takes a line
//    beginning with a boundary for that boundary cuts where a whole-message
//    parse goes on, once a multipart is not seen as one), or content that
//    declares such a boundary;
//  - the last part chosen and the message not ending in a line end.
// Left to chance: a line inside a part that begins like its multipart's
// boundary line and goes on ("--boundary and more"), which no mail program
// writes (a boundary is chosen not to occur in the parts).
#include "mail/extract/message.h"
#include "mail/imap/bodystructure.h"

#include <QByteArray>
#include <map>
#include <optional>
#include <vector>

namespace lean {

// Step 2 for one message.
struct Plan {
    bool whole = false;  // read the message whole instead (why says why)
    QByteArray why;
    // Sections to fetch with BODY.PEEK[...], in walk order: part headers
    // ("1.MIME", "2.MIME", "2.HEADER" ...) and last the content of the part
    // the structure suggests, when there is one ("1.1").
    std::vector<QByteArray> sections;
    QByteArray content;       // that section alone, or empty
    // Also the message's last two bytes, under kTail: the part chosen is the
    // message's last, and where the message ends in a boundary line without
    // a line end, a whole-message parse keeps a CR of it in the content.
    bool tail = false;
    qint64 expectedBytes = 0; // what the answer is expected to bring
};

// What step 2 brought: section ("1.MIME", upper-cased as plan() names them) to
// bytes; the message's last bytes under kTail.
using Sections = std::map<QByteArray, QByteArray>;
inline const QByteArray kTail = "TAIL";

// The step-2 plan from step 1's answers.
Plan plan(const imap::BodyPart &structure, const QByteArray &header);

// The texts from step 1 and 2; nothing when the fetched parts do not bear the
// plan out (then read the message whole). `why` gets the reason. Throws
// MessageError as read_message does.
std::optional<MessageTexts> read(const imap::BodyPart &structure, const QByteArray &header, const Sections &fetched,
                                 QByteArray *why = nullptr);

// Bytes a part header is counted with before it has come.
constexpr qint64 kHeaderEstimate = 512;

} // namespace lean
