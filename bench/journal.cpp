// journal: the run journal's cost at the rate of a scan, with batches shaped
// like those of the extract bench's mailbox (values, their messages' texts,
// figures and names as the run's FigureBook makes them), beside the same
// batches written the plain way (QSqlQuery, a row per value's figures and
// names rewritten each batch, SQLite's durable default), and the time to
// read a large journal back when a run is continued.
#include "bench/bench.h"
#include "mail/extract/contacts.h"
#include "mail/extract/journal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace bench {

namespace {

struct Figures {
    double totalMs = 0;  // wall time in the writer's calls
    double cpuMs = 0;    // CPU time of the process meanwhile (every thread)
    double maxMs = 0;
    int batches = 0;
};

double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

extract::RunIdentity identity()
{
    extract::RunIdentity id;
    id.account = QStringLiteral("bench@example.com");
    id.host = QStringLiteral("imap.example.com");
    id.labels = QStringList{QStringLiteral("INBOX")};
    id.fields = searchtext::fields_from_letters(QStringLiteral("sftbcB"));
    return id;
}

// The batches of a scan of `messages` messages, shaped like the extract
// bench's mailbox (bench/gen-maildir.py, 10,000 messages: 52,560 values in
// 9,807 messages with values; per batch of 200 about 1,250 new values and
// 1,800 values whose figures changed, with 500 names at the start and 9,000
// at the end, as the few addresses found in many messages gather the names
// of many senders): a message holds `perMessage` new values on average (1 to
// 2x-1) and re-sees as many earlier ones, a fifth of those among
// the first 50 values (a team's own addresses, written with any of 300
// names); other occurrences carry the value's usual name, some a variant,
// some none. Figures and names come from the run's FigureBook.
std::vector<extract::JournalBatch> batches(int messages, int perBatch, int perMessage, bool withIdentities,
                                           std::vector<std::vector<contacts::FigureBook::NameCount>> &finalNames)
{
    QRandomGenerator rng(1);
    contacts::FigureBook book;
    std::vector<extract::JournalBatch> out;
    int values = 0;
    qint64 sent = 1700000000000;
    for (int first = 0; first < messages; first += perBatch) {
        extract::JournalBatch b;
        const int last = std::min(messages, first + perBatch);
        b.scannedTo = quint32(last);
        b.scanned = last;
        for (int m = first; m < last; ++m) {
            sent += 60000 + rng.bounded(3600000);
            if (withIdentities) b.seen.push_back(QByteArray::number(1700000000000000000ll + m));
            if (rng.bounded(100) < 2) continue;  // a message without values
            FoundItem texts;
            texts.label = QStringLiteral("INBOX");
            texts.subject = QStringLiteral("Re: Quarterly report %1 and the").arg(m).left(30) + QStringLiteral("...");
            texts.from = QStringLiteral("Someone Else <someone%1@example.org>").arg(m % 300);
            texts.to = QStringLiteral("Team <team@example.com>, Other Person <other%1@example.net>").arg(m % 700);
            if (m % 3 == 0) texts.cc = QStringLiteral("Chef <chef@example.com>");
            texts.body = QStringLiteral("Hello all, please find the figures for week %1 below. ").arg(m).repeated(3).left(150)
                         + QStringLiteral("...");
            std::vector<int> seenHere;
            const int fresh = 1 + int(rng.bounded(2 * perMessage - 1));
            for (int v = 0; v < fresh; ++v) seenHere.push_back(values++);
            const int again = values > fresh ? int(rng.bounded(2 * perMessage + 1)) : 0;
            for (int v = 0; v < again; ++v) {
                const int earlier = values - fresh;
                const int i = rng.bounded(5) == 0 ? int(rng.bounded(std::min(50, earlier))) : int(rng.bounded(earlier));
                if (std::find(seenHere.begin(), seenHere.end(), i) == seenHere.end()) seenHere.push_back(i);
            }
            for (int i : seenHere) {
                QStringList names;
                const quint32 r = rng.bounded(10);
                if (i < 50 && r < 8) names << QStringLiteral("Sender %1").arg(rng.bounded(300));
                else if (r < 7) names << QStringLiteral("Person %1").arg(i);
                else if (r < 9) names << QStringLiteral("P. %1 (work)").arg(i % 97);
                book.seen(i, sent, names);
                if (i >= values - fresh) {
                    FoundItem f = texts;
                    f.data = QStringLiteral("person%1@example%2.com").arg(i).arg(i % 13);
                    f.figures = book.figures(i);
                    b.found.push_back(std::move(f));
                }
            }
        }
        for (int i : book.takeChanged(contacts::FigureBook::Journal))
            b.figures.push_back({i, book.counts(i), book.takeChangedNames(i)});
        out.push_back(std::move(b));
    }
    finalNames.clear();
    for (int i = 0; i < book.size(); ++i) finalNames.push_back(book.names(i));
    return out;
}

void note(Figures &f, double ms)
{
    f.totalMs += ms;
    f.maxMs = std::max(f.maxMs, ms);
    ++f.batches;
}

// Holds the scan's pace: batch `i` goes no sooner than it would at `rate`
// messages a second.
void pace(const QElapsedTimer &since, int i, int perBatch, int rate)
{
    if (rate <= 0) return;
    const qint64 due = qint64(i) * perBatch * 1000 / rate;
    const qint64 wait = due - since.elapsed();
    if (wait > 0) QThread::msleep(quint64(wait));
}

// The reference: the same rows written the plain way, with QSqlQuery in a
// file with SQLite's defaults (rollback journal, synchronous=FULL), one
// transaction a batch: a row per value found with its message's texts, and
// the changed values' figures and names rewritten.
Figures reference(const QString &file, const std::vector<extract::JournalBatch> &all, int perBatch, int rate)
{
    Figures f;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reference"));
        db.setDatabaseName(file);
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        q.exec(QStringLiteral("CREATE TABLE label (position INTEGER PRIMARY KEY, scanned_to INTEGER, scanned INTEGER)"));
        q.exec(QStringLiteral("INSERT INTO label VALUES (0, 0, 0)"));
        q.exec(QStringLiteral("CREATE TABLE seen (identity BLOB PRIMARY KEY) WITHOUT ROWID"));
        q.exec(QStringLiteral("CREATE TABLE found (seq INTEGER PRIMARY KEY AUTOINCREMENT, data TEXT, label TEXT, subject TEXT,"
                              " sender TEXT, recipient TEXT, cc TEXT, bcc TEXT, body TEXT)"));
        q.exec(QStringLiteral("CREATE TABLE figures (idx INTEGER PRIMARY KEY, messages INTEGER, first INTEGER, last INTEGER)"));
        q.exec(QStringLiteral("CREATE TABLE names (idx INTEGER, ord INTEGER, name TEXT, count INTEGER, PRIMARY KEY (idx, ord))"));
        std::vector<std::vector<contacts::FigureBook::NameCount>> allNames;  // by value
        QElapsedTimer since;
        since.start();
        for (size_t i = 0; i < all.size(); ++i) {
            const extract::JournalBatch &b = all[i];
            pace(since, int(i), perBatch, rate);
            QElapsedTimer t;
            t.start();
            const double cpu = cpuMs();
            db.transaction();
            q.prepare(QStringLiteral("UPDATE label SET scanned_to = ?, scanned = ? WHERE position = 0"));
            q.addBindValue(b.scannedTo);
            q.addBindValue(b.scanned);
            q.exec();
            q.prepare(QStringLiteral("INSERT OR IGNORE INTO seen VALUES (?)"));
            for (const QByteArray &s : b.seen) {
                q.addBindValue(s);
                q.exec();
            }
            q.prepare(QStringLiteral("INSERT INTO found (data, label, subject, sender, recipient, cc, bcc, body)"
                                     " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
            for (const FoundItem &r : b.found) {
                q.addBindValue(r.data);
                q.addBindValue(r.label);
                for (const std::optional<QString> *h : {&r.subject, &r.from, &r.to, &r.cc, &r.bcc})
                    q.addBindValue(h->value_or(QString()));
                q.addBindValue(r.body);
                q.exec();
            }
            for (const extract::JournalFigures &g : b.figures) {
                // This writer kept every name of a changed value anew.
                if (size_t(g.index) >= allNames.size()) allNames.resize(size_t(g.index) + 1);
                std::vector<contacts::FigureBook::NameCount> &names = allNames[size_t(g.index)];
                extract::mergeNames(names, g.names);
                q.prepare(QStringLiteral("INSERT OR REPLACE INTO figures VALUES (?, ?, ?, ?)"));
                q.addBindValue(g.index);
                q.addBindValue(g.figures.messages);
                q.addBindValue(g.figures.firstSeen.value_or(0));
                q.addBindValue(g.figures.lastSeen.value_or(0));
                q.exec();
                q.prepare(QStringLiteral("DELETE FROM names WHERE idx = ?"));
                q.addBindValue(g.index);
                q.exec();
                q.prepare(QStringLiteral("INSERT INTO names VALUES (?, ?, ?, ?)"));
                for (size_t n = 0; n < names.size(); ++n) {
                    q.addBindValue(g.index);
                    q.addBindValue(int(n));
                    q.addBindValue(names[n].name);
                    q.addBindValue(names[n].count);
                    q.exec();
                }
            }
            db.commit();
            f.cpuMs += cpuMs() - cpu;
            note(f, double(t.nsecsElapsed()) / 1e6);
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reference"));
    return f;
}

void print(const char *name, const Figures &f, int messages)
{
    std::printf("%-28s %8.1f ms wall  %8.1f ms CPU  %6.2f us CPU a message  %7.3f ms/batch  %7.3f ms max\n", name,
                f.totalMs, f.cpuMs, 1000.0 * f.cpuMs / messages, f.totalMs / std::max(1, f.batches), f.maxMs);
}

} // namespace

int runJournal(const QStringList &args)
{
    int messages = 50000;
    int perBatch = 200;
    int perMessage = 5;
    int rate = 4000;
    int holdMs = int(extract::kJournalHoldMs);
    int flushEvery = 0;
    bool withReference = true;
    bool withIdentities = false;
    QString dir;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--no-reference")) withReference = false;
        else if (a == QLatin1String("--identities")) withIdentities = true;
        else if (a == QLatin1String("--messages") && hasValue) messages = args[++i].toInt();
        else if (a == QLatin1String("--batch") && hasValue) perBatch = args[++i].toInt();
        else if (a == QLatin1String("--values") && hasValue) perMessage = args[++i].toInt();
        else if (a == QLatin1String("--rate") && hasValue) rate = args[++i].toInt();
        else if (a == QLatin1String("--hold") && hasValue) holdMs = args[++i].toInt();
        else if (a == QLatin1String("--flush-every") && hasValue) flushEvery = args[++i].toInt();
        else if (a == QLatin1String("--dir") && hasValue) dir = args[++i];
    }
    if (messages < 1 || perBatch < 1 || perMessage < 1 || rate < 0 || holdMs < 0 || flushEvery < 0) {
        std::fprintf(stderr, "journal: --messages, --batch and --values take positive numbers, --rate and --hold 0 or more\n");
        return 2;
    }
    QTemporaryDir tmp(dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/journal-bench-XXXXXX")
                                    : dir + QStringLiteral("/journal-bench-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "journal: cannot make a folder for the files\n");
        return 1;
    }
    std::vector<std::vector<contacts::FigureBook::NameCount>> finalNames;
    const std::vector<extract::JournalBatch> all = batches(messages, perBatch, perMessage, withIdentities, finalNames);
    size_t found = 0, figures = 0, names = 0;
    for (const extract::JournalBatch &b : all) {
        found += b.found.size();
        figures += b.figures.size();
        for (const extract::JournalFigures &g : b.figures) names += g.names.size();
    }
    std::printf("%d messages in batches of %d at %d messages/s%s, written at most every %d ms: %zu values, %zu figures"
                " and %zu names in the batches, files in %s\n",
                messages, perBatch, rate, withIdentities ? ", with identities" : "", holdMs, found, figures, names,
                qPrintable(tmp.path()));

    Figures journal;
    const QString path = tmp.filePath(QStringLiteral("Sorvadel_journal.sqlite"));
    {
        extract::Journal j(path);
        // Written every so many batches rather than after so much time: the
        // same work whatever the machine's pace (for instruction counts).
        j.holdFor(flushEvery > 0 ? qint64(1) << 40 : holdMs);
        if (!j.begin(identity()) || j.labelOpened(0, 1) == extract::Journal::LabelStart::Failed) {
            std::fprintf(stderr, "journal: %s\n", qPrintable(j.error()));
            return 1;
        }
        QElapsedTimer since;
        since.start();
        for (size_t i = 0; i < all.size(); ++i) {
            pace(since, int(i), perBatch, rate);
            QElapsedTimer t;
            t.start();
            const double cpu = cpuMs();
            if (!j.record(all[i])) {
                std::fprintf(stderr, "journal: %s\n", qPrintable(j.error()));
                return 1;
            }
            if ((i + 1 == all.size() || (flushEvery > 0 && (i + 1) % size_t(flushEvery) == 0)) && !j.flush()) {
                std::fprintf(stderr, "journal: %s\n", qPrintable(j.error()));
                return 1;
            }
            journal.cpuMs += cpuMs() - cpu;
            note(journal, double(t.nsecsElapsed()) / 1e6);
        }
    }
    print("journal", journal, messages);
    if (withReference)
        print("reference (QSqlQuery, FULL)",
              reference(tmp.filePath(QStringLiteral("reference.sqlite")), all, perBatch, rate), messages);

    QElapsedTimer t;
    {
        // What the window does before asking whether to continue.
        t.start();
        extract::Journal look(path);
        const bool unfinished = look.open(identity(), false).state == extract::Journal::State::Unfinished;
        std::printf("asking: open without reading the rows in %.1f ms (%s)\n", double(t.nsecsElapsed()) / 1e6,
                    unfinished ? "ok" : "FAILED");
        if (!unfinished) return 1;
    }
    t.start();
    extract::Journal j(path);
    const bool resumed = j.open(identity()).state == extract::Journal::State::Unfinished;
    const extract::ResumeState &rs = j.resumeState();
    // What was written is what comes back: the rows in order, each value's
    // figures and names as they last stood.
    bool same = resumed && rs.found.size() == found;
    std::vector<const extract::JournalFigures *> last(found, nullptr);
    for (const extract::JournalBatch &b : all)
        for (const extract::JournalFigures &g : b.figures) last[size_t(g.index)] = &g;
    size_t i = 0;
    for (const extract::JournalBatch &b : all) {
        for (const FoundItem &f : b.found) {
            if (!same) break;
            const extract::JournalFigures *g = last[i];
            same = rs.found[i].data == f.data && rs.found[i].body == f.body && rs.found[i].cc == f.cc && g
                   && rs.found[i].figures.messages == g->figures.messages
                   && rs.found[i].figures.lastSeen == g->figures.lastSeen && rs.names[i].size() == finalNames[i].size()
                   && std::equal(rs.names[i].begin(), rs.names[i].end(), finalNames[i].begin(),
                                 [](const auto &a, const auto &b) { return a.name == b.name && a.count == b.count; });
            ++i;
        }
    }
    std::printf("continuing: open and read back %zu rows and %d identities in %.1f ms (%s)\n", rs.found.size(),
                int(rs.seen.size()), double(t.nsecsElapsed()) / 1e6, same ? "ok, as written" : "FAILED");
    return same ? 0 : 1;
}

} // namespace bench
