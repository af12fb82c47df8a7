#include "mail/extract/leanread.h"

#include "mail/extract/bodywalk.h"

#include <unordered_map>

namespace lean {

using imap::BodyPart;
using message::walk::GPtr;
using message::walk::Shape;

namespace {

// A part in walk order and where its own header comes from: the message's
// header block for the top, <n>.MIME for a part of a multipart or an enclosed
// message part, <n>.HEADER for the body of the message enclosed in part n.
struct Entry {
    const BodyPart *part = nullptr;
    QByteArray headerSection;  // empty for the top
    bool inMultipart = false;
};

void collect(const BodyPart &p, const QByteArray &headerSection, bool inMultipart, std::vector<Entry> &out)
{
    out.push_back({&p, headerSection, inMultipart});
    if (p.isMultipart()) {
        for (const BodyPart &c : p.children) collect(c, c.section + ".MIME", true, out);
    } else if (p.isMessage()) {
        collect(p.children.front(), p.section + ".HEADER", false, out);
    }
}

// The part the body selection would choose if the server's types and
// dispositions were the parts' own (compared without regard to case, so a
// server's upper-cased "ATTACHMENT" still reads as one).
int suggested(const std::vector<Entry> &entries)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        const BodyPart &p = *entries[i].part;
        if (p.kind != BodyPart::Kind::Single || p.mimeType() != "text/plain") continue;
        if (p.disposition && p.disposition->toLower().contains("attachment")) continue;
        return int(i);
    }
    return -1;
}

// Why the structure alone rules lean reading out, or empty.
QByteArray structureProblem(const BodyPart &top, const std::vector<Entry> &entries, int upTo)
{
    if (!top.isMultipart()) return "not a multipart message";
    std::vector<QByteArray> boundaries;
    for (const Entry &e : entries) {
        if (!e.part->isMultipart()) continue;
        const std::optional<QByteArray> b = e.part->param("boundary");
        if (!b || b->isEmpty()) return "a multipart without boundary";
        boundaries.push_back(*b);
    }
    for (size_t i = 0; i < boundaries.size(); ++i)
        for (size_t j = 0; j < boundaries.size(); ++j)
            if (i != j && boundaries[j].startsWith(boundaries[i])) return "a boundary begins another one";
    const int last = upTo < 0 ? int(entries.size()) - 1 : qMin(upTo, int(entries.size()) - 1);
    for (int i = 0; i <= last; ++i) {
        const BodyPart &p = *entries[size_t(i)].part;
        if (p.isMessage() && p.subtype != "rfc822") return "an enclosed message of type " + p.mimeType();
        if (p.isMessage() && p.children.front().isMessage()) return "a message enclosed directly in a message";
    }
    return QByteArray();
}

// The headers of the parts, read by GMime as the whole message's parse reads
// them; the structure says which parts there are.
class LeanTree {
public:
    using Node = const BodyPart *;

    void add(Node n, GMimeObject *obj) { m_objects[n] = obj; }
    GMimeObject *object(Node n) const
    {
        auto it = m_objects.find(n);
        return it == m_objects.end() ? nullptr : it->second;
    }

    const char *header(Node n, const char *name) const { return message::walk::raw_header(object(n), name); }
    Shape shape(Node n) const { return message::walk::shape_of(object(n)); }
    bool known(Node n) const { return object(n) != nullptr; }
    int count(Node n) const { return int(n->children.size()); }
    Node child(Node n, int i) const { return &n->children[size_t(i)]; }
    std::optional<Node> inner(Node n) const { return &n->children.front(); }

private:
    std::unordered_map<Node, GMimeObject *> m_objects;
};

QByteArray encodingOf(GMimeObject *obj)
{
    const char *cte = message::walk::raw_header(obj, "Content-Transfer-Encoding");
    return cte ? QByteArray(cte).trimmed().toLower() : QByteArray("7bit");
}

// Why a part's own header disagrees with the structure, or empty.
QByteArray disagreement(const Entry &e, GMimeObject *obj)
{
    const BodyPart &p = *e.part;
    const char *ct = message::walk::raw_header(obj, "Content-Type");
    if (e.inMultipart && !ct) return "part " + p.section + " has no Content-Type";
    const QByteArray type = ct ? message::walk::content_type_of(ct) : QByteArray("text/plain");
    const Shape shape = message::walk::shape_of(obj);
    bool agree = false;
    switch (p.kind) {
    case BodyPart::Kind::Multipart: {
        const char *b = g_mime_object_get_content_type_parameter(obj, "boundary");
        agree = shape == Shape::Multipart && type == p.mimeType() && b && QByteArray(b) == p.param("boundary");
        break;
    }
    case BodyPart::Kind::Message:
        agree = shape == Shape::Message && type == "message/rfc822";
        break;
    case BodyPart::Kind::Single:
        agree = shape == Shape::Leaf && type == p.mimeType() && encodingOf(obj) == p.encoding;
        break;
    }
    return agree ? QByteArray() : "part " + (p.section.isEmpty() ? QByteArray("0") : p.section)
                                      + ": its header says otherwise than the structure";
}

// Content that declares a multipart boundary beginning with a boundary of
// the structure: a multipart the server did not see as one (its header
// damaged) sits in the content, and a server that takes a line beginning
// with a boundary for that boundary (a prefix is enough for some) has cut
// the content at its first line, where a whole-message parse goes on.
bool declaresLongerBoundary(const QByteArray &content, const std::vector<Entry> &entries)
{
    static const QByteArray key = "boundary=";
    const QByteArray lower = content.toLower();
    for (int at = lower.indexOf(key); at >= 0; at = lower.indexOf(key, at + 1)) {
        int v = at + key.size();
        if (v < content.size() && content[v] == '"') ++v;
        const QByteArray value = content.mid(v, 200);
        for (const Entry &e : entries) {
            const std::optional<QByteArray> b = e.part->isMultipart() ? e.part->param("boundary") : std::nullopt;
            if (b && !b->isEmpty() && value.startsWith(*b)) return true;
        }
    }
    return false;
}

Plan wholePlan(const QByteArray &why)
{
    Plan p;
    p.kind = Plan::Kind::Whole;
    p.why = why;
    return p;
}

// What the body holds before the end of the suggested part, beyond the
// parts' contents: each part's header and boundary line, an enclosed
// message's header, preambles.
constexpr qint64 kPartOverhead = 400;
constexpr qint64 kMessageHeaderEstimate = 3 << 10;
constexpr qint64 kPrefixSlack = 1 << 10;

} // namespace

Plan plan(const BodyPart &structure, const QByteArray &header)
{
    if (!message::is_plain_header_block(header)) return wholePlan("the header block is not plain");
    if (!structure.isMultipart()) return wholePlan("not a multipart message");
    std::vector<Entry> entries;
    collect(structure, QByteArray(), false, entries);
    const int guess = suggested(entries);
    if (guess < 0) return partsPlan(structure, header);
    qint64 before = 0;
    qint64 overhead = kPrefixSlack;
    for (int i = 1; i < guess; ++i) {
        const BodyPart &p = *entries[size_t(i)].part;
        if (p.kind == BodyPart::Kind::Single) before += p.size;
        overhead += kPartOverhead + (p.isMessage() ? kMessageHeaderEstimate : 0);
    }
    if (before > kPrefixBefore) return partsPlan(structure, header);
    Plan p;
    p.kind = Plan::Kind::Prefix;
    p.prefixBytes = before + overhead + kPartOverhead + entries[size_t(guess)].part->size;
    p.expectedBytes = p.prefixBytes;
    return p;
}

std::optional<MessageTexts> readPrefix(const QByteArray &header, const QByteArray &text, QByteArray *why)
{
    std::optional<MessageTexts> t = message::read_message_prefix(header + text);
    if (!t && why) *why = "the first bytes do not decide the body";
    return t;
}

Plan partsPlan(const BodyPart &structure, const QByteArray &header)
{
    if (!message::is_plain_header_block(header)) return wholePlan("the header block is not plain");
    std::vector<Entry> entries;
    collect(structure, QByteArray(), false, entries);
    const int guess = suggested(entries);
    const QByteArray problem = structureProblem(structure, entries, guess < 0 ? guess : guess + 1);
    if (!problem.isEmpty()) return wholePlan(problem);
    Plan p;
    p.kind = Plan::Kind::Parts;
    // Beside the parts up to the one suggested, the header of the part after
    // it: where a line inside the chosen part begins like a boundary line
    // and goes on ("--b and more"), a server that takes it for a boundary
    // (a prefix is enough for some) makes up a part after it that GMime
    // does not see, and that part's header tells.
    const int last = guess < 0 ? int(entries.size()) - 1 : qMin(guess + 1, int(entries.size()) - 1);
    for (int i = 1; i <= last; ++i) {
        const Entry &e = entries[size_t(i)];
        // The body of a message that is no multipart has its header in the
        // message's .HEADER, asked for with the message.
        if (e.headerSection.isEmpty()) continue;
        p.sections.push_back(e.headerSection);
        p.expectedBytes += kHeaderEstimate;
    }
    if (guess >= 0) {
        p.tail = guess == int(entries.size()) - 1;
        p.content = entries[size_t(guess)].part->section;
        p.sections.push_back(p.content);
        p.expectedBytes += entries[size_t(guess)].part->size;
    }
    return p;
}

std::optional<MessageTexts> read(const BodyPart &structure, const QByteArray &header, const Sections &fetched,
                                 QByteArray *why)
{
    const auto fail = [&](const QByteArray &reason) -> std::optional<MessageTexts> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const Plan p = partsPlan(structure, header);
    if (p.whole()) return fail(p.why);
    std::vector<Entry> entries;
    collect(structure, QByteArray(), false, entries);

    // GMime's reading of every part header that came; the objects live as
    // long as their owners here.
    std::vector<GPtr<GMimeMessage>> messages;
    std::vector<GPtr<GMimeObject>> parts;
    LeanTree tree;
    for (const Entry &e : entries) {
        GMimeObject *obj = nullptr;
        if (e.headerSection.isEmpty() || e.headerSection.endsWith(".HEADER")) {
            const QByteArray *bytes = &header;
            if (!e.headerSection.isEmpty()) {
                auto it = fetched.find(e.headerSection);
                bytes = it == fetched.end() ? nullptr : &it->second;
            }
            if (!bytes) continue;
            if (!message::is_plain_header_block(*bytes)) return fail(e.headerSection + " is not a plain header block");
            messages.push_back(message::walk::parse_message(*bytes));
            obj = messages.back() ? g_mime_message_get_mime_part(messages.back().get()) : nullptr;
        } else {
            auto it = fetched.find(e.headerSection);
            if (it == fetched.end()) continue;
            if (!message::is_plain_header_block(it->second)) return fail(e.headerSection + " is not a plain header block");
            parts.push_back(message::walk::parse_part(it->second));
            obj = parts.back().get();
        }
        if (!obj) return fail(e.headerSection + " cannot be parsed");
        const QByteArray problem = disagreement(e, obj);
        if (!problem.isEmpty()) return fail(problem);
        tree.add(e.part, obj);
    }

    message::walk::BodyWalk<LeanTree> walk(tree);
    walk.run(&structure);
    if (walk.undecided()) return fail("the walk needs part headers that were not fetched");
    QByteArray body;
    if (walk.chosen()) {
        const BodyPart *chosen = *walk.chosen();
        if (chosen->section != p.content) return fail("the part headers choose part " + chosen->section);
        auto it = fetched.find(chosen->section);
        if (it == fetched.end()) return fail("the content of part " + chosen->section + " did not come");
        if (it->second.size() != chosen->size) return fail("part " + chosen->section + " is not of the size the structure gave");
        if (p.tail) {
            auto tail = fetched.find(kTail);
            if (tail == fetched.end() || !tail->second.endsWith('\n')) return fail("the message does not end in a line end");
        }
        if (declaresLongerBoundary(it->second, entries))
            return fail("part " + chosen->section + " declares a boundary that begins with one of the structure's");
        body = message::undo_transfer_encoding(it->second, tree.header(chosen, "Content-Transfer-Encoding"));
    }
    return message::texts_of(header, body);
}

} // namespace lean
