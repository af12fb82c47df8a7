/*
 * Folds a needle once, then finds it in UTF-16 text without folding the text as a whole. The
 * constructor gathers the units that fold to the needle's first and last character, and the
 * searches compare raw text with those forms, folding only the units of a place where both ends
 * fit. foundIn() searches one text by itself; nextCandidate() and standsAt() split the same work
 * for a caller that runs over many texts and knows where each ends. Both need a needle for which
 * plain() holds, as the forms are not complete otherwise.
 */
#include "utils/textsearch.h"

#include <algorithm>
#include <vector>

namespace textsearch {

namespace {

inline uint fold(ushort u)
{
    // ASCII is folded without a table lookup: 'A' (65) becomes 'a' (97).
    if (u < 0x80) return (u >= 'A' && u <= 'Z') ? u + 32u : u;
    return QChar::toCaseFolded(uint(u));
}

// Every UTF-16 unit that folding changes, as (folded, unit), sorted: the
// other case forms of a folded character. Made once.
const std::vector<std::pair<ushort, ushort>> &unfoldings()
{
    static const std::vector<std::pair<ushort, ushort>> table = [] {
        std::vector<std::pair<ushort, ushort>> t;
        for (uint u = 0; u <= 0xFFFF; ++u) {
            // A lone surrogate is half a character and has no folding of its own.
            if (QChar::isSurrogate(u)) continue;
            const uint f = QChar::toCaseFolded(u);
            if (f != u && f <= 0xFFFF) t.emplace_back(ushort(f), ushort(u));
        }
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

} // namespace

Needle::Needle(const QString &text) : m_folded(text.toCaseFolded())
{
    if (m_folded.isEmpty()) return;
    for (const QChar c : m_folded)
        if (c.isSurrogate()) m_plain = false;
    // The forms stay empty here, so foundIn() must turn to QString's search before it uses them.
    if (!m_plain) return;
    // Every form of the first and of the last character: "k" is also "K"
    // and the Kelvin sign, "σ" also "Σ" and "ς".
    const auto formsOf = [this](ushort folded, Forms &forms) {
        forms.units[forms.count++] = folded;
        const auto &table = unfoldings();
        // Paired with 0, the folded unit sorts before its entries, so this lands on the first of
        // them.
        auto it = std::lower_bound(table.begin(), table.end(), std::pair<ushort, ushort>(folded, 0));
        for (; it != table.end() && it->first == folded; ++it) {
            // With the folded unit itself taking one slot, seven other forms fit; one more makes
            // the whole needle not plain, since a partial list would miss matches.
            if (forms.count == int(sizeof forms.units / sizeof *forms.units)) {
                m_plain = false;
                return;
            }
            forms.units[forms.count++] = it->second;
        }
    };
    formsOf(m_folded.front().unicode(), m_first);
    formsOf(m_folded.back().unicode(), m_last);
#if defined(__SSE2__)
    for (int k = 0; k < m_first.count; ++k) m_firstVec[k] = _mm_set1_epi16(short(m_first.units[k]));
    for (int k = 0; k < m_last.count; ++k) m_lastVec[k] = _mm_set1_epi16(short(m_last.units[k]));
#endif
}

bool Needle::foundIn(QStringView text) const
{
    const qsizetype n = m_folded.size();
    if (n == 0) return true;
    if (text.size() < n) return false;
    if (!m_plain) return text.contains(QStringView(m_folded), Qt::CaseInsensitive);

    const ushort *h = reinterpret_cast<const ushort *>(text.utf16());
    const ushort *needle = m_folded.utf16();
    const qsizetype last = text.size() - n; // the last place the needle can start
    // The needle holds no surrogate, so no match spans one and folding unit
    // by unit is folding by character.
    const auto middleMatches = [&](qsizetype at) {
        // Both ends were matched through their forms already, so a needle of one or two units has
        // nothing left to compare.
        for (qsizetype j = 1; j < n - 1; ++j)
            if (fold(h[at + j]) != needle[j]) return false;
        return true;
    };
    const auto isForm = [](const Forms &forms, ushort u) {
        for (int k = 0; k < forms.count; ++k)
            if (u == forms.units[k]) return true;
        return false;
    };
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i *first = m_firstVec;
    const __m128i *final = m_lastVec;
    // All eight starts must be at or before `last`, which also keeps the load of the tails inside
    // the text. With 20 units and a needle of 3, `last` is 17: the steps at 0 and 8 run, and
    // places 16 and 17 are left to the loop below.
    for (; i + 8 <= last + 1; i += 8) {
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i));
        const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i + n - 1));
        __m128i atHead = _mm_cmpeq_epi16(heads, first[0]);
        for (int k = 1; k < m_first.count; ++k) atHead = _mm_or_si128(atHead, _mm_cmpeq_epi16(heads, first[k]));
        __m128i atTail = _mm_cmpeq_epi16(tails, final[0]);
        for (int k = 1; k < m_last.count; ++k) atTail = _mm_or_si128(atTail, _mm_cmpeq_epi16(tails, final[k]));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(atHead, atTail))); // two bits a place
        while (mask) {
            const int bit = __builtin_ctz(mask);
            // A match at place 3 sets bits 6 and 7: the lowest is 6, half of it is 3, and both
            // bits are then cleared.
            if (middleMatches(i + bit / 2)) return true;
            mask &= ~(3u << bit);
        }
    }
#endif
    for (; i <= last; ++i)
        if (isForm(m_first, h[i]) && isForm(m_last, h[i + n - 1]) && middleMatches(i)) return true;
    return false;
}

const char16_t *Needle::nextCandidate(const char16_t *from, const char16_t *to) const
{
    const qsizetype n = m_folded.size();
    // Checked first, as `to - n` would otherwise lie before `from`.
    if (to - from < n) return to;
    const auto isForm = [](const Forms &forms, char16_t u) {
        for (int k = 0; k < forms.count; ++k)
            if (u == forms.units[k]) return true;
        return false;
    };
    const char16_t *last = to - n; // the last place the needle can start
    const char16_t *p = from;
#if defined(__SSE2__)
    for (; last - p >= 7; p += 8) {
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i at = _mm_cmpeq_epi16(heads, m_firstVec[0]);
        for (int k = 1; k < m_first.count; ++k) at = _mm_or_si128(at, _mm_cmpeq_epi16(heads, m_firstVec[k]));
        // For a single unit the head is also the tail, so one comparison settles it.
        if (n > 1) {
            const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 1));
            __m128i atTail = _mm_cmpeq_epi16(tails, m_lastVec[0]);
            for (int k = 1; k < m_last.count; ++k) atTail = _mm_or_si128(atTail, _mm_cmpeq_epi16(tails, m_lastVec[k]));
            at = _mm_and_si128(at, atTail);
        }
        // The lowest set bit is the earliest place, so a caller that resumes one past a hit skips
        // no candidate.
        if (const unsigned mask = unsigned(_mm_movemask_epi8(at))) return p + __builtin_ctz(mask) / 2;
    }
#endif
    for (; p <= last; ++p)
        if (isForm(m_first, *p) && isForm(m_last, p[n - 1])) return p;
    return to;
}

// The first unit is not compared, so `at` must come from nextCandidate(). A candidate may run over
// the end of one text into the next; the length check against `end` turns it down.
bool Needle::standsAt(const char16_t *at, const char16_t *end) const
{
    const qsizetype n = m_folded.size();
    if (end - at < n) return false;
    const ushort *needle = m_folded.utf16();
    for (qsizetype j = 1; j < n; ++j)
        if (fold(at[j]) != needle[j]) return false;
    return true;
}

} // namespace textsearch
