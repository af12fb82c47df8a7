// parse: message reading alone, without a server: every message file of a
// folder (a Maildir's cur/ and new/, or any folder of .eml files) read into
// memory with CRLF line ends, as an IMAP server hands messages over, then
// through message::read_message, and through read_message_prefix where the
// message is a multipart (its whole bytes as the first bytes: the body's part
// ends inside them), N runs each; CPU time per message of the best run.
#include "bench/bench.h"

#include "mail/extract/message.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace bench {

namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QByteArray withCrlf(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size() + in.size() / 40);
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r'))
            out += '\r';
        out += in[i];
    }
    return out;
}

// Kept apart (and not inlined) so that a profiler can count this loop alone:
// valgrind --tool=callgrind --toggle-collect='bench::parseLoop*'.
__attribute__((noinline)) qint64 parseLoop(const std::vector<QByteArray> &messages, bool prefix)
{
    qint64 sum = 0;
    for (const QByteArray &m : messages) {
        try {
            if (prefix) {
                if (const std::optional<MessageTexts> t = message::read_message_prefix(m)) sum += t->body.size();
            } else {
                sum += message::read_message(m).body.size();
            }
        } catch (const MessageError &) {
        }
    }
    return sum;
}

} // namespace

int runParse(const QStringList &args)
{
    QString dir;
    int runs = 3;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) runs = args[++i].toInt();
        else dir = args[i];
    }
    if (dir.isEmpty()) {
        std::fprintf(stderr, "parse: a folder of messages is needed\n");
        return 2;
    }
    QStringList folders{dir};
    for (const char *sub : {"cur", "new"})
        if (QDir(dir + QLatin1Char('/') + QLatin1String(sub)).exists()) folders << dir + QLatin1Char('/') + QLatin1String(sub);
    std::vector<QByteArray> all, multiparts;
    qint64 bytes = 0;
    for (const QString &f : folders) {
        QDir d(f);
        for (const QString &name : d.entryList(QDir::Files, QDir::Name)) {
            QFile file(d.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QByteArray m = withCrlf(file.readAll());
            bytes += m.size();
            all.push_back(m);
            const int end = m.indexOf("\r\n\r\n");
            if (m.left(end < 0 ? m.size() : end).toLower().contains("content-type: multipart/")) multiparts.push_back(m);
        }
    }
    if (all.empty()) {
        std::fprintf(stderr, "parse: no messages in %s\n", qPrintable(dir));
        return 2;
    }
    std::printf("%zu messages, %.1f MB; %zu multipart\n", all.size(), double(bytes) / 1e6, multiparts.size());
    for (const bool prefix : {false, true}) {
        const std::vector<QByteArray> &set = prefix ? multiparts : all;
        if (set.empty()) continue;
        double best = 1e9;
        qint64 check = 0;
        for (int r = 0; r < std::max(runs, 1); ++r) {
            const double t0 = cpuSeconds();
            check = parseLoop(set, prefix);
            best = std::min(best, cpuSeconds() - t0);
        }
        std::printf("%-20s %8.2f us/message  (%zu messages, best of %d: %.3f s CPU; %lld body units)\n",
                    prefix ? "read_message_prefix" : "read_message", best * 1e6 / double(set.size()), set.size(),
                    std::max(runs, 1), best, static_cast<long long>(check));
    }
    return 0;
}

} // namespace bench
