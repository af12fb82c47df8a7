#pragma once
// Hand-written matchers for the three data-kind patterns. Each gives exactly
// the values that a backtracking engine's leftmost-first find-all gives for
// its pattern (Unicode \d, the 29 white-space characters of \s, \b over
// letters, numeric characters and "_"), in time linear in the text length.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace matchers {

enum class DataKind { Email, Zip, Phone };

// The kind whose pattern text this is (one of the three constants of
// mail/patterns.h, compared exactly); nothing for any other text.
std::optional<DataKind> kind_for_pattern(const QString &regexText);

// Short name for messages and the benchmark: "email", "zip", "phone".
const char *kind_name(DataKind kind);

// All matches, left to right, non-overlapping, as [begin, end) code-point
// offsets into `text`.
using Span = std::pair<std::size_t, std::size_t>;
std::vector<Span> find_spans(DataKind kind, const std::u32string &text);

// The text as code points; a lone surrogate stays one code point of its own
// value, as in Python's str.
std::u32string to_code_points(const QString &text);
QString from_code_points(const char32_t *begin, std::size_t length);

// The values of all matches, in order (repeats kept).
QStringList find_all(DataKind kind, const QString &text);

} // namespace matchers
