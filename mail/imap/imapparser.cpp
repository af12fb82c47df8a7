/*
 * Parses one response by recursive descent over a byte array and a position that the readers pass
 * along and advance. parseResponse branches on the first byte, reads the keyword and then picks
 * how the rest is read: status text, one FETCH list, a run of values, or raw text. A violation
 * leaves through fail() as a ParseError, so no half-filled Response is returned. listEntry,
 * fetchItem and capabilities work afterwards on the finished Response and read no wire bytes
 * except the raw code arguments. The state kept between calls is per thread: the list depth and
 * the gathering vectors of readList.
 */
#include "mail/imap/imapparser.h"

#include <iterator>
#include <vector>

namespace imap {

ParseError::ParseError(const std::string &what, int offset)
    : std::runtime_error("IMAP response cannot be parsed at offset " + std::to_string(offset) + ": " + what)
    , m_offset(offset)
{
}

namespace {

[[noreturn]] void fail(const std::string &what, int pos)
{
    throw ParseError(what, pos);
}

// Bytes that end an atom: blank, controls, list and string openers.
bool isAtomStop(unsigned char c)
{
    // The byte must come in unsigned: as a signed char, a byte such as 0xC3 would be negative and
    // count as a control. '[' is missing here because readAtom handles it itself.
    return c <= 0x20 || c == 0x7f || c == '(' || c == ')' || c == '{' || c == '"';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

void skipSpaces(const QByteArray &s, int &pos)
{
    while (pos < s.size() && s[pos] == ' ') ++pos;
}

// Values separated by blanks up to the end of the response.
std::vector<Value> readValuesToEnd(const QByteArray &s, int &pos)
{
    std::vector<Value> out;
    skipSpaces(s, pos);
    // An empty rest gives no values, and blanks after the last value are accepted. Each pass
    // consumes at least one byte, since readValue throws rather than return without progress.
    while (!atEnd(s, pos)) {
        out.push_back(readValue(s, pos));
        if (atEnd(s, pos)) break;
        if (s[pos] != ' ') fail("expected a blank between values", pos);
        skipSpaces(s, pos);
    }
    return out;
}

// resp-text: ["[" code [SP args] "]" [SP]] text
void readRespText(const QByteArray &s, int &pos, Response &r)
{
    // A bare "A1 OK" is accepted and leaves respText, code and text empty.
    if (atEnd(s, pos)) return;
    expectChar(s, pos, ' ');
    // Copied before the code is split off, so respText still contains the bracketed part that text
    // lacks.
    r.respText = s.mid(pos);
    if (pos < s.size() && s[pos] == '[') {
        ++pos;
        const int start = pos;
        while (pos < s.size() && s[pos] != ' ' && s[pos] != ']' && static_cast<unsigned char>(s[pos]) > 0x20)
            ++pos;
        if (pos == start) fail("empty response code", pos);
        r.code = s.mid(start, pos - start).toUpper();
        if (pos < s.size() && s[pos] == ' ') {
            ++pos;
            const int argStart = pos;
            bool inQuote = false;
            // A ']' inside quotes does not close the code: in [X "a]b"] the arguments are the
            // whole "a]b" with its quotes. A backslash inside quotes skips the byte after it, so
            // \" does not end the quoted part.
            while (pos < s.size() && (inQuote || s[pos] != ']')) {
                const char c = s[pos];
                if (c == '\r' || c == '\n' || c == '\0') fail("control character in response code", pos);
                if (inQuote && c == '\\' && pos + 1 < s.size()) ++pos;
                else if (c == '"') inQuote = !inQuote;
                ++pos;
            }
            r.codeArgs = s.mid(argStart, pos - argStart);
        }
        // Reached with another byte, or at the end, when the code was not closed or a control
        // character cut its name short; both fail here.
        expectChar(s, pos, ']');
        if (pos < s.size() && s[pos] == ' ') ++pos;
    }
    r.text = s.mid(pos);
    for (int i = pos; i < s.size(); ++i)
        if (s[i] == '\r' || s[i] == '\n' || s[i] == '\0') fail("control character in response text", i);
}

// The comparison is exact, so callers upper-case the word first. None tells parseResponse that the
// keyword introduces data and not a status.
Status statusOf(const QByteArray &upper)
{
    if (upper == "OK") return Status::Ok;
    if (upper == "NO") return Status::No;
    if (upper == "BAD") return Status::Bad;
    if (upper == "PREAUTH") return Status::Preauth;
    if (upper == "BYE") return Status::Bye;
    return Status::None;
}

bool isDataKeyword(const QByteArray &upper)
{
    // The rest of these responses is split into values. For any other keyword parseResponse keeps
    // the rest as raw text, so the syntax of an unknown extension is not judged.
    static const char *const names[] = {"LIST", "LSUB", "SEARCH", "CAPABILITY", "FLAGS", "STATUS",
                                        "ENABLED", "SORT", "ESEARCH", "NAMESPACE", "ID"};
    for (const char *n : names)
        if (upper == n) return true;
    return false;
}

} // namespace

std::optional<quint32> Value::number() const
{
    // The largest 32-bit value, 4294967295, has ten digits, and ten digits cannot overflow the
    // 64-bit sum. The range check after the loop then refuses 4294967296. Eleven digits are
    // refused even when the first ones are zeros.
    if (kind != Kind::Atom || bytes.isEmpty() || bytes.size() > 10) return std::nullopt;
    quint64 v = 0;
    for (char c : bytes) {
        if (!isDigit(c)) return std::nullopt;
        v = v * 10 + quint64(c - '0');
    }
    if (v > 0xffffffffull) return std::nullopt;
    return quint32(v);
}

bool atEnd(const QByteArray &s, int pos)
{
    return pos >= s.size();
}

void expectChar(const QByteArray &s, int &pos, char c)
{
    // The end is tested before the byte is read, and pos stays where it was on failure, so the
    // reported offset is that of the byte in question.
    if (pos >= s.size()) fail(std::string("expected '") + c + "' but the response ended", pos);
    if (s[pos] != c) fail(std::string("expected '") + c + "'", pos);
    ++pos;
}

void expectSpace(const QByteArray &s, int &pos)
{
    expectChar(s, pos, ' ');
}

QByteArray readAtom(const QByteArray &s, int &pos)
{
    const int start = pos;
    while (pos < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c == '[') {
            // A section such as BODY[HEADER.FIELDS (FROM TO)] belongs to the
            // atom, blanks and parentheses included; a lone '[' is a plain byte.
            int end = pos + 1;
            while (end < s.size() && s[end] != ']' && s[end] != '\r' && s[end] != '\n' && s[end] != '\0') ++end;
            // Reading goes on behind the ']', which keeps BODY[TEXT]<0> in one atom. If no ']'
            // comes before a line break, NUL or the end, just the '[' is taken and the bytes after
            // it meet the usual stops.
            pos = (end < s.size() && s[end] == ']') ? end + 1 : pos + 1;
            continue;
        }
        if (isAtomStop(c)) break;
        ++pos;
    }
    // An atom is at least one byte long. The loops over values depend on this to move forward; a
    // stray ')' where a value belongs ends up here.
    if (pos == start) fail("expected an atom", pos);
    return s.mid(start, pos - start);
}

quint32 readNumber(const QByteArray &s, int &pos)
{
    const int start = pos;
    quint64 v = 0;
    while (pos < s.size() && isDigit(s[pos])) {
        v = v * 10 + quint64(s[pos] - '0');
        // Tested after each digit, so v is at most 4294967295 before the next multiplication and
        // cannot overflow 64 bits. Leading zeros are accepted in any number, unlike in
        // Value::number().
        if (v > 0xffffffffull) fail("number too large", start);
        ++pos;
    }
    if (pos == start) fail("expected a number", pos);
    return quint32(v);
}

QByteArray readQuoted(const QByteArray &s, int &pos)
{
    expectChar(s, pos, '"');
    QByteArray out;
    while (true) {
        if (pos >= s.size()) fail("unterminated quoted string", pos);
        const char c = s[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\r' || c == '\n' || c == '\0') fail("control character in quoted string", pos);
        if (c == '\\') {
            if (pos + 1 >= s.size()) fail("unterminated quoted string", pos + 1);
            const char e = s[pos + 1];
            // Two escapes exist, for the backslash and the quote. The result holds the plain
            // character, so "a\"b" yields three bytes.
            if (e != '\\' && e != '"') fail("invalid escape in quoted string", pos);
            out.append(e);
            pos += 2;
            continue;
        }
        out.append(c);
        ++pos;
    }
}

QByteArray readLiteral(const QByteArray &s, int &pos)
{
    expectChar(s, pos, '{');
    const int sizeAt = pos;
    const quint32 n = readNumber(s, pos);
    expectChar(s, pos, '}');
    expectChar(s, pos, '\r');
    expectChar(s, pos, '\n');
    // n can exceed the range of int, so it is compared in 64 bits first; past this check the
    // narrowing below loses nothing. The error points at the announced size. The literal's own
    // bytes are not examined and may hold quotes, line breaks or NUL.
    if (quint64(n) > quint64(s.size() - pos)) fail("literal longer than the response", sizeAt);
    QByteArray out = s.mid(pos, int(n));
    pos += int(n);
    return out;
}

namespace {
// Lists open around the one being read, per thread (each parse is one call).
thread_local int listDepth = 0;
// A list's elements gather here, one vector a depth, and go to the list in
// one allocation of their number (a response holds hundreds of small lists).
thread_local std::vector<std::vector<Value>> gathered;
}

Value readList(const QByteArray &s, int &pos)
{
    // Tested before the depth is raised, so a refusal leaves the count as it was. With a limit of
    // 256, the 257th open list fails.
    if (listDepth >= kMaxListNesting)
        fail("lists nested deeper than " + std::to_string(kMaxListNesting) + " levels", pos);
    // The depth goes back in a destructor because a ParseError may unwind through many open lists.
    // A count left raised would make later parses on this thread fail too early.
    struct Nest {
        Nest() { ++listDepth; }
        ~Nest()
        {
            // Nothing kept past the list, a failed one too; nor room for a
            // flood of elements.
            --listDepth;
            // After the decrement listDepth is this list's own slot. The slot may not exist yet if
            // the opening '(' was missing.
            if (size_t(listDepth) < gathered.size()) {
                std::vector<Value> &items = gathered[size_t(listDepth)];
                items.clear();
                if (items.capacity() > 4096) std::vector<Value>().swap(items);
            }
        }
    } nest;
    expectChar(s, pos, '(');
    if (gathered.size() < size_t(listDepth)) gathered.resize(size_t(listDepth));
    // By index: deeper lists may grow `gathered`.
    const size_t depth = size_t(listDepth - 1);
    gathered[depth].clear();
    skipSpaces(s, pos);
    while (true) {
        if (atEnd(s, pos)) fail("unterminated list", pos);
        if (s[pos] == ')') {
            ++pos;
            // Taken as a reference only now, when no deeper readList can resize the outer vector
            // any more.
            std::vector<Value> &items = gathered[depth];
            Value v;
            v.kind = Value::Kind::List;
            v.items.reserve(items.size());
            std::move(items.begin(), items.end(), std::back_inserter(v.items));
            return v;
        }
        Value item = readValue(s, pos);
        // Only a list may be followed by another list without a blank: ((a)(b)) passes, while
        // ((a)"x") and ("x"(a)) fail.
        const bool list = item.isList();
        gathered[depth].push_back(std::move(item));
        if (atEnd(s, pos)) fail("unterminated list", pos);
        // The parts of a multipart BODYSTRUCTURE follow each other without
        // a blank: "((...)(...) "MIXED")".
        if (s[pos] == ' ') skipSpaces(s, pos);
        else if (s[pos] != ')' && !(s[pos] == '(' && list))
            fail("expected a blank or ')' in list", pos);
    }
}

Value readValue(const QByteArray &s, int &pos)
{
    if (atEnd(s, pos)) fail("expected a value but the response ended", pos);
    Value v;
    switch (s[pos]) {
    case '(':
        return readList(s, pos);
    case '"':
        v.kind = Value::Kind::String;
        v.bytes = readQuoted(s, pos);
        return v;
    case '{':
        v.kind = Value::Kind::String;
        v.literal = true;
        v.bytes = readLiteral(s, pos);
        return v;
    default:
        break;
    }
    v.bytes = readAtom(s, pos);
    // Only an unquoted NIL gets here. A quoted "NIL" has returned above and stays a string of
    // three characters.
    if (v.bytes.compare("NIL", Qt::CaseInsensitive) == 0) {
        v.kind = Value::Kind::Nil;
        v.bytes.clear();
    } else {
        v.kind = Value::Kind::Atom;
    }
    return v;
}

Response parseResponse(const QByteArray &s)
{
    Response r;
    int pos = 0;
    if (s.isEmpty()) fail("empty response", 0);
    if (s[0] == '+') {
        r.kind = Response::Kind::Continuation;
        pos = 1;
        if (pos < s.size() && s[pos] == ' ') ++pos;
        r.text = s.mid(pos);
        return r;
    }
    if (s[0] == '*') {
        r.kind = Response::Kind::Untagged;
        pos = 1;
        expectSpace(s, pos);
        if (pos < s.size() && isDigit(s[pos])) {
            r.number = readNumber(s, pos);
            expectSpace(s, pos);
        }
        r.name = readAtom(s, pos).toUpper();
        // A leading number rules out a status: "* 3 OK" is taken as a numbered response with
        // Status::None.
        r.status = r.number ? Status::None : statusOf(r.name);
        if (r.status != Status::None) {
            readRespText(s, pos, r);
        } else if (r.number && (r.name == "FETCH" || r.name == "UIDFETCH")) {
            expectSpace(s, pos);
            // readList and not readValue, as anything but a parenthesised list is an error here.
            r.data.push_back(readList(s, pos));
            skipSpaces(s, pos);
            if (!atEnd(s, pos)) fail("unexpected bytes after FETCH data", pos);
        } else if (!r.number && isDataKeyword(r.name)) {
            if (!atEnd(s, pos)) expectSpace(s, pos);
            r.data = readValuesToEnd(s, pos);
        } else {
            if (!atEnd(s, pos)) expectSpace(s, pos);
            // EXISTS and EXPUNGE come through here too, with number and name filled in and usually
            // an empty text.
            r.text = s.mid(pos);
        }
        return r;
    }
    r.kind = Response::Kind::Tagged;
    while (pos < s.size() && !isAtomStop(static_cast<unsigned char>(s[pos])) && s[pos] != '+') ++pos;
    if (pos == 0) fail("expected a tag", 0);
    r.tag = s.left(pos);
    expectSpace(s, pos);
    const int statusAt = pos;
    r.name = readAtom(s, pos).toUpper();
    r.status = statusOf(r.name);
    // PREAUTH and BYE are statuses as well, but they cannot end a command, so a tagged line with
    // them is refused.
    if (r.status != Status::Ok && r.status != Status::No && r.status != Status::Bad)
        fail("tagged response without OK, NO or BAD", statusAt);
    readRespText(s, pos, r);
    return r;
}

ListEntry listEntry(const Response &r)
{
    // The name of the response is not checked, which lets LSUB use this as well. Values beyond the
    // third are ignored. Values carry no position, so the errors here report offset 0.
    if (r.data.size() < 3) fail("LIST response needs flags, delimiter and name", 0);
    const Value &flags = r.data[0];
    const Value &delim = r.data[1];
    const Value &name = r.data[2];
    if (!flags.isList()) fail("LIST flags are not a list", 0);
    ListEntry e;
    for (const Value &f : flags.items) {
        if (!f.isAtom()) fail("LIST flag is not an atom", 0);
        e.flags.append(f.bytes);
    }
    if (delim.isString()) {
        // Counted after unescaping: a backslash delimiter is sent as two characters in quotes and
        // arrives here as one.
        if (delim.bytes.size() != 1) fail("LIST delimiter is not one character", 0);
        e.delimiter = delim.bytes[0];
    } else if (!delim.isNil()) {
        fail("LIST delimiter is neither a string nor NIL", 0);
    }
    if (!name.isAstring()) fail("LIST mailbox name is not a string", 0);
    e.name = name.bytes;
    return e;
}

const Value *fetchItem(const Response &r, const QByteArray &item)
{
    if ((r.name != "FETCH" && r.name != "UIDFETCH") || r.data.empty() || !r.data[0].isList()) return nullptr;
    const auto &items = r.data[0].items;
    // Steps over name and value pairs, so a value that happens to equal the name is not matched.
    // The first match wins, an unpaired last element is ignored, and the pointer returned leads
    // into r.
    for (size_t i = 0; i + 1 < items.size(); i += 2)
        if (items[i].isAtom() && items[i].bytes.compare(item, Qt::CaseInsensitive) == 0) return &items[i + 1];
    return nullptr;
}

QList<QByteArray> capabilities(const Response &r)
{
    QList<QByteArray> out;
    // "* OK [CAPABILITY IMAP4rev1 IDLE] ready" is served from the raw code arguments, where
    // doubled blanks give empty pieces to drop. A plain CAPABILITY response is served from its
    // parsed values, and any other response gives an empty list.
    if (r.code == "CAPABILITY") {
        for (const QByteArray &c : r.codeArgs.split(' '))
            if (!c.isEmpty()) out.append(c.toUpper());
    } else if (r.name == "CAPABILITY") {
        for (const Value &v : r.data)
            if (v.isAtom()) out.append(v.bytes.toUpper());
    }
    return out;
}

} // namespace imap
