#include "utils/textsearch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textsearch {

Needle::Needle(const QString &text) : m_folded(text.toCaseFolded())
{
    if (m_folded.isEmpty()) return;
    for (const QChar c : m_folded)
        if (c.isSurrogate()) m_plain = false;
    if (!m_plain) return;
    // Every form of the first character: "k" is also "K" and the Kelvin
    // sign, "σ" also "Σ" and "ς".
    const uint first = m_folded.at(0).unicode();
    for (uint u = 0; u <= 0xFFFF; ++u) {
        if (QChar::isSurrogate(u) || QChar::toCaseFolded(u) != first) continue;
        if (m_firstCount == int(sizeof m_first / sizeof *m_first)) {
            m_plain = false;
            return;
        }
        m_first[m_firstCount++] = ushort(u);
    }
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
    const auto restMatches = [&](qsizetype at) {
        for (qsizetype j = 1; j < n; ++j)
            if (QChar::toCaseFolded(uint(h[at + j])) != needle[j]) return false;
        return true;
    };
    qsizetype i = 0;
#if defined(__SSE2__)
    __m128i forms[8];
    for (int k = 0; k < m_firstCount; ++k) forms[k] = _mm_set1_epi16(short(m_first[k]));
    for (; i + 8 <= last + 1; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i));
        __m128i hit = _mm_cmpeq_epi16(units, forms[0]);
        for (int k = 1; k < m_firstCount; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi16(units, forms[k]));
        unsigned mask = unsigned(_mm_movemask_epi8(hit)); // two bits a unit
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (restMatches(i + bit / 2)) return true;
            mask &= ~(3u << bit);
        }
    }
#endif
    for (; i <= last; ++i) {
        const ushort u = h[i];
        for (int k = 0; k < m_firstCount; ++k) {
            if (u == m_first[k]) {
                if (restMatches(i)) return true;
                break;
            }
        }
    }
    return false;
}

} // namespace textsearch
