#pragma once
// Case-insensitive substring search, fast enough to run over a million table
// rows at every keystroke of a filter box.
//
// A text contains the needle when some stretch of it equals the needle under
// simple case folding, as QString::contains(needle, Qt::CaseInsensitive)
// decides; the answers are the same. The search looks for the needle's first
// character in every case form at once, together with its last character
// the needle's length further on (several places a step where the processor
// allows), and compares the rest only where both are found.
#include <QString>
#include <QStringView>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textsearch {

class Needle {
public:
    Needle() = default;
    explicit Needle(const QString &text);

    bool isEmpty() const { return m_folded.isEmpty(); }
    // The needle case-folded.
    const QString &folded() const { return m_folded; }

    // Whether the text holds the needle; every text holds the empty needle.
    bool foundIn(QStringView text) const;

    // For a pass over many texts lying one after another in memory (their
    // bounds the caller's), a needle without a surrogate (plain()): the
    // first place in [from, to) where the needle may stand (a form of its
    // first character there and of its last one its length further on,
    // before `to`), `to` when none; and whether it stands at such a place,
    // not reaching past `end`.
    bool plain() const { return m_plain && !isEmpty(); }
    const char16_t *nextCandidate(const char16_t *from, const char16_t *to) const;
    bool standsAt(const char16_t *at, const char16_t *end) const;

    // Whether every text that holds this needle also holds other: this
    // needle, folded, contains other's.
    bool implies(const Needle &other) const { return m_folded.contains(other.m_folded); }

private:
    QString m_folded;
    // The UTF-16 units that fold to the needle's first and to its last one;
    // a needle with a surrogate, or a character with more forms, is searched
    // the plain way.
    struct Forms {
        ushort units[8] = {};
        int count = 0;
    };
    Forms m_first;
    Forms m_last;
#if defined(__SSE2__)
    // The forms eight times over, for comparing eight places at once.
    __m128i m_firstVec[8];
    __m128i m_lastVec[8];
#endif
    bool m_plain = true; // no surrogate in the needle: unit-by-unit folding
};

} // namespace textsearch
