#include "utils/diag.h"

#include <cstdio>

namespace diag {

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
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace diag
