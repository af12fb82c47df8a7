/*
 * Runs the journal of a mail search against real SQLite files in a temporary folder and checks
 * what a later run gets back from them. The usual path is begin() with a run's identity,
 * labelOpened() for a label, record() for its batches, then a second Journal on the same path
 * whose open() fills resumeState(). Tests that need a bad file write a good one first, let its
 * Journal go, and change the file by SQL or raw bytes before opening it again. Rows and identities
 * come from small helpers that give equal values for equal arguments, so expected results are
 * built again instead of being kept.
 */
#include "mail/extract/journal.h"
#include "mail/extract/journalrecord.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using extract::Journal;
using extract::JournalBatch;
using extract::RunIdentity;

// addColumn and QFETCH carry their values in QVariants, so both types have to be known to the
// meta-type system.
Q_DECLARE_METATYPE(Journal::Fault)
Q_DECLARE_METATYPE(RunIdentity)

namespace {

// The run the tests start from; those that need another run change a field of a copy. It has two
// labels, so a batch may name label 0 or 1, and 2 is out of range.
RunIdentity identity()
{
    RunIdentity id;
    id.account = QStringLiteral("me@example.com");
    id.host = QStringLiteral("imap.example.com");
    id.labels = QStringList{QStringLiteral("INBOX"), QStringLiteral("&ZeVnLIqe-")};
    id.fields = searchtext::fields_from_letters(QStringLiteral("sfb"));
    id.kind = matchers::DataKind::Email;
    return id;
}

FoundItem row(int n, const QString &label)
{
    FoundItem f;
    f.data = QStringLiteral("v%1@example.com").arg(n);
    f.label = label;
    f.subject = QStringLiteral("Subject %1").arg(n);
    f.from = QStringLiteral("a%1@example.com").arg(n);
    if (n % 2 == 0) f.to = QStringLiteral("b@example.com");  // odd: no To header
    f.cc = QString();                                          // an empty Cc header
    // One CJK character repeated 150 times, so the text is not Latin-1 and 300 such rows fill a
    // file of many pages. The character comes round again after 64 rows.
    f.body = QString(150, QChar(0x4e00 + n % 64));
    return f;
}

QStringList rowsText(const std::vector<FoundItem> &rows)
{
    QStringList out;
    for (const FoundItem &f : rows)
        out << QStringList{f.data, f.label, *f.subject, *f.from, f.to.value_or(QStringLiteral("<none>")),
                           f.cc ? QStringLiteral("<cc>") + *f.cc : QStringLiteral("<none>"),
                           f.bcc.value_or(QStringLiteral("<none>")), f.body}
                   .join(QLatin1Char('|'));
    return out;
}

// A journal of the identity with `rows` rows found in INBOX.
bool writeJournal(const QString &path, int rows)
{
    // The journal goes out of scope on return, so callers can damage or rename the file with no
    // handle of this one left on it.
    Journal j(path);
    if (!j.begin(identity()) || j.labelOpened(0, 7) != Journal::LabelStart::Fresh) return false;
    JournalBatch b;
    // For 3 rows the mark is UID 103. The batch names no label and so counts for label 0, the one
    // just opened.
    b.scannedTo = quint32(100 + rows);
    b.scanned = rows;
    for (int i = 0; i < rows; ++i) b.found.push_back(row(i, QStringLiteral("INBOX")));
    return j.record(b);
}

// Runs SQL on a database file outside the journal.
bool sql(const QString &path, const QStringList &statements)
{
    bool ok = true;
    {
        // The handle and the query live in a block of their own because removeDatabase() needs
        // both gone; otherwise Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        // After the first failure the remaining statements are skipped, and the caller sees false.
        for (const QString &s : statements) ok = ok && q.exec(s);
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test"));
    return ok;
}

// True when the file exists and neither group nor others may read or write it. A missing file
// gives false, so a test cannot pass because nothing was written.
bool privateFile(const QString &path)
{
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    return QFileInfo::exists(path) && !(QFileInfo(path).permissions() & others);
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT
private:
    // One folder serves the whole test object, which is why init() has to clear it between tests.
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("Sorvadel_journal.sqlite")); }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. It clears plain
    // files, including what a test left under names such as .damaged or .new, but no subfolders: a
    // test that makes one removes it itself.
    void init()
    {
        QVERIFY(m_dir.isValid());
        for (const QString &f : QDir(m_dir.path()).entryList(QDir::Files)) QFile::remove(m_dir.filePath(f));
    }

    // Batches recorded, the program closed, the run continued: the journal
    // gives back every mark, identity and row, in order; the same UIDVALIDITY
    // continues a label, another one starts it over.
    void continuesWhereItStopped()
    {
        {
            Journal j(path());
            QVERIFY(j.begin(identity()));
            QVERIFY(privateFile(path()));
            QCOMPARE(j.labelOpened(0, 7), Journal::LabelStart::Fresh);
            JournalBatch b;
            b.scannedTo = 105;
            b.scanned = 5;
            b.seen = {"gm-1", "gm-2"};
            b.found = {row(1, QStringLiteral("INBOX")), row(2, QStringLiteral("INBOX"))};
            QVERIFY(j.record(b));
            // The marks are running totals, not steps: after 105 and 107 the label stands at 107,
            // with 7 messages scanned and not 12.
            b.scannedTo = 107;
            b.scanned = 7;
            b.labelDone = true;
            // gm-2 comes a second time; the identities read back form a set, so three are expected
            // from the four recorded.
            b.seen = {"gm-2", "gm-3"};
            b.found = {row(3, QStringLiteral("INBOX"))};
            QVERIFY(j.record(b));
            QCOMPARE(j.labelOpened(1, 9), Journal::LabelStart::Fresh);
            JournalBatch c;
            c.label = 1;
            c.scannedTo = 3;
            c.scanned = 1;
            c.found = {row(4, QStringLiteral("&ZeVnLIqe-"))};
            QVERIFY(j.record(c));
            // The batch still carries row 4, so a refusal that kept part of it would show up below
            // as a fifth row.
            c.label = 2;  // no such label: nothing of it is kept
            QVERIFY(!j.record(c));
        }
        {
            // Asked before a run: found, without its rows, and left as it was.
            Journal look(path());
            QCOMPARE(look.open(identity(), false).state, Journal::State::Unfinished);
            QVERIFY(look.resumeState().found.empty() && look.resumeState().seen.isEmpty());
        }
        Journal j(path());
        QCOMPARE(j.open(identity()).state, Journal::State::Unfinished);
        const extract::ResumeState &r = j.resumeState();
        QCOMPARE(r.labels.size(), size_t(2));
        QCOMPARE(r.labels[0].uidValidity, std::optional<quint32>(7));
        QCOMPARE(r.labels[0].scannedTo, 107u);
        QCOMPARE(r.labels[0].scanned, 7);
        QVERIFY(r.labels[0].done);
        QCOMPARE(r.labels[1].scannedTo, 3u);
        QVERIFY(!r.labels[1].done);
        QCOMPARE(r.seen, (QSet<QByteArray>{"gm-1", "gm-2", "gm-3"}));
        // Rows come back in the order they were recorded, across labels.
        QCOMPARE(rowsText(r.found), rowsText({row(1, QStringLiteral("INBOX")), row(2, QStringLiteral("INBOX")),
                                             row(3, QStringLiteral("INBOX")), row(4, QStringLiteral("&ZeVnLIqe-"))}));
        QCOMPARE(j.labelOpened(0, 7), Journal::LabelStart::Continue);
        // Label 1 was recorded under UIDVALIDITY 9. With 10 its old UIDs mean nothing, so its mark
        // goes back to 0.
        QCOMPARE(j.labelOpened(1, 10), Journal::LabelStart::StartedOver);

        // Opened while j still has the file, so the new start of label 1 must already have been
        // written by labelOpened().
        Journal again(path());
        QCOMPARE(again.open(identity()).state, Journal::State::Unfinished);
        QCOMPARE(again.resumeState().labels[1].scannedTo, 0u);
        QCOMPARE(again.resumeState().labels[1].uidValidity, std::optional<quint32>(10));
        QCOMPARE(again.resumeState().found.size(), size_t(4));  // what was found stays
        QVERIFY(again.remove());
        QVERIFY(!QFileInfo::exists(path()));
        // The older object must notice that the file is gone and not answer from what it had
        // loaded.
        QCOMPARE(j.open(identity()).state, Journal::State::None);
    }

    // Batches held for a while reach the file together: nothing of them
    // before a flush, at once with a batch that ends the label, and when the journal
    // goes. A batch gives a value's names whose counts changed; the file
    // holds them all as they last stood (counts raised, names added), over
    // held batches, writes, and a continued run that took them from the file.
    // A write's records read back as they were written, texts outside the
    // BMP and negative times included; a record cut short reads as damaged,
    // or (cut between two messages) as the rows before the cut, never as
    // anything else.
    void recordsReadBackOrDamaged()
    {
        using namespace extract::journalrecord;
        FoundItem odd = row(5, QStringLiteral("Posteingang \U0001F4E7"));
        odd.subject.reset();
        odd.body = QString();
        odd.data = QStringLiteral("\U0001F600@example.com");
        // The same row twice must come back as two rows; the third has characters that take two
        // UTF-16 units each, no subject and an empty body.
        const std::vector<FoundItem> rows{row(1, QStringLiteral("INBOX")), row(1, QStringLiteral("INBOX")), odd};
        ValueFigures f;
        f.messages = 3;
        f.firstSeen = -86400000;  // before 1970
        const std::vector<contacts::FigureBook::NameCount> names{{QStringLiteral("Zoë \U0001F600"), 2}, {QString(), 1}};
        QByteArray found, figures;
        putFound(found, rows);
        // 70000 does not fit in 16 bits, so an index stored too narrow would come back changed.
        putFigures(figures, 70000, f, names);

        std::vector<FoundItem> back;
        QVERIFY(readFound(found, back));
        QCOMPARE(back.size(), size_t(3));
        // The third row is left out here and compared field by field below, because rowsText()
        // reads the subject without checking that there is one.
        QCOMPARE(rowsText({back[0], back[1]}), rowsText({rows[0], rows[1]}));
        QCOMPARE(back[2].label, odd.label);
        QCOMPARE(back[2].data, odd.data);
        QVERIFY(!back[2].subject && back[2].body.isEmpty());
        // Stays -1 if the callback is never called, which the comparison with 70000 then catches.
        int index = -1;
        ValueFigures got;
        std::vector<contacts::FigureBook::NameCount> gotNames;
        QVERIFY(readFigures(figures, [&](int i, const ValueFigures &v, std::vector<contacts::FigureBook::NameCount> n) {
            index = i;
            got = v;
            gotNames = std::move(n);
            return true;
        }));
        QCOMPARE(index, 70000);
        QCOMPARE(got.messages, 3);
        QCOMPARE(got.firstSeen, f.firstSeen);
        // An unset time must stay unset and not turn into 0, which would be a real date in 1970.
        QVERIFY(!got.lastSeen);
        QCOMPARE(gotNames.size(), size_t(2));
        QCOMPARE(gotNames[0].name, names[0].name);
        QCOMPARE(gotNames[0].count, 2);

        // Accepts whatever it is given, so a false from readFigures() below comes from the reader
        // itself.
        const auto any = [](int, const ValueFigures &, std::vector<contacts::FigureBook::NameCount>) { return true; };
        // Tries each shorter length from one byte up. A refusal is fine; if the reader accepts the
        // piece, it must yield exactly the two equal rows, so a cut that gives back one of them
        // fails.
        for (int cut = 1; cut < found.size(); ++cut) {
            std::vector<FoundItem> part;
            if (!readFound(found.left(cut), part)) continue;
            QVERIFY2(part.size() == 2 && rowsText(part) == rowsText({rows[0], rows[1]}),
                     qPrintable(QStringLiteral("found cut at %1").arg(cut)));
        }
        // Figures are stricter than rows: no shortened record may be accepted at all.
        for (int cut = 1; cut < figures.size(); ++cut)
            QVERIFY2(!readFigures(figures.left(cut), any), qPrintable(QStringLiteral("figures cut at %1").arg(cut)));
    }

    void heldBatchesAndNames()
    {
        using NC = contacts::FigureBook::NameCount;
        // Builds one value's figures: its index in the order of found values, its message total
        // and the names to report.
        const auto figures = [](int index, int messages, std::vector<NC> names) {
            extract::JournalFigures f;
            f.index = index;
            f.figures.messages = messages;
            f.names = std::move(names);
            return f;
        };
        // Reads label 0's mark from the file through a second Journal, so it shows what has been
        // written and not what j still holds. Passing false leaves the run as it is; with no
        // labels the answer is 0.
        const auto look = [&] {
            Journal l(path());
            l.open(identity(), false);
            return l.resumeState().labels.empty() ? 0u : l.resumeState().labels[0].scannedTo;
        };
        const auto namesOf = [](const std::vector<NC> &names) {
            QStringList out;
            for (const NC &n : names) out << QStringLiteral("%1=%2").arg(n.name).arg(n.count);
            return out.join(QLatin1Char(','));
        };
        {
            Journal j(path());
            // An hour is far longer than the test takes, so no write below can come from the time
            // running out.
            j.holdFor(3600 * 1000);
            QVERIFY(j.begin(identity()));
            QCOMPARE(j.labelOpened(0, 7), Journal::LabelStart::Fresh);
            JournalBatch b;
            b.scannedTo = 105;
            b.found = {row(1, QStringLiteral("INBOX"))};
            b.figures = {figures(0, 1, {{QStringLiteral("Ann"), 1}})};
            QVERIFY(j.record(b));
            QCOMPARE(look(), 105u);  // the first batch starts the clock
            b.scannedTo = 110;
            b.found = {row(2, QStringLiteral("INBOX"))};
            // Counts are totals and replace the earlier ones: Ann goes from 1 to 2, not to 3.
            b.figures = {figures(0, 2, {{QStringLiteral("Ann"), 2}, {QStringLiteral("Bob"), 1}}),
                         figures(1, 1, {{QStringLiteral("Cy"), 1}})};
            QVERIFY(j.record(b));
            QCOMPARE(look(), 105u);
            QVERIFY(j.flush());
            QCOMPARE(look(), 110u);
            b.scannedTo = 120;
            // The batch object is used again, so row 2 has to be taken out or it would be recorded
            // twice.
            b.found.clear();
            // Bob is not named because his count did not change; he must still be there with 1
            // when the run is read back.
            b.figures = {figures(0, 3, {{QStringLiteral("Ann"), 3}, {QStringLiteral("Di"), 1}})};  // what changed
            QVERIFY(j.record(b));
            QCOMPARE(look(), 110u);
            // Ending the label writes at once, and the held batch of 120 goes with it: the names
            // read back below include Di, who was in that batch.
            b.scannedTo = 130;
            b.labelDone = true;
            b.figures.clear();
            QVERIFY(j.record(b));
            QCOMPARE(look(), 130u);
        }
        {
            Journal j(path());
            j.holdFor(3600 * 1000);
            QCOMPARE(j.open(identity()).state, Journal::State::Unfinished);
            // Names are listed by value index: entry 0 belongs to the first row found, entry 1 to
            // the second.
            QCOMPARE(j.resumeState().names.size(), size_t(2));
            QCOMPARE(namesOf(j.resumeState().names[0]), QStringLiteral("Ann=3,Bob=1,Di=1"));
            QCOMPARE(j.resumeState().found[0].figures.messages, 3);
            QCOMPARE(namesOf(j.resumeState().names[1]), QStringLiteral("Cy=1"));
            QCOMPARE(j.labelOpened(1, 9), Journal::LabelStart::Fresh);
            JournalBatch c;
            c.label = 1;
            c.scannedTo = 4;
            // Bob goes from 1, as read from the file, to 2, and Ed is new. This is the first batch
            // of the continued run, so the one after it is the one held.
            c.figures = {figures(0, 4, {{QStringLiteral("Bob"), 2}, {QStringLiteral("Ed"), 1}})};
            QVERIFY(j.record(c));
            c.scannedTo = 5;
            c.figures = {figures(0, 5, {{QStringLiteral("Ed"), 2}, {QStringLiteral("Fay"), 1}})};
            QVERIFY(j.record(c));
        }  // held, written as the journal goes
        Journal j(path());
        QCOMPARE(j.open(identity()).state, Journal::State::Unfinished);
        QCOMPARE(j.resumeState().labels[1].scannedTo, 5u);
        // Ann=3 and Di=1 come from the first run untouched, Bob=2 from the batch at UID 4, and
        // Ed=2 with Fay=1 from the held batch at UID 5.
        QCOMPARE(namesOf(j.resumeState().names[0]), QStringLiteral("Ann=3,Bob=2,Di=1,Ed=2,Fay=1"));
        QCOMPARE(j.resumeState().found[0].figures.messages, 5);
        QCOMPARE(j.resumeState().found[0].figures.name, QStringLiteral("Ann"));
        QCOMPARE(rowsText(j.resumeState().found),
                 rowsText({row(1, QStringLiteral("INBOX")), row(2, QStringLiteral("INBOX"))}));
    }

    // Another account, server, label order, fields or kind is another run:
    // its journal is left as it is until a new run replaces it.
    void anotherRunIsNotContinued_data()
    {
        QTest::addColumn<RunIdentity>("other");
        // The identity is built anew before each change, so every row differs from the journal's
        // run in one respect and shows that this one is enough.
        RunIdentity id = identity();
        id.account = QStringLiteral("you@example.com");
        QTest::newRow("account") << id;
        id = identity();
        id.port = 143;
        QTest::newRow("port") << id;
        id = identity();
        // Marks are kept by position, so continuing with the labels swapped would apply INBOX's
        // mark to the other label.
        std::swap(id.labels[0], id.labels[1]);
        QTest::newRow("label order") << id;
        id = identity();
        id.fields.cc = true;
        QTest::newRow("fields") << id;
        id = identity();
        id.kind = matchers::DataKind::Phone;
        QTest::newRow("kind") << id;
        id = identity();
        id.since = QDate(2024, 3, 1);
        QTest::newRow("time span") << id;
    }
    void anotherRunIsNotContinued()
    {
        QFETCH(RunIdentity, other);
        QVERIFY(writeJournal(path(), 3));
        Journal j(path());
        QCOMPARE(j.open(other).state, Journal::State::OtherRun);
        // The same object gets the journal back with the right identity, so the refusal before it
        // changed nothing in the file.
        QCOMPARE(j.open(identity()).state, Journal::State::Unfinished);
        // begin() replaces the old run: its identity no longer matches, and none of its three rows
        // shows up in the new one.
        QVERIFY(j.begin(other));
        QCOMPARE(j.open(identity()).state, Journal::State::OtherRun);
        QCOMPARE(j.open(other).state, Journal::State::Unfinished);
        QVERIFY(j.resumeState().found.empty());
    }

    // A file that cannot be trusted is renamed aside, never read, and the
    // next run starts a journal of its own.
    void untrustedFilesAreSetAside_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<Journal::Fault>("fault");
        QTest::newRow("not SQLite") << "garbage" << Journal::Fault::Damaged;
        // SQLite takes a file of no bytes for an empty database, so it opens without an error and
        // is told apart by what it lacks.
        QTest::newRow("empty file") << "empty" << Journal::Fault::Foreign;
        QTest::newRow("cut in half") << "truncate" << Journal::Fault::Damaged;
        QTest::newRow("pages overwritten") << "scribble" << Journal::Fault::Damaged;
        QTest::newRow("another program's database") << "foreign" << Journal::Fault::Foreign;
        QTest::newRow("newer format") << "newer" << Journal::Fault::Newer;
        QTest::newRow("no run row") << "norun" << Journal::Fault::Damaged;
        QTest::newRow("labels out of order") << "labelgap" << Journal::Fault::Damaged;
    }
    void untrustedFilesAreSetAside()
    {
        QFETCH(QString, damage);
        QFETCH(Journal::Fault, fault);
        // 300 rows make the file large enough that half of it, or 12 KB from its middle, can be
        // spoiled.
        QVERIFY(writeJournal(path(), 300));
        QFile f(path());
        if (damage == QLatin1String("garbage") || damage == QLatin1String("empty")) {
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            if (damage == QLatin1String("garbage")) f.write(QByteArray(8192, 'x'));
        } else if (damage == QLatin1String("truncate")) {
            QVERIFY(f.resize(f.size() / 2));
        } else if (damage == QLatin1String("scribble")) {
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Overwrites bytes 4096 to 16383. SQLite's header at the start stays whole, so the
            // damage has to be found further in.
            QVERIFY(f.seek(4096));
            f.write(QByteArray(3 * 4096, '\xa5'));
        } else if (damage == QLatin1String("foreign")) {
            QVERIFY(f.remove());
            QVERIFY(sql(path(), {QStringLiteral("CREATE TABLE notes (text TEXT)")}));
        } else if (damage == QLatin1String("newer")) {
            QVERIFY(sql(path(), {QStringLiteral("PRAGMA user_version = %1").arg(Journal::kFormat + 1)}));
        } else if (damage == QLatin1String("norun")) {
            QVERIFY(sql(path(), {QStringLiteral("DELETE FROM run")}));
        } else if (damage == QLatin1String("labelgap")) {
            // The two labels then stand at 0 and 5, which leaves a gap where 1 should be.
            QVERIFY(sql(path(), {QStringLiteral("UPDATE label SET position = 5 WHERE position = 1")}));
        }
        // Writes what QFile still buffers before the journal reads the file; for cases that never
        // opened it this does nothing.
        f.close();
        if (fault == Journal::Fault::Damaged) {
            // One set aside before: the new one gets a name of its own.
            QFile old(path() + QLatin1String(".damaged"));
            QVERIFY(old.open(QIODevice::WriteOnly));
        }

        Journal j(path());
        const Journal::Opened o = j.open(identity());
        QCOMPARE(o.state, Journal::State::None);
        QCOMPARE(o.setAside, fault);
        QVERIFY(QFileInfo::exists(o.setAsidePath));
        QVERIFY(!QFileInfo::exists(path()));
        // The plain .damaged name is taken by the file made above, so the next number is used and
        // the older file is not overwritten.
        if (fault == Journal::Fault::Damaged) QCOMPARE(o.setAsidePath, path() + QLatin1String(".damaged.2"));
        QVERIFY(j.resumeState().found.empty());
        // With the bad file moved away the path is free, and the same object can start a journal
        // there.
        QVERIFY(j.begin(identity()));
        QCOMPARE(j.open(identity()).state, Journal::State::Unfinished);
    }

    // A deleting run's journal: kept only with a key, and given back only
    // to that key; every record a continued run acts on checks out or the
    // file is set aside.
    void deletingRunsJournal_data()
    {
        // An empty string leaves the journal alone, "key" and "nodelete" choose a special case in
        // the test, and anything else is run as SQL on the written file.
        QTest::addColumn<QString>("edit");
        QTest::newRow("as written") << "";
        QTest::newRow("another key") << "key";
        QTest::newRow("a message added as read") << "INSERT INTO seen (identity, mac) VALUES (x'6731', x'00')";
        QTest::newRow("a flagged UID changed") << "UPDATE flagged SET uid = uid + 1 WHERE uid = 105";
        // Takes the mac of an existing row but a UID of its own, 999, so it passes only if the mac
        // did not depend on the UID.
        QTest::newRow("a flagged UID added") << "INSERT INTO flagged SELECT position, uidvalidity, 999, mac FROM flagged LIMIT 1";
        // Here the copied mac comes from the other table too, so a UID to delete must not count as
        // a flag to give back.
        QTest::newRow("another's flag to give back added")
            << "INSERT INTO unflagged SELECT position, uidvalidity, 777, mac FROM flagged LIMIT 1";
        QTest::newRow("the nonce replaced") << "UPDATE run SET nonce = x'00000000000000000000000000000000'";
        QTest::newRow("a journal without deletion turned into one") << "nodelete";
    }
    void deletingRunsJournal()
    {
        QFETCH(QString, edit);
        RunIdentity id = identity();
        id.deleteAfter = true;
        const QByteArray key = Journal::newKey();
        QVERIFY(!Journal(path()).begin(id));  // no key, no journal
        {
            RunIdentity written = id;
            // In this case the run is written as one that deletes nothing, and the column is
            // switched afterwards. The identity then matches the one asked for, so the refusal has
            // to come from the check and not from OtherRun.
            written.deleteAfter = edit != QLatin1String("nodelete");
            Journal j(path(), key);
            QVERIFY(j.begin(written));
            QCOMPARE(j.labelOpened(0, 7), Journal::LabelStart::Fresh);
            JournalBatch b;
            b.scannedTo = 106;
            b.scanned = 6;
            b.seen = {"gm-1"};
            // Messages this run flagged for deletion. The UIDs passed to noteUnflagged() are kept
            // in a list apart, because those flags are to be given back.
            b.flagged = {104, 105};
            QVERIFY(j.record(b));
            QVERIFY(j.noteUnflagged(0, {201}));
        }
        if (edit == QLatin1String("nodelete"))
            QVERIFY(sql(path(), {QStringLiteral("UPDATE run SET delete_after = 1")}));
        else if (!edit.isEmpty() && edit != QLatin1String("key"))
            QVERIFY(sql(path(), {edit}));
        // A wrong key ends like an edited record, with the file set aside as damaged; having no
        // key at all, tried at the end, leaves the file in place.
        Journal j(path(), edit == QLatin1String("key") ? Journal::newKey() : key);
        const Journal::Opened o = j.open(id);
        // Every edited case ends here; what follows continues the journal that was left as
        // written.
        if (!edit.isEmpty()) {
            QCOMPARE(o.state, Journal::State::None);
            QCOMPARE(o.setAside, Journal::Fault::Damaged);
            return;
        }
        QCOMPARE(o.state, Journal::State::Unfinished);
        const extract::LabelMark &m = j.resumeState().labels[0];
        QCOMPARE(m.flagged, (std::vector<quint32>{104, 105}));
        QCOMPARE(m.unflagged, (std::vector<quint32>{201}));
        QCOMPARE(j.resumeState().seen, QSet<QByteArray>{"gm-1"});
        // The EXPUNGE answered: what was flagged is gone from the journal;
        // others' flags given back.
        JournalBatch done;
        done.scannedTo = 108;
        done.scanned = 8;
        done.labelDone = true;
        // Clears the label's flagged UIDs together with the new mark. The flags to give back do
        // not go with them and need clearUnflagged().
        done.expunged = true;
        QVERIFY(j.record(done));
        QVERIFY(j.clearUnflagged(0));
        Journal again(path(), key);
        QCOMPARE(again.open(id).state, Journal::State::Unfinished);
        QVERIFY(again.resumeState().labels[0].flagged.empty() && again.resumeState().labels[0].unflagged.empty());
        QVERIFY(again.resumeState().labels[0].done);
        // Without the key it cannot be read, and is left as it is.
        Journal keyless(path());
        QCOMPARE(keyless.open(id).state, Journal::State::Unusable);
        QVERIFY(QFileInfo::exists(path()));
    }

    // A begin that never finished writing leaves no journal to trust; the
    // journal and what SQLite keeps beside it are its owner's alone.
    void halfWrittenAndPrivate()
    {
        QVERIFY(writeJournal(path(), 3));
        // The content is complete, but under the .new name it counts as a begin that was not
        // finished: open() reports no journal and removes it.
        QVERIFY(QFile::rename(path(), path() + QLatin1String(".new")));
        Journal j(path());
        QCOMPARE(j.open(identity()).state, Journal::State::None);
        QVERIFY(!QFileInfo::exists(path() + QLatin1String(".new")));

        QVERIFY(j.begin(identity()));
        JournalBatch b;
        b.found = {row(1, QStringLiteral("INBOX"))};
        QVERIFY(j.record(b));
        // j stays open during the loop, since SQLite normally deletes the -wal and -shm files when
        // the last connection closes.
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QString file = path() + QLatin1String(suffix);
            // The side files may be absent and are then skipped; the journal itself is checked in
            // any case and fails if it is missing.
            if (QFileInfo::exists(file) || !*suffix) QVERIFY2(privateFile(file), qPrintable(file));
        }
    }

    // A user data folder not made yet is made, the owner's alone; where it
    // cannot be made (a file in its place) nothing is written.
    void unusableWhereNothingCanBeWritten()
    {
        const QString missing = m_dir.filePath(QStringLiteral("missing/deeper/Sorvadel_journal.sqlite"));
        {
            Journal made(missing);
            QVERIFY2(made.begin(identity()), qPrintable(made.error()));
            QVERIFY(privateFile(missing));
            // 0x0077 covers Qt's read, write and execute bits for group and others; none of them
            // may be set on the folder that was made.
            QCOMPARE(QFileInfo(QFileInfo(missing).absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
        }
        // init() removes files but not folders, so this one is taken away here.
        QVERIFY(QDir(m_dir.filePath(QStringLiteral("missing"))).removeRecursively());
        // A plain file where the folder should be makes creating the folder fail whatever rights
        // the user has.
        QFile blocker(m_dir.filePath(QStringLiteral("blocked")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Journal nowhere(m_dir.filePath(QStringLiteral("blocked/Sorvadel_journal.sqlite")));
        QVERIFY(!nowhere.begin(identity()));
        QVERIFY(!nowhere.error().isEmpty());
        // With a path but no file the answer is None, the same as before a first run; an empty
        // path gives Unusable.
        QCOMPARE(nowhere.open(identity()).state, Journal::State::None);
        // Braces are needed: with round brackets the line would declare a function.
        Journal noFolder{QString()};
        QCOMPARE(noFolder.open(identity()).state, Journal::State::Unusable);
        QVERIFY(!noFolder.begin(identity()));
    }
};

// Qt's SQL classes need a QCoreApplication, which this main function creates without a GUI.
QTEST_GUILESS_MAIN(TestJournal)
#include "TestJournal.moc"
