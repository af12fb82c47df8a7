#pragma once
// The BODYSTRUCTURE of a FETCH response as a typed tree (RFC 3501 7.4.2,
// RFC 9051 7.5.2), with the IMAP part number of every part. Pure: it reads
// the parser's Value tree and nothing else.
//
// The tree is the server's summary of a message, so it is only as good as
// the server's parse; callers that need the message's own word read the part
// headers. The reader refuses (BodyStructureError) anything that is not
// plainly of the grammar: a part without its fields, a multipart without
// parts or subtype, sizes that are no numbers, nesting beyond kMaxDepth or
// more than kMaxParts parts. Extension data past the disposition is passed
// over as the grammar allows.
#include "mail/imap/imapparser.h"

#include <QByteArray>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace imap {

class BodyStructureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BodyPart {
    enum class Kind {
        Multipart,  // children are its parts, numbered 1, 2 ... below its own number
        Message,    // message/rfc822 (or message/global): children holds the enclosed body, alone
        Single,     // a leaf
    };
    using Params = std::vector<std::pair<QByteArray, QByteArray>>;  // names lower-cased, values as sent

    Kind kind = Kind::Single;
    QByteArray type;     // lower-cased: "text", "multipart", "message" ...
    QByteArray subtype;  // lower-cased
    Params params;
    QByteArray encoding;  // lower-cased content transfer encoding as the server reports it
    qint64 size = 0;      // octets of the body (leaves and messages)
    std::optional<QByteArray> disposition;  // as sent ("attachment", "ATTACHMENT" ...)
    Params dispositionParams;
    std::vector<BodyPart> children;
    // IMAP section number: "" for the message's own body, "1", "2.1" ... An
    // enclosed message's header is <section>.HEADER; its body is the child,
    // numbered <section>.1 when it is a leaf (the body of a message/rfc822
    // part that is not multipart) and having parts <section>.1, <section>.2
    // ... when it is a multipart.
    QByteArray section;

    bool isMultipart() const { return kind == Kind::Multipart; }
    bool isMessage() const { return kind == Kind::Message; }
    // The value of a parameter (name without regard to case), or nothing.
    std::optional<QByteArray> param(const QByteArray &name) const;
    // The MIME type "type/subtype", lower-cased.
    QByteArray mimeType() const { return type + '/' + subtype; }
};

constexpr int kMaxBodyDepth = 64;
constexpr int kMaxBodyParts = 10000;

// Reads the value that follows BODYSTRUCTURE in a FETCH response.
BodyPart parseBodyStructure(const Value &v);

// Every part in walk order (each before its children), the top included.
std::vector<const BodyPart *> preorder(const BodyPart &top);

} // namespace imap
