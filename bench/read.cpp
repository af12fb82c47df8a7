// read: the message reader alone (no matching, no marking) over one label,
// once per size from which lean reading starts, to find where it pays: wall
// time, bytes over the link and how many messages went lean.
#include "bench/bench.h"

#include "mail/extract/messagereader.h"
#include "mail/imap/imapclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>

#include <cstdio>
#include <map>

namespace bench {

// Parses the arguments, then runs one full round per threshold in belows: connect, log in, select
// the label, list its UIDs, fetch their sizes and drain a MessageReader over them. Rounds share
// nothing but the options, so their printed lines can be compared. Bad arguments return 2, an
// exception in a round returns 1, and a finished run returns 0.
int runRead(const QStringList &args)
{
    QString host, user, passwordFile, cafile, label = QStringLiteral("INBOX");
    QList<qint64> belows;
    bool compress = false;
    int window = 512;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Advances the loop's own i, so the value is not parsed again as an option. An option that
        // comes last gets an empty string, which toInt() turns into 0.
        const auto value = [&]() { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--host")) host = value();
        else if (a == QLatin1String("--user")) user = value();
        else if (a == QLatin1String("--password-file")) passwordFile = value();
        else if (a == QLatin1String("--cafile")) cafile = value();
        else if (a == QLatin1String("--compress")) compress = true;
        else if (a == QLatin1String("--window")) window = value().toInt();
        else if (a == QLatin1String("--whole-below")) {
            // "0,65536" gives two rounds. An entry that is not a number becomes 0, which still
            // counts as lean reading on, because only negative values turn it off.
            for (const QString &b : value().split(QLatin1Char(','))) belows << b.toLongLong();
        } else label = a;
    }
    QFile pf(passwordFile);
    if (host.isEmpty() || user.isEmpty() || !pf.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "read: --host, --user and a readable --password-file are needed\n");
        return 2;
    }
    const QString password = QString::fromUtf8(pf.readAll()).trimmed();
    // Must come before the first client connects: the default configuration only reaches sockets
    // created after it is set.
    if (!cafile.isEmpty()) {
        auto c = QSslConfiguration::defaultConfiguration();
        c.addCaCertificates(cafile);
        QSslConfiguration::setDefaultConfiguration(c);
    }
    if (belows.isEmpty()) belows << -1;  // -1: lean reading off
    for (const qint64 below : belows) {
        try {
            imap::Client c;
            netstate::Snapshot snap;
            snap.timeoutMs = 60000;
            c.setLimits({window + 4, 16ll << 20});
            c.open(host, snap);
            c.login(user, password);
            if (compress) c.compress();
            c.select(label);
            const std::vector<quint32> uids = c.uidSearchAll();
            const imap::Result sizes = c.wait(c.submit(imap::Client::fetchSizes(uids)));
            std::map<quint32, qint64> sizeOf;
            for (const imap::FetchData &d : sizes.fetched)
                if (auto n = d.item.number()) sizeOf[d.uid] = *n;
            std::vector<extract::MessageRef> refs;
            qint64 full = 0;
            for (quint32 uid : uids) {
                extract::MessageRef ref;
                ref.uid = uid;
                // A message whose size the server did not report goes to the reader as -1 but adds
                // 0 to full, as sizeOf[uid] then inserts a zero.
                ref.size = sizeOf.count(uid) ? sizeOf[uid] : -1;
                refs.push_back(ref);
                full += sizeOf[uid];
            }
            extract::MessageReader::Options o;
            o.window = window;
            o.lean = below >= 0;
            o.wholeBelow = below;
            // The counter runs for the whole connection, so this mark keeps login, search and the
            // size fetch out of the round's bytes; the timer starts after them too.
            const qint64 before = c.bytesReceived();
            QElapsedTimer t;
            t.start();
            int read = 0, lean = 0;
            std::map<QByteArray, int> whyWhole;
            {
                // The inner block destroys the reader before time and bytes are taken, so its
                // cleanup is counted and is over before logout.
                extract::MessageReader reader(c, refs, o, {});
                while (auto r = reader.next()) {
                    // Adds 1 only for results of kind Texts, whereas lean counts whatever the
                    // kind.
                    read += r->kind == extract::MessageReader::Read::Kind::Texts;
                    lean += r->lean;
                    if (!r->whyWhole.isEmpty()) ++whyWhole[r->whyWhole];
                }
            }
            const double secs = t.elapsed() / 1000.0;
            const qint64 bytes = c.bytesReceived() - before;
            // With 2,000,000 bytes read of 10,000,000 this prints 20.00 %; an empty label prints 0
            // instead of dividing by zero.
            std::printf("whole-below %8lld: %5d messages (%5d lean) in %6.2f s, %10lld bytes read of %10lld (%.2f %%)\n",
                        static_cast<long long>(below), read, lean, secs, static_cast<long long>(bytes),
                        static_cast<long long>(full), full ? 100.0 * double(bytes) / double(full) : 0.0);
            for (const auto &[why, n] : whyWhole) std::printf("    %5d read whole: %s\n", n, why.constData());
            std::fflush(stdout);
            c.logout();
        } catch (const std::exception &e) {
            // One failed round ends the run and later thresholds are not tried; lines of earlier
            // rounds are already flushed.
            std::fprintf(stderr, "read: %s\n", e.what());
            return 1;
        }
    }
    return 0;
}

} // namespace bench
