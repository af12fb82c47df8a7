#pragma once
// A slow backtracking reference for the three data-kind patterns: a tiny
// regex engine over code points (classes, greedy and lazy repeats,
// alternation, \b, (?!\A)) that tries alternatives in the order a
// backtracking engine does, and a find-all over it. The hand-written
// matchers must give the same spans on every text. Test-only code: it takes
// time exponential in the worst case and is only fed short texts.
#include "mail/extract/matchers.h"
#include "mail/extract/unicode_tables.h"

#include <functional>
#include <memory>

namespace matchref {

struct Node {
    enum class Kind { Class, Repeat, Seq, Alt, WordBoundary, NotAtStart };
    Kind kind = Kind::Seq;
    std::function<bool(char32_t)> cls;     // Class
    std::vector<std::shared_ptr<Node>> kids; // Seq, Alt; Repeat: one
    int min = 0, max = 0;                  // Repeat; max < 0: no limit
    bool greedy = true;                    // Repeat
};
using P = std::shared_ptr<Node>;

inline P cls(std::function<bool(char32_t)> f)
{
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::Class;
    n->cls = std::move(f);
    return n;
}
inline P ch(char32_t c)
{
    return cls([c](char32_t x) { return x == c; });
}
inline P rep(P kid, int min, int max, bool greedy = true)
{
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::Repeat;
    n->kids = {std::move(kid)};
    n->min = min;
    n->max = max;
    n->greedy = greedy;
    return n;
}
inline P seq(std::vector<P> kids)
{
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::Seq;
    n->kids = std::move(kids);
    return n;
}
inline P alt(std::vector<P> kids)
{
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::Alt;
    n->kids = std::move(kids);
    return n;
}
inline P special(Node::Kind k)
{
    auto n = std::make_shared<Node>();
    n->kind = k;
    return n;
}

class Engine {
public:
    explicit Engine(const std::u32string &t) : m_t(t) {}

    // Continuation-passing backtracking: k is called with each position the
    // node can end at, in preference order, until it accepts.
    using K = std::function<bool(std::size_t)>;
    bool m(const Node &n, std::size_t i, const K &k) const
    {
        switch (n.kind) {
        case Node::Kind::Class:
            return i < m_t.size() && n.cls(m_t[i]) && k(i + 1);
        case Node::Kind::Seq:
            return seqFrom(n, 0, i, k);
        case Node::Kind::Alt:
            for (const P &kid : n.kids)
                if (m(*kid, i, k)) return true;
            return false;
        case Node::Kind::Repeat:
            return repeat(n, 0, i, k);
        case Node::Kind::WordBoundary: {
            const bool before = i > 0 && unicode_tables::isWordChar(m_t[i - 1]);
            const bool after = i < m_t.size() && unicode_tables::isWordChar(m_t[i]);
            return before != after && k(i);
        }
        case Node::Kind::NotAtStart:
            return i != 0 && k(i);
        }
        return false;
    }

private:
    bool seqFrom(const Node &n, std::size_t idx, std::size_t i, const K &k) const
    {
        if (idx == n.kids.size()) return k(i);
        return m(*n.kids[idx], i, [&](std::size_t j) { return seqFrom(n, idx + 1, j, k); });
    }
    bool repeat(const Node &n, int count, std::size_t i, const K &k) const
    {
        const bool more = n.max < 0 || count < n.max;
        auto again = [&](std::size_t j) { return j != i && repeat(n, count + 1, j, k); };
        if (count < n.min) return m(*n.kids[0], i, again);
        if (n.greedy) return (more && m(*n.kids[0], i, again)) || k(i);
        return k(i) || (more && m(*n.kids[0], i, again));
    }
    const std::u32string &m_t;
};

inline const P &pattern(matchers::DataKind kind)
{
    using unicode_tables::isDecimalDigit;
    using unicode_tables::isRegexSpace;
    // [A-Za-z0-9.\-+_]+@[A-Za-z0-9.\-+_]+\.[A-Za-z]+
    static const P email = [] {
        auto addr = [] {
            return cls([](char32_t c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                    || c == '-' || c == '+' || c == '_';
            });
        };
        auto letter = cls([](char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
        return seq({rep(addr(), 1, -1), ch('@'), rep(addr(), 1, -1), ch('.'), rep(letter, 1, -1)});
    }();
    // (?!\A)\b\d{5}(?:-\d{4})?\b
    static const P zip = [] {
        auto d = cls(isDecimalDigit);
        return seq({special(Node::Kind::NotAtStart), special(Node::Kind::WordBoundary), rep(d, 5, 5),
                    rep(seq({ch('-'), rep(d, 4, 4)}), 0, 1), special(Node::Kind::WordBoundary)});
    }();
    // \d{3}[-.\s]??\d{3}[-.\s]??\d{4} | \(\d{3}\)\s*\d{3}[-.\s]??\d{4} | \d{3}[-.\s]??\d{4}
    static const P phone = [] {
        auto d = [](int n) { return rep(cls(isDecimalDigit), n, n); };
        auto sep = [] {
            return rep(cls([](char32_t c) { return c == '-' || c == '.' || isRegexSpace(c); }), 0, 1, false);
        };
        return alt({seq({d(3), sep(), d(3), sep(), d(4)}),
                    seq({ch('('), d(3), ch(')'), rep(cls(isRegexSpace), 0, -1), d(3), sep(), d(4)}),
                    seq({d(3), sep(), d(4)})});
    }();
    switch (kind) {
    case matchers::DataKind::Email:
        return email;
    case matchers::DataKind::Zip:
        return zip;
    case matchers::DataKind::Phone:
        break;
    }
    return phone;
}

// Leftmost-first find-all: the first start with a match, the end the
// backtracking order reaches first, the search resumed at that end.
inline std::vector<matchers::Span> find_spans(matchers::DataKind kind, const std::u32string &text)
{
    std::vector<matchers::Span> out;
    const Engine e(text);
    const Node &p = *pattern(kind);
    std::size_t pos = 0;
    while (pos <= text.size()) {
        bool found = false;
        for (std::size_t s = pos; s <= text.size() && !found; ++s) {
            std::size_t end = 0;
            if (e.m(p, s, [&](std::size_t j) { end = j; return true; })) {
                out.emplace_back(s, end);
                pos = end > s ? end : s + 1;
                found = true;
            }
        }
        if (!found) break;
    }
    return out;
}

} // namespace matchref
