#pragma once
// The body selection of a message, one rule for both ways of reading it:
// the whole message parsed by GMime (message.cpp), and the parts fetched one
// by one after the server's BODYSTRUCTURE (leanread.cpp). Internal to
// mail/extract; the public entry points are message.h and leanread.h.
//
// The rule: depth first, each part before its children, the first part that
// is a leaf of type text/plain (by its own Content-Type header; without one,
// text/plain, or message/rfc822 below a multipart/digest; a value that does
// not hold exactly one "/" counts as text/plain) whose Content-Disposition
// does not contain "attachment" (as written: "Attachment" does not count).
#include "mail/extract/message.h"

// GLib headers use "signals" as a member name; Qt defines it as a keyword.
#undef signals
#include <gmime/gmime.h>

#include <QByteArray>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace message {
namespace walk {

struct GObjectDeleter {
    void operator()(void *p) const
    {
        if (p) g_object_unref(p);
    }
};
template<typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

void init_gmime();

// A raw header value of a GMime object, or nullptr.
const char *raw_header(GMimeObject *obj, const char *name);

// The content type as the walk sees it (see the file comment).
QByteArray content_type_of(const char *raw);

// A message parsed by GMime as the whole-message reading parses it.
GPtr<GMimeMessage> parse_message(const QByteArray &raw);
// One MIME part (its header block and whatever follows) parsed by GMime.
GPtr<GMimeObject> parse_part(const QByteArray &raw);

// What GMime made of a part.
enum class Shape { Multipart, Message, Leaf, Other };
Shape shape_of(GMimeObject *obj);

// The walk over a tree of parts. Tree provides, for its Node type:
//   const char *header(Node, const char *name)  raw header value or nullptr
//   Shape shape(Node)
//   bool known(Node)                  false: the part cannot be read (the walk stops, undecided)
//   int count(Node), Node child(Node, int)      the parts of a multipart
//   std::optional<Node> inner(Node)             the body of an enclosed message
template<class Tree>
class BodyWalk {
public:
    using Node = typename Tree::Node;
    explicit BodyWalk(const Tree &t) : m_t(t) {}

    // Throws MessageError past kMaxDepth / kMaxParts, as the reading does.
    void run(Node top) { visit(top, false, 0); }
    // The chosen leaf; nothing when no part qualifies or the walk stopped.
    const std::optional<Node> &chosen() const { return m_chosen; }
    // The walk met a part it could not read before deciding.
    bool undecided() const { return m_undecided; }

private:
    void visit(Node n, bool parentIsDigest, int depth)
    {
        if (m_chosen || m_undecided) return;
        if (depth > kMaxDepth)
            throw MessageError("message parts nested deeper than " + std::to_string(kMaxDepth) + " levels");
        if (++m_parts > kMaxParts) throw MessageError("message has more than " + std::to_string(kMaxParts) + " parts");
        if (!m_t.known(n)) {
            m_undecided = true;
            return;
        }
        const char *ctRaw = m_t.header(n, "Content-Type");
        const QByteArray type = ctRaw ? content_type_of(ctRaw)
                                      : QByteArray(parentIsDigest ? "message/rfc822" : "text/plain");
        switch (m_t.shape(n)) {
        case Shape::Multipart: {
            const bool digest = type == "multipart/digest";
            const int count = m_t.count(n);
            for (int i = 0; i < count && !m_chosen && !m_undecided; ++i) visit(m_t.child(n, i), digest, depth + 1);
            break;
        }
        case Shape::Message:
            if (const std::optional<Node> inner = m_t.inner(n)) visit(*inner, false, depth + 1);
            break;
        case Shape::Leaf:
            if (type == "text/plain") {
                const char *disp = m_t.header(n, "Content-Disposition");
                if (!disp || !std::strstr(disp, "attachment")) m_chosen = n;
            }
            break;
        case Shape::Other:
            break;
        }
    }

    const Tree &m_t;
    int m_parts = 0;
    bool m_undecided = false;
    std::optional<Node> m_chosen;
};

} // namespace walk
} // namespace message
