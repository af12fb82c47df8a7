// sorvadel-bench MODE ARGS...: measurements of the mail engine.
#include "bench/bench.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {
// To add a mode, declare its function in bench.h, define it in its own
// bench/<mode>.cpp and add a row here.
const bench::Mode kModes[] = {
    {"match", "match --kind email|zip|phone FILE [--print] [--runs N] [--no-pcre] [--no-python]", bench::runMatch},
    {"extract",
     "extract --host H --user U --password-file F --kind email|zip|phone --fields sftbcB LABEL... [--cafile CA] "
     "[--window N] [--group N] [--whole] [--compress always|remote|off] [--delete] [--stop-after N] [--resume] [--print]",
     bench::runExtract},
    {"read",
     "read --host H --user U --password-file F [--cafile CA] [--compress] [--window N] [--whole-below B,B...] LABEL",
     bench::runRead},
    {"parse", "parse DIR [--runs N] [--compare]", bench::runParse},
    {"journal", "journal [--messages N] [--batch N] [--values N] [--rate N] [--hold MS | --flush-every N] [--identities] [--no-reference] [--dir D]", bench::runJournal},
};

int usage()
{
    std::fprintf(stderr, "usage:\n");
    for (const auto &m : kModes)
        std::fprintf(stderr, "  sorvadel-bench %s\n", m.usage);
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    if (args.isEmpty())
        return usage();
    const QString mode = args.takeFirst();
    for (const auto &m : kModes)
        if (mode == QLatin1String(m.name))
            return m.run(args);
    std::fprintf(stderr, "unknown mode: %s\n", qPrintable(mode));
    return usage();
}
