#pragma once
// Diagnostics: plain lines on standard output, one-line error reports on
// standard error that name the operation and the reason.
#include <QString>
#include <exception>

namespace diag {
// "error: <operation>: <reason>" on standard error.
void error(const char *operation, const QString &reason);
void error(const char *operation, const std::exception &e);
// One line on standard output (UTF-8), flushed at once.
void out(const QString &line);
} // namespace diag
