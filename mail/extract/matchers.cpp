#include "mail/extract/matchers.h"

#include "mail/extract/patterns.h"
#include "mail/extract/unicode_tables.h"

using unicode_tables::isDecimalDigit;
using unicode_tables::isRegexSpace;
using unicode_tables::isWordChar;

namespace matchers {

std::optional<DataKind> kind_for_pattern(const QString &regexText)
{
    if (regexText == default_email_regex)
        return DataKind::Email;
    if (regexText == default_zipcode_regex)
        return DataKind::Zip;
    if (regexText == default_phone_regex)
        return DataKind::Phone;
    return std::nullopt;
}

const char *kind_name(DataKind kind)
{
    switch (kind) {
    case DataKind::Email:
        return "email";
    case DataKind::Zip:
        return "zip";
    case DataKind::Phone:
        return "phone";
    }
    return "?";
}

namespace {

// [A-Za-z0-9.\-+_]
inline bool isEmailChar(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
        || c == '+' || c == '_';
}

inline bool isAsciiLetter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// [-.\s]
inline bool isSeparator(char32_t c)
{
    return c == '-' || c == '.' || isRegexSpace(c);
}

// E-mail: L+ "@" L+ "." A+ with L the address class and A the letters.
// Since "@" is outside L, a local part can only end right before an "@" and
// must reach back over the whole L-run there (or up to where the search
// resumes). The domain run is greedy, so it ends at the last "." of the run
// after "@" that has a letter after it and at least one character before it;
// the ending is the letter run from there. Each region between two "@" is
// scanned a bounded number of times, so the whole find-all is linear.
template<typename Ch>
std::vector<Span> findEmail(const Ch *t, const std::size_t n)
{
    std::vector<Span> out;
    std::size_t pos = 0; // where the search resumes
    for (std::size_t at = 0; at < n; ++at) {
        if (t[at] != U'@')
            continue;
        if (at == pos || at < pos + 1 || !isEmailChar(t[at - 1]))
            continue;
        std::size_t start = at - 1;
        while (start > pos && isEmailChar(t[start - 1]))
            --start;
        // Domain run after "@".
        std::size_t runEnd = at + 1;
        while (runEnd < n && isEmailChar(t[runEnd]))
            ++runEnd;
        // Last "." at p with at+2 <= p and a letter at p+1 inside the run.
        std::size_t end = 0;
        for (std::size_t p = runEnd; p-- > at + 2;) {
            if (t[p] == U'.' && p + 1 < runEnd && isAsciiLetter(t[p + 1])) {
                end = p + 1;
                while (end < n && isAsciiLetter(t[end]))
                    ++end;
                break;
            }
        }
        if (end == 0) {
            at = runEnd > at ? runEnd - 1 : at; // nothing in this run can be "@"
            continue;
        }
        out.emplace_back(start, end);
        pos = end;
        at = end - 1;
    }
    return out;
}

template<typename Ch>
inline bool digitsAt(const Ch *t, std::size_t n, std::size_t p, std::size_t count)
{
    if (p + count > n)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!isDecimalDigit(t[p + i]))
            return false;
    return true;
}

// \b at p: exactly one of the neighbours is a word character.
template<typename Ch>
inline bool boundaryAt(const Ch *t, std::size_t n, std::size_t p)
{
    const bool before = p > 0 && isWordChar(t[p - 1]);
    const bool after = p < n && isWordChar(t[p]);
    return before != after;
}

// The leftmost matches that do not overlap, as a regular expression search
// finds them: from each start s below `last`, `matchAt(s)` gives the end of
// the match there or 0, and the search goes on after a match or at s + 1.
template<typename MatchAt>
std::vector<Span> leftmostMatches(std::size_t s, std::size_t last, MatchAt matchAt)
{
    std::vector<Span> out;
    while (s < last) {
        const std::size_t end = matchAt(s);
        if (end) {
            out.emplace_back(s, end);
            s = end;
        } else {
            ++s;
        }
    }
    return out;
}

// Zip: (?!\A)\b\d{5}(?:-\d{4})?\b
template<typename Ch>
std::vector<Span> findZip(const Ch *t, const std::size_t n)
{
    // (?!\A): never at the very start; five digits need s + 5 <= n.
    return leftmostMatches(1, n >= 5 ? n - 4 : 0, [t, n](std::size_t s) -> std::size_t {
        if (!isDecimalDigit(t[s]) || isWordChar(t[s - 1]) || !digitsAt(t, n, s, 5))
            return 0;
        if (s + 5 < n && t[s + 5] == U'-' && digitsAt(t, n, s + 6, 4) && boundaryAt(t, n, s + 10))
            return s + 10;
        if (boundaryAt(t, n, s + 5))
            return s + 5;
        return 0;
    });
}

// \d{3}[-.\s]??\d{4} (or with \d{3}[-.\s]?? before it) from p; the lazy
// optional separator can only take the one route that the next character
// allows, since a separator is never a digit. Returns the end or 0.
template<typename Ch>
inline std::size_t digitsSepDigits(const Ch *t, std::size_t n, std::size_t p, std::size_t first, std::size_t second)
{
    if (!digitsAt(t, n, p, first))
        return 0;
    p += first;
    if (p < n && isSeparator(t[p]))
        ++p;
    if (!digitsAt(t, n, p, second))
        return 0;
    return p + second;
}

// Phone: (\d{3}S??\d{3}S??\d{4}|\(\d{3}\)\s*\d{3}S??\d{4}|\d{3}S??\d{4})
template<typename Ch>
std::vector<Span> findPhone(const Ch *t, const std::size_t n)
{
    return leftmostMatches(0, n, [t, n](std::size_t s) -> std::size_t {
        const char32_t c = t[s];
        if (isDecimalDigit(c)) {
            if (!digitsAt(t, n, s, 3))
                return 0;
            // (1) three digits, optional separator, then \d{3}S??\d{4}
            std::size_t p = s + 3;
            if (p < n && isSeparator(t[p]))
                ++p;
            if (const std::size_t end = digitsSepDigits(t, n, p, 3, 4))
                return end;
            // (3) three digits, optional separator, four digits
            return digitsSepDigits(t, n, s, 3, 4);
        }
        if (c == U'(') {
            // (2) "(" \d{3} ")" \s* then \d{3}S??\d{4}; \s* is greedy and
            // backing off would leave a space where a digit is needed.
            if (!digitsAt(t, n, s + 1, 3) || s + 4 >= n || t[s + 4] != U')')
                return 0;
            std::size_t p = s + 5;
            while (p < n && isRegexSpace(t[p]))
                ++p;
            return digitsSepDigits(t, n, p, 3, 4);
        }
        return 0;
    });
}

} // namespace

namespace {
template<typename Ch>
std::vector<Span> findSpans(DataKind kind, const Ch *text, std::size_t n)
{
    switch (kind) {
    case DataKind::Email:
        return findEmail(text, n);
    case DataKind::Zip:
        return findZip(text, n);
    case DataKind::Phone:
        return findPhone(text, n);
    }
    return {};
}

bool hasSurrogates(const char16_t *d, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if ((d[i] & 0xF800) == 0xD800)
            return true;
    return false;
}
} // namespace

std::vector<Span> find_spans(DataKind kind, const std::u32string &text)
{
    return findSpans(kind, text.data(), text.size());
}

std::u32string to_code_points(const QString &text)
{
    const int n = text.size();
    std::u32string out(static_cast<std::size_t>(n), U'\0');
    const char16_t *d = reinterpret_cast<const char16_t *>(text.constData());
    std::size_t o = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t u = d[i];
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(d[i + 1])) {
            out[o++] = QChar::surrogateToUcs4(u, d[i + 1]);
            ++i;
        } else {
            out[o++] = u;
        }
    }
    out.resize(o);
    return out;
}

QString from_code_points(const char32_t *begin, std::size_t length)
{
    QString out;
    out.reserve(static_cast<int>(length));
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t c = begin[i];
        if (QChar::requiresSurrogates(c)) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(static_cast<char16_t>(c)));
        }
    }
    return out;
}

QStringList find_all(DataKind kind, const QString &text)
{
    const auto *units = reinterpret_cast<const char16_t *>(text.constData());
    const auto n = static_cast<std::size_t>(text.size());
    if (!hasSurrogates(units, n)) {
        // Every UTF-16 unit is a code point of its own: match in place.
        QStringList values;
        for (const Span &sp : findSpans(kind, units, n))
            values.append(text.mid(static_cast<int>(sp.first), static_cast<int>(sp.second - sp.first)));
        return values;
    }
    const std::u32string cps = to_code_points(text);
    QStringList values;
    for (const Span &sp : find_spans(kind, cps))
        values.append(from_code_points(cps.data() + sp.first, sp.second - sp.first));
    return values;
}

} // namespace matchers
