// Runs against servers that misbehave (the scripted server's hostile and
// deletion variants): a message goes only when this run has read it whole,
// every run ends on its own, and other clients' deletion marks survive
// whatever fails.
#include "common/fakeimap.h"
#include "common/testenv.h"
#include "mail/extract/driver.h"
#include "mail/imap/imapclient.h"
#include "mail/imap/signin.h"
#include "utils/netstate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

namespace {

struct Reports : extract::Sink {
    int progressed = 0;
    QStringList values;
    std::atomic<bool> stop{false};
    void progress(const ProgressInfo &) override { ++progressed; }
    void found(const FoundItem &f) override { values << f.data; }
};

QByteArray crlf(QByteArray s)
{
    return s.replace("\n", "\r\n");
}

// Eight messages: four small ones (read whole), two with the text first
// and two with a large attachment first (read lean).
QList<QByteArray> messages()
{
    QList<QByteArray> out;
    for (int i = 0; i < 4; ++i)
        out << crlf(QStringLiteral("From: small%1@example.com\nSubject: small %1\n\nWrite to body%1@example.com.\n").arg(i).toLatin1());
    const QByteArray attachment = QByteArray(40000, 'A').toBase64();
    for (int i = 4; i < 8; ++i) {
        const QByteArray text = crlf(QStringLiteral("--b\nContent-Type: text/plain\n\nWrite to body%1@example.com.\n").arg(i).toLatin1());
        const QByteArray file = crlf("--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
                                     "Content-Disposition: attachment; filename=a.bin\n\n")
                                + attachment + "\r\n";
        out << crlf(QStringLiteral("From: large%1@example.com\nSubject: large %1\nMIME-Version: 1.0\n"
                                   "Content-Type: multipart/mixed; boundary=b\n\n").arg(i).toLatin1())
                   + (i < 6 ? text + file : file + text) + "--b--\r\n";
    }
    return out;
}

extract::Settings settings(const QString &host, bool del, const QString &journal)
{
    extract::Settings s;
    s.endpoint.host = host;
    s.endpoint.account = QStringLiteral("u");
    s.endpoint.credential = imap::Credential::appPassword(QStringLiteral("p"));
    s.labels = QStringList{QStringLiteral("INBOX")};
    s.fields = searchtext::fields_from_letters(QStringLiteral("sfb"));
    s.deleteAfter = del;
    s.journalPath = journal;
    return s;
}

// The UIDs of a sequence set ("101:103,107").
std::set<quint32> uidsOf(const QString &set)
{
    std::set<quint32> out;
    for (const QString &range : set.split(QLatin1Char(','))) {
        const quint32 lo = range.section(QLatin1Char(':'), 0, 0).toUInt();
        const quint32 hi = range.contains(QLatin1Char(':')) ? range.section(QLatin1Char(':'), 1, 1).toUInt() : lo;
        for (quint32 u = lo; u <= hi; ++u) out.insert(u);
    }
    return out;
}

// The UIDs the commands flagged \Deleted, and those they expunged.
std::set<quint32> uidsOfCommands(const QStringList &commands, const QRegularExpression &re)
{
    std::set<quint32> out;
    for (const QString &c : commands) {
        const QRegularExpressionMatch m = re.match(c);
        if (m.hasMatch())
            for (quint32 u : uidsOf(m.captured(1))) out.insert(u);
    }
    return out;
}
const QRegularExpression kFlagged(QStringLiteral("UID STORE (\\S+) \\+FLAGS\\.SILENT \\(.*\\\\Deleted"));
const QRegularExpression kExpunged(QStringLiteral("UID EXPUNGE (\\S+)$"));

// What the server holds now: INBOX's UIDs, and those flagged \Deleted.
struct ServerState {
    std::set<quint32> all, deleted;
};
ServerState serverState(const QString &host)
{
    imap::Client c;
    imap::Endpoint e = settings(host, false, QString()).endpoint;
    c.open(e);
    imap::log_in(c, e);
    c.select(QStringLiteral("INBOX"));
    ServerState s;
    for (quint32 u : c.uidSearchAll()) s.all.insert(u);
    for (quint32 u : c.uidSearchDeleted()) s.deleted.insert(u);
    c.logout();
    return s;
}

} // namespace

class TestHostileServer : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString journal() const { return m_dir.filePath(QStringLiteral("journal.sqlite")); }

    bool start(FakeImap &fake, const QString &scenario, const QList<QByteArray> &list)
    {
        const QString maildir = m_dir.filePath(QStringLiteral("mail-%1").arg(QDateTime::currentMSecsSinceEpoch()));
        return FakeImap::writeMaildir(maildir, list) && fake.start(scenario, FakeImap::Cert::Test, {QStringLiteral("--maildir"), maildir});
    }

private Q_SLOTS:
    void initTestCase()
    {
        testenv::trustTestCa();
        QVERIFY(m_dir.isValid());
    }
    void init()
    {
        netstate::resetForTests();
        QFile::remove(journal());
    }

    // With deletion on, whatever the server sends: only messages read whole
    // are flagged and expunged, and the run ends on its own.
    void nothingShortIsDeleted_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("completes");
        QTest::addColumn<int>("notWhole");
        // Short bodies: every second message is a stub of a third of what
        // its size and structure announce, read whole or lean.
        QTest::newRow("short bodies") << "mime,short" << true << 4;
        QTest::newRow("short bodies, whole reading") << "mime,short,whole" << true << 4;
        // Floods, bombs and deep structures break the protocol: the run ends
        // there, with nothing flagged that it did not read.
        QTest::newRow("repeated items") << "mime,repeat" << false << 0;
        QTest::newRow("deflate bomb") << "mime,gmail,bomb" << false << 0;
        QTest::newRow("deep structure") << "mime,deep" << false << 0;
        QTest::newRow("flood") << "mime,flood" << false << 0;
    }
    void nothingShortIsDeleted()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, completes);
        QFETCH(int, notWhole);
        QList<QByteArray> list = messages();
        // One message of a megabyte, sent 48 times over by "repeat".
        if (scenario.contains(QLatin1String("repeat")))
            list.prepend(crlf("From: big@example.com\nSubject: big\n\n") + QByteArray(1 << 20, 'x') + "\r\n");
        FakeImap fake;
        QVERIFY(start(fake, QString(scenario).remove(QStringLiteral(",whole")), list));
        Reports r;
        extract::Settings s = settings(fake.host(), true, journal());
        s.journalKey = extract::Journal::newKey();
        s.leanReading = !scenario.contains(QLatin1String("whole"));
        s.compression = extract::Settings::Compression::Always;
        QElapsedTimer t;
        t.start();
        const FinishResult f = extract::run(s, r, r.stop);
        QVERIFY2(t.elapsed() < 60000, qPrintable(QString::number(t.elapsed())));
        const QStringList cmds = fake.commands();
        const std::set<quint32> flagged = uidsOfCommands(cmds, kFlagged);
        const std::set<quint32> expunged = uidsOfCommands(cmds, kExpunged);
        if (completes) {
            QVERIFY(f.end == RunEnd::Completed);
            QCOMPARE(f.notWhole, notWhole);
            QCOMPARE(f.scanned, 8);
            // The stubs (102, 104 ...) stay; the others go.
            const std::set<quint32> whole{101, 103, 105, 107};
            QVERIFY(flagged == whole);
            QVERIFY(expunged == whole);
            QCOMPARE(f.deleted, 4);
            QVERIFY(serverState(fake.host()).all == (std::set<quint32>{102, 104, 106, 108}));
        } else {
            QVERIFY(f.end == RunEnd::ConnectionLost);
            QCOMPARE(f.failure->kind, imap::ErrorKind::ProtocolError);
            QVERIFY(expunged.empty());
            QVERIFY(flagged.empty());
        }
    }

    // Without UIDPLUS, messages others flagged \Deleted and this run did not
    // read whole (the stubs) lose the flag for the EXPUNGE and get it back,
    // whatever fails in between.
    void othersFlagsSurvive_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("removed");
        QTest::newRow("all goes well") << "" << true;
        QTest::newRow("unflagging refused") << ",refuse-unflag" << false;
        QTest::newRow("EXPUNGE refused") << ",refuse-expunge" << false;
    }
    void othersFlagsSurvive()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, removed);
        FakeImap fake;
        // Others flagged 103 and 106; 106 is a stub this run does not read whole.
        QVERIFY(start(fake, "mime,no-uidplus,others-deleted,short" + scenario, messages()));
        Reports r;
        extract::Settings s = settings(fake.host(), true, journal());
        s.journalKey = extract::Journal::newKey();
        const FinishResult f = extract::run(s, r, r.stop);
        QVERIFY(f.end == RunEnd::Completed);
        QCOMPARE(f.labels.front().expungeRefused, !removed);
        const ServerState after = serverState(fake.host());
        QVERIFY(after.all.count(106) && after.deleted.count(106));  // another's mark, kept
        if (removed) {
            QVERIFY(after.all == (std::set<quint32>{102, 104, 106, 108}));
            QCOMPARE(f.deleted, 4);
        } else {
            QCOMPARE(after.all.size(), size_t(8));
            QVERIFY(after.deleted == (std::set<quint32>{101, 103, 105, 106, 107}));
            QCOMPARE(f.deleted, 0);
        }
        QVERIFY(!QFileInfo::exists(journal()));  // completed
    }

    // A run cut between its STORE and its EXPUNGE, continued: the label is
    // not taken for done, and exactly what the first run flagged goes.
    void cutBeforeTheExpunge()
    {
        FakeImap fake;
        QVERIFY(start(fake, QStringLiteral("mime,cut-expunge"), messages()));
        extract::Settings s = settings(fake.host(), true, journal());
        s.journalKey = extract::Journal::newKey();
        Reports first;
        const FinishResult cut = extract::run(s, first, first.stop);
        QVERIFY(cut.end == RunEnd::ConnectionLost);
        QVERIFY(cut.resumable);
        const std::set<quint32> flagged = uidsOfCommands(fake.commands(), kFlagged);
        QCOMPARE(flagged.size(), size_t(8));

        s.resume = true;
        Reports second;
        const int before = fake.commands().size();
        const FinishResult f = extract::run(s, second, second.stop);
        QVERIFY(f.end == RunEnd::Completed);
        const QStringList secondCmds = fake.commands().mid(before);
        QVERIFY(uidsOfCommands(secondCmds, kExpunged) == flagged);
        QVERIFY(!secondCmds.join('\n').contains(QLatin1String("BODY.PEEK")));  // nothing read again
        QCOMPARE(second.values, first.values);
        QVERIFY(serverState(fake.host()).all.empty());

        // The same cut with another key: the journal cannot be checked, is
        // set aside, and nothing is expunged from what it says.
        FakeImap other;
        QVERIFY(start(other, QStringLiteral("mime,cut-expunge"), messages()));
        s = settings(other.host(), true, journal());
        s.journalKey = extract::Journal::newKey();
        Reports third;
        QVERIFY(extract::run(s, third, third.stop).end == RunEnd::ConnectionLost);
        s.resume = true;
        s.journalKey = extract::Journal::newKey();
        const int sent = other.commands().size();
        QVERIFY(extract::run(s, third, third.stop).end == RunEnd::Completed);
        const QStringList again = other.commands().mid(sent);
        QVERIFY(again.join('\n').contains(QLatin1String("BODY.PEEK")));  // read again from the start
        QVERIFY(QFileInfo::exists(journal() + QLatin1String(".damaged")));
    }

    // Stop takes back what was not sent and does not wait for the bodies on
    // their way when there is much to come: the run ends at once, and a
    // continued run finds what the first would have.
    void stopDoesNotWaitForBodiesOnTheirWay()
    {
        QList<QByteArray> list;
        for (int i = 0; i < 200; ++i)
            list << crlf(QStringLiteral("From: m%1@example.com\nSubject: s\n\n").arg(i).toLatin1()) + QByteArray(3000, 'x') + "\r\n";
        FakeImap fake;
        QVERIFY(start(fake, QStringLiteral("mime,slow"), list));
        struct StopAfter : Reports {
            void progress(const ProgressInfo &p) override
            {
                Reports::progress(p);
                if (progressed == 5) stop = true;
            }
        } stopping;
        extract::Settings s = settings(fake.host(), false, journal());
        QElapsedTimer t;
        t.start();
        const FinishResult f = extract::run(s, stopping, stopping.stop);
        // 200 bodies at 20 ms each take four seconds.
        QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(f.end == RunEnd::Stopped);
        QVERIFY(f.resumable);
        s.resume = true;
        Reports rest;
        QVERIFY(extract::run(s, rest, rest.stop).end == RunEnd::Completed);
        QCOMPARE(rest.values.size(), 200);
    }

    // A run begun without deletion and continued with it is another run: it
    // starts from the start and flags only what it reads.
    void deletionIsPartOfTheRun()
    {
        FakeImap fake;
        QVERIFY(start(fake, QStringLiteral("mime"), messages()));
        extract::Settings s = settings(fake.host(), false, journal());
        struct StopAfter : Reports {
            void progress(const ProgressInfo &p) override
            {
                Reports::progress(p);
                if (progressed == 3) stop = true;
            }
        } stopping;
        s.window = 1;
        const FinishResult stopped = extract::run(s, stopping, stopping.stop);
        QVERIFY(stopped.end == RunEnd::Stopped);
        QVERIFY(stopped.resumable);
        s.deleteAfter = true;
        s.journalKey = extract::Journal::newKey();
        s.resume = true;
        const int before = fake.commands().size();
        Reports second;
        const FinishResult f = extract::run(s, second, second.stop);
        QVERIFY(f.end == RunEnd::Completed);
        const QStringList cmds = fake.commands().mid(before);
        QCOMPARE(f.scanned, 8);
        QVERIFY(uidsOfCommands(cmds, kFlagged) == (std::set<quint32>{101, 102, 103, 104, 105, 106, 107, 108}));
        QVERIFY(cmds.join('\n').contains(QLatin1String("UID FETCH 101")));  // read again from the first
    }
};

QTEST_GUILESS_MAIN(TestHostileServer)
#include "TestHostileServer.moc"
