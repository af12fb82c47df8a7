// journal: the run journal's cost per batch at the rate of a scan, beside
// the same batches written in SQLite's default durable mode (a rollback
// journal and a full sync per commit), and the time to read a large journal
// back when a run is continued.
#include "bench/bench.h"
#include "mail/extract/journal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

namespace {

struct Figures {
    double totalMs = 0;
    double maxMs = 0;
    int batches = 0;
};

extract::RunIdentity identity()
{
    extract::RunIdentity id;
    id.account = QStringLiteral("bench@example.com");
    id.host = QStringLiteral("imap.example.com");
    id.labels = QStringList{QStringLiteral("INBOX")};
    id.fields = searchtext::fields_from_letters(QStringLiteral("sftb"));
    return id;
}

// The batches of a scan of `messages` messages: every `foundEvery`-th
// message finds a value; each message has a Gmail-like identity.
std::vector<extract::JournalBatch> batches(int messages, int perBatch, int foundEvery)
{
    std::vector<extract::JournalBatch> out;
    for (int first = 0; first < messages; first += perBatch) {
        extract::JournalBatch b;
        const int last = std::min(messages, first + perBatch);
        b.scannedTo = quint32(last);
        b.scanned = last;
        for (int m = first; m < last; ++m) {
            b.seen.push_back(QByteArray::number(1700000000000000000ll + m));
            if (m % foundEvery == 0) {
                FoundItem f;
                f.data = QStringLiteral("person%1@example.com").arg(m);
                f.label = QStringLiteral("INBOX");
                f.subject = QStringLiteral("Quarterly report %1 and the minutes of the meeting").left(30) + QStringLiteral("...");
                f.from = QStringLiteral("Someone <someone%1@example.org>").arg(m);
                f.to = QStringLiteral("team@example.com");
                f.body = QString(150, QLatin1Char('x')) + QStringLiteral("...");
                b.found.push_back(f);
            }
        }
        out.push_back(std::move(b));
    }
    return out;
}

void note(Figures &f, double ms)
{
    f.totalMs += ms;
    f.maxMs = std::max(f.maxMs, ms);
    ++f.batches;
}

// The reference: the same rows in a plain SQLite file with its defaults
// (rollback journal, synchronous=FULL), one transaction a batch.
Figures reference(const QString &file, const std::vector<extract::JournalBatch> &all)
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
        for (const extract::JournalBatch &b : all) {
            QElapsedTimer t;
            t.start();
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
            db.commit();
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
    std::printf("%-28s %9.1f ms total  %7.3f ms/batch  %7.3f ms max  %8.0f messages/s of journal alone\n", name,
                f.totalMs, f.totalMs / std::max(1, f.batches), f.maxMs, messages / (f.totalMs / 1000.0));
}

} // namespace

int runJournal(const QStringList &args)
{
    int messages = 100000;
    int perBatch = 200;
    int foundEvery = 5;
    QString dir;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--messages")) messages = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--batch")) perBatch = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--found-every")) foundEvery = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--dir")) dir = args[i + 1];
    }
    if (messages < 1 || perBatch < 1 || foundEvery < 1) {
        std::fprintf(stderr, "journal: --messages, --batch and --found-every take positive numbers\n");
        return 2;
    }
    QTemporaryDir tmp(dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/journal-bench-XXXXXX")
                                    : dir + QStringLiteral("/journal-bench-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "journal: cannot make a folder for the files\n");
        return 1;
    }
    const std::vector<extract::JournalBatch> all = batches(messages, perBatch, foundEvery);
    std::printf("%d messages in batches of %d, a value every %d messages, files in %s\n", messages, perBatch, foundEvery,
                qPrintable(tmp.path()));

    Figures journal;
    const QString path = tmp.filePath(QStringLiteral("Sorvadel_journal.sqlite"));
    {
        extract::Journal j(path);
        if (!j.begin(identity()) || j.labelOpened(0, 1) == extract::Journal::LabelStart::Failed) {
            std::fprintf(stderr, "journal: %s\n", qPrintable(j.error()));
            return 1;
        }
        for (const extract::JournalBatch &b : all) {
            QElapsedTimer t;
            t.start();
            if (!j.record(b)) {
                std::fprintf(stderr, "journal: %s\n", qPrintable(j.error()));
                return 1;
            }
            note(journal, double(t.nsecsElapsed()) / 1e6);
        }
    }
    print("journal (WAL, NORMAL)", journal, messages);
    print("reference (rollback, FULL)", reference(tmp.filePath(QStringLiteral("reference.sqlite")), all), messages);

    QElapsedTimer t;
    {
        // What the window does before asking whether to continue.
        t.start();
        extract::Journal look(path);
        const bool found = look.open(identity(), false).state == extract::Journal::State::Unfinished;
        std::printf("asking: open without reading the rows in %.1f ms (%s)\n", double(t.nsecsElapsed()) / 1e6,
                    found ? "ok" : "FAILED");
        if (!found) return 1;
    }
    t.start();
    extract::Journal j(path);
    const bool resumed = j.open(identity()).state == extract::Journal::State::Unfinished;
    std::printf("continuing: open and read back %zu rows and %d identities in %.1f ms (%s)\n", j.resumeState().found.size(),
                int(j.resumeState().seen.size()), double(t.nsecsElapsed()) / 1e6, resumed ? "ok" : "FAILED");
    return resumed ? 0 : 1;
}

} // namespace bench
