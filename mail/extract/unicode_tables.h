#pragma once
// Character classes of the data-kind matchers, as Python's `re` defines them
// for str patterns. The range tables are generated (tools/gen-unicode-tables.py)
// so that they follow one fixed Unicode version, not the toolkit's.
#include <cstddef>

namespace unicode_tables {

struct CodeRange {
    char32_t first;
    char32_t last;
};

extern const CodeRange kDecimalDigits[];
extern const std::size_t kDecimalDigitsCount;
extern const CodeRange kWordChars[];
extern const std::size_t kWordCharsCount;

inline bool inRanges(const CodeRange *r, std::size_t n, char32_t c)
{
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (c < r[mid].first)
            hi = mid;
        else if (c > r[mid].last)
            lo = mid + 1;
        else
            return true;
    }
    return false;
}

// \d: general category Nd.
inline bool isDecimalDigit(char32_t c)
{
    if (c < 0x80)
        return c >= '0' && c <= '9';
    return inRanges(kDecimalDigits, kDecimalDigitsCount, c);
}

// Word character of \b: letters, characters with a numeric value, "_".
inline bool isWordChar(char32_t c)
{
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return inRanges(kWordChars, kWordCharsCount, c);
}

// \s: exactly these 29 characters.
inline bool isRegexSpace(char32_t c)
{
    if (c < 0x80)
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    if (c < 0x1680)
        return c == 0x85 || c == 0xA0;
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

} // namespace unicode_tables
