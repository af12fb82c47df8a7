#pragma once
// Diagnostics: plain lines on standard output (or where set_out_target
// sends them), one-line error reports on standard error that name the
// operation and the reason.
#include <QString>
#include <exception>

namespace diag {
// "error: <operation>: <reason>" on standard error.
void error(const char *operation, const QString &reason);
void error(const char *operation, const std::exception &e);
// One line on standard output (UTF-8), flushed at once.
void out(const QString &line);

// Where out() lines go: standard output (the default), standard error (for
// a program whose standard output carries its results), or nowhere.
enum class OutTarget { Stdout, Stderr, None };
void set_out_target(OutTarget target);
} // namespace diag
