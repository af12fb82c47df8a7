// parse: message reading alone, without a server: every message file of a
// folder (a Maildir's cur/ and new/, or any folder of .eml files) read into
// memory with CRLF line ends, as an IMAP server hands messages over, then
// through message::read_message, and through read_message_prefix where the
// message is a multipart (its whole bytes as the first bytes: the body's part
// ends inside them), N runs each; CPU time per message of the best run.
// With --compare it also reads every message both ways on their own (the
// streaming reader, GMime) and prints how many the streaming reader declined,
// why, and how many came out different (none should).
#include "bench/bench.h"

#include "mail/extract/message.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <map>
#include <string>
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

bool sameTexts(const MessageTexts &a, const MessageTexts &b)
{
    return a.subject == b.subject && a.from == b.from && a.to == b.to && a.cc == b.cc && a.bcc == b.bcc
        && a.body == b.body;
}

void compare(const std::vector<QByteArray> &messages, const std::vector<QByteArray> &multiparts)
{
    std::map<std::string, int> declined;
    int accepted = 0, differ = 0;
    for (const QByteArray &m : messages) {
        const char *why = "";
        const std::optional<MessageTexts> s = message::detail::read_message_streaming(m, &why);
        if (!s) {
            ++declined[why];
            continue;
        }
        ++accepted;
        try {
            if (!sameTexts(*s, message::detail::read_message_gmime(m))) ++differ;
        } catch (const MessageError &) {
            ++differ;
        }
    }
    int prefixDiffer = 0, prefixDeclined = 0;
    for (const QByteArray &m : multiparts) {
        const auto s = message::detail::read_message_prefix_streaming(m);
        if (!s) {
            ++prefixDeclined;
            continue;
        }
        const std::optional<MessageTexts> g = message::detail::read_message_prefix_gmime(m);
        if (bool(*s) != bool(g) || (g && !sameTexts(**s, *g))) ++prefixDiffer;
    }
    std::printf("streaming reader: %d taken on, %d different from GMime; prefix: %d declined, %d different\n",
                accepted, differ, prefixDeclined, prefixDiffer);
    for (const auto &d : declined) std::printf("  declined %6d  %s\n", d.second, d.first.c_str());
}

} // namespace

int runParse(const QStringList &args)
{
    QString dir;
    int runs = 3;
    bool compareWays = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--compare")) compareWays = true;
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
    if (compareWays) compare(all, multiparts);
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
