/*
 * Writes lines as UTF-8 to the C streams and flushes after each; set_out_target() steers out()
 * alone, error() goes to stderr whatever the target.
 */
#include "utils/diag.h"

#include <atomic>
#include <cstdio>

namespace diag {

namespace {
std::atomic<OutTarget> g_outTarget{OutTarget::Stdout};  // workers write too
} // namespace

void set_out_target(OutTarget target)
{
    g_outTarget = target;
}

void error(const char *operation, const QString &reason)
{
    std::fprintf(stderr, "error: %s: %s\n", operation, reason.toUtf8().constData());
    std::fflush(stderr);
}

void error(const char *operation, const std::exception &e)
{
    error(operation, QString::fromUtf8(e.what()));
}

void out(const QString &line)
{
    // Read once, so that a change from another thread cannot fall between the test for None and
    // the choice of stream.
    const OutTarget target = g_outTarget;
    if (target == OutTarget::None) return;
    std::FILE *to = target == OutTarget::Stderr ? stderr : stdout;
    std::fprintf(to, "%s\n", line.toUtf8().constData());
    std::fflush(to);
}

} // namespace diag
