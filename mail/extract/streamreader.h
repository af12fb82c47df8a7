#pragma once
// Finding a message's body straight in its bytes, without building a tree of
// parts: the header block, the Content-Type of each part, the boundary lines
// (memchr/memmem), and the part the body selection chooses (bodywalk.h),
// walked in the order the parts come and left as soon as the choice is made.
// Internal to mail/extract; message::read_message and read_message_prefix
// use it first (message.h).
//
// It gives exactly what GMime's parse of the whole message gives for the
// same bytes, or it declines and says why: then GMime reads the message.
// Taken on: header blocks of plain header lines (a name of printable ASCII
// and a colon, continuation lines, LF or CRLF line ends, no other CR, no NUL,
// an empty line at the end); Content-Type values of the plain form
// `type/subtype; name=value; name="value"` (ASCII, no comments, no encoded
// words, no backslash, no RFC 2231 names, one boundary at most); nesting up
// to kMaxDepth levels and kMaxParts parts. Declined besides: any occurrence of
// a boundary's "--boundary" inside a line (GMime's 4 KB read buffer may cut
// such a line in two and see the second half as a boundary line), boundary
// lines longer than kMaxBoundaryLine, header names over 1000 bytes (both
// for the same buffer), a header block a boundary line cuts short, an
// enclosed message with an encoding other than 7bit, 8bit or binary.
#include <QByteArray>

#include <optional>

namespace message {
namespace stream {

// A range of the message's bytes; begin < 0: none.
struct Span {
    int begin = -1;
    int end = -1;
    bool present() const { return begin >= 0; }
    int size() const { return end - begin; }
};

struct BodyPick {
    enum class Kind {
        Nothing,       // no part qualifies: the body is empty
        Part,          // the chosen part's content (or the whole content of a message of one part)
        WholeContent,  // a multipart message without parts: all after its header block
    };
    enum class Top { Leaf, Multipart, Message };
    Kind kind = Kind::Nothing;
    Top top = Top::Leaf;
    Span content;   // Part, WholeContent: the bytes, transfer encoding not undone
    Span encoding;  // the raw Content-Transfer-Encoding value that applies, if any
};

// Bounds past which the reader declines (well inside the walk's own bounds,
// message::kMaxDepth and kMaxParts, so that it never has to throw).
constexpr int kMaxDepth = 32;
constexpr int kMaxParts = 1000;
// Boundary lines up to this length: GMime reads lines of up to 128 bytes whole.
constexpr int kMaxBoundaryLine = 100;

// The body of the message in data[0, size), or nothing when the reader
// declines (why: a fixed text saying what it did not take on).
std::optional<BodyPick> pick_body(const char *data, int size, const char **why = nullptr);

} // namespace stream
} // namespace message
