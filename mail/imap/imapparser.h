#pragma once
// IMAP4rev1 server responses, parsed from bytes. The reader hands over one
// complete response at a time: the line without its final CRLF, with the
// bytes of every literal spliced in right after its "{n}\r\n" announcement.
// Everything here is a pure function over bytes; malformed input throws
// imap::ParseError naming the offset where parsing stopped.
#include <QByteArray>
#include <QList>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace imap {

class ParseError : public std::runtime_error {
public:
    ParseError(const std::string &what, int offset);
    int offset() const { return m_offset; }

private:
    int m_offset;
};

// One element of response data: an atom (numbers and flags included), a
// string (quoted or literal), NIL, or a parenthesised list.
struct Value {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Nil;
    QByteArray bytes;          // atom text or string contents (escapes undone)
    bool literal = false;      // a string that came as {n} literal
    std::vector<Value> items;  // list elements

    bool isAtom() const { return kind == Kind::Atom; }
    bool isString() const { return kind == Kind::String; }
    bool isNil() const { return kind == Kind::Nil; }
    bool isList() const { return kind == Kind::List; }
    // Atom or string (an IMAP astring).
    bool isAstring() const { return kind == Kind::Atom || kind == Kind::String; }
    // The atom as a 32-bit number, or nothing when it is not one.
    std::optional<quint32> number() const;
};

enum class Status { None, Ok, No, Bad, Preauth, Bye };

struct Response {
    enum class Kind { Tagged, Untagged, Continuation };
    Kind kind = Kind::Untagged;
    QByteArray tag;                 // tagged responses only
    Status status = Status::None;   // OK/NO/BAD/PREAUTH/BYE responses
    std::optional<quint32> number;  // "* 12 FETCH ...", "* 3 EXISTS"
    QByteArray name;                // upper-cased keyword: "OK", "LIST", "FETCH", "SEARCH" ...
    QByteArray code;                // upper-cased response code name: "READ-ONLY", "CAPABILITY"
    QByteArray codeArgs;            // raw text after the code name, up to the closing ']'
    QByteArray respText;            // status responses: everything after the status word
    QByteArray text;                // human-readable text after the code (status, continuation),
                                    // or the raw rest of an untagged response we do not parse
    std::vector<Value> data;        // parsed data of LIST, LSUB, FETCH, SEARCH, CAPABILITY, FLAGS ...
};

// Deepest nesting of parenthesised lists we parse; deeper data fails with a
// ParseError instead of exhausting the stack (the parser is recursive).
constexpr int kMaxListNesting = 256;

// Parses one complete response (see the file comment).
Response parseResponse(const QByteArray &bytes);

// Low-level readers over (bytes, &pos). Each advances pos past what it read
// and throws ParseError at the offending offset.
void expectChar(const QByteArray &s, int &pos, char c);
void expectSpace(const QByteArray &s, int &pos);
bool atEnd(const QByteArray &s, int pos);
QByteArray readAtom(const QByteArray &s, int &pos);
quint32 readNumber(const QByteArray &s, int &pos);
QByteArray readQuoted(const QByteArray &s, int &pos);
QByteArray readLiteral(const QByteArray &s, int &pos);
Value readValue(const QByteArray &s, int &pos);
Value readList(const QByteArray &s, int &pos);

// One LIST (or LSUB) response: flags, hierarchy delimiter, mailbox name as
// sent (modified UTF-7 still encoded).
struct ListEntry {
    QList<QByteArray> flags;        // as sent, e.g. "\HasNoChildren"
    std::optional<char> delimiter;  // absent for NIL
    QByteArray name;
};
// Interprets the data of a LIST response; throws ParseError when it is not
// flags, delimiter and name.
ListEntry listEntry(const Response &r);

// The value that follows `item` (compared without regard to case) in the
// attribute list of a FETCH (or UIDFETCH, RFC 9586) response, or nullptr.
const Value *fetchItem(const Response &r, const QByteArray &item);

// Capability names of a CAPABILITY response or response code, upper-cased.
QList<QByteArray> capabilities(const Response &r);

} // namespace imap
