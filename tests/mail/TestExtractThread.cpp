#include "common/fakeimap.h"
#include "common/maildir.h"
#include "common/testenv.h"
#include "mail/workers/extractthread.h"
#include "mail/extract/patterns.h"
#include "utils/netstate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

const QString kLoginFailed = QStringLiteral("Login failed. Make sure IMAP is enabled and the app password is correct.");
const QString kJapanese = QStringLiteral("\u65e5\u672c\u8a9e");    // a label, shown decoded
const QString kJapaneseImap = QStringLiteral("&ZeVnLIqe-");       // the same, as SELECT sends it

// What one run reported, in order. The worker emits from its own thread
// into direct connections, so the lists sit behind a lock.
struct Reports {
    QMutex lock;
    QList<ProgressInfo> progress;
    QList<FoundItem> found;
    QList<FinishResult> finish;

    QStringList dataAndLabels()
    {
        QMutexLocker l(&lock);
        QStringList out;
        for (const FoundItem &f : found) out << f.data + QLatin1Char('|') + f.label;
        return out;
    }
};

QString patternFor(const QString &kind)
{
    if (kind == QLatin1String("email")) return default_email_regex;
    if (kind == QLatin1String("zip")) return default_zipcode_regex;
    if (kind == QLatin1String("phone")) return default_phone_regex;
    return kind;  // any other text is handed over as it is
}

// Fields as letters: s subject, f from, t to, b body, c cc, B bcc.
void setUp(ExtractThread &t, const QString &host, const QString &user, const QString &pass, const QStringList &labels,
           const QString &kind, const QString &fields, bool del)
{
    t.server = host;
    t.account = user;
    t.apppass = pass;
    t.labels = labels;
    t.regex = patternFor(kind);
    t.use_subject = fields.contains(QLatin1Char('s'));
    t.use_from = fields.contains(QLatin1Char('f'));
    t.use_to = fields.contains(QLatin1Char('t'));
    t.use_body = fields.contains(QLatin1Char('b'));
    t.use_cc = fields.contains(QLatin1Char('c'));
    t.use_bcc = fields.contains(QLatin1Char('B'));
    t.delafterextract = del;
}

// Runs the worker to its end. stopAtProgress > 0 asks for a stop from the
// worker's own thread when that many progress reports have arrived;
// whileRunning runs on this thread right after the start.
void run(ExtractThread &t, Reports &r, int stopAtProgress = 0, const std::function<void()> &whileRunning = {})
{
    QObject ctx;
    QObject::connect(&t, &ExtractThread::processitemsign, &ctx, [&](const ProgressInfo &p) {
        QMutexLocker l(&r.lock);
        r.progress << p;
        if (stopAtProgress > 0 && r.progress.size() == stopAtProgress) t.needstop = true;
    }, Qt::DirectConnection);
    QObject::connect(&t, &ExtractThread::updateitemsign, &ctx, [&](const FoundItem &f) {
        QMutexLocker l(&r.lock);
        r.found << f;
    }, Qt::DirectConnection);
    QObject::connect(&t, &ExtractThread::finisedsign, &ctx, [&](const FinishResult &f) {
        QMutexLocker l(&r.lock);
        r.finish << f;
    }, Qt::DirectConnection);
    t.start();
    if (whileRunning) whileRunning();
    if (!t.wait(120000)) qFatal("ExtractThread did not finish");
}

QByteArray crlf(QByteArray s)
{
    return s.replace("\n", "\r\n");
}

// The Maildir flags of every message of a folder, in the order added.
QStringList maildirFlags(const QString &user, const QString &folder)
{
    const QString root = maildir::userMaildir(user);
    const QString dir = folder == QLatin1String("INBOX") ? root : root + "/." + folder;
    QStringList names = QDir(dir + "/cur").entryList(QDir::Files) + QDir(dir + "/new").entryList(QDir::Files);
    names.sort();  // names start with a rising number
    QStringList out;
    for (const QString &n : names) {
        const int info = n.indexOf(QLatin1String(":2,"));
        out << (info < 0 ? QString() : n.mid(info + 3));
    }
    return out;
}

// Commands without their tags.
QStringList untagged(const QStringList &commands)
{
    QStringList out;
    for (const QString &c : commands) out << c.section(QLatin1Char(' '), 1);
    return out;
}

const QString kBody2 = QStringLiteral("Reach ANN@EXAMPLE.COM or frank@example.com at (555) 987 6543, zip 54321. ")
                       + QStringLiteral("\u00dcber filler ").repeated(12);

// extractuser: INBOX with the whole-message example and a multipart message
// (base64 text part, an attachment part that must not count), and
// "日本語" with a single-part HTML message.
bool seedMain()
{
    const QString u = QStringLiteral("extractuser");
    if (!maildir::reset(u) || !maildir::createFolder(u, kJapanese)) return false;
    const QByteArray m1 = crlf("Subject: Order 12345 shipped\nFrom: Shop <orders@example.com>\nTo: ann@example.com\n\n"
                               "Call 555-123-4567 or 555-1234.\nShip to 98765-4321.\n");
    const QByteArray m2 = crlf("Subject: Forty characters of subject text, exact!\n"
                               "From: \"Bob\" <Bob@Example.COM>\nTo: ann@example.com,\n zed@example.com\n"
                               "Cc: carol@example.org\nBcc: dave@example.net\nMIME-Version: 1.0\n"
                               "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
                               "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n")
                          + kBody2.toUtf8().toBase64()
                          + crlf("\n--b1\nContent-Type: text/plain\nContent-Disposition: attachment; filename=n.txt\n\n"
                                 "hidden@example.com 99999 555-999-0000\n--b1--\n");
    const QByteArray m3 = crlf("Subject: Re: order, call 555-000-1111\nFrom: orders@example.com\n"
                               "To: Erin <erin@example.com>\nContent-Type: text/html; charset=utf-8\n\n"
                               "<p>Write to <a href=\"mailto:gina@example.com\">gina</a> at 02134-1234.</p>\n");
    return !maildir::addMessage(u, QStringLiteral("INBOX"), m1).isEmpty()
           && !maildir::addMessage(u, QStringLiteral("INBOX"), m2).isEmpty()
           && !maildir::addMessage(u, kJapanese, m3).isEmpty();
}

QByteArray simpleMessage(const QByteArray &from, const QByteArray &body = "hello")
{
    return "Subject: s\r\nFrom: " + from + "\r\nTo: x@example.com\r\n\r\n" + body + "\r\n";
}

} // namespace

class TestExtractThread : public QObject {
    Q_OBJECT
    bool m_seeded = false;

private Q_SLOTS:
    void initTestCase()
    {
        registerRecordTypes();
        testenv::trustTestCa();
    }
    void init()
    {
        netstate::resetForTests();
    }

    // Labels in order, messages in server order, fields in their fixed
    // order, each value once per run (e-mail addresses without regard to
    // case) with the label shown decoded.
    void valuesOfARun_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QStringList>("expected");
        const QString in = QStringLiteral("|INBOX"), jp = QLatin1Char('|') + kJapanese;
        QTest::newRow("email, all fields")
            << "email" << "sftbcB"
            << QStringList{"orders@example.com" + in, "ann@example.com" + in,   "Bob@Example.COM" + in,
                           "zed@example.com" + in,    "carol@example.org" + in, "dave@example.net" + in,
                           "frank@example.com" + in,  "erin@example.com" + jp,  "gina@example.com" + jp};
        QTest::newRow("email, To") << "email" << "t"
                                   << QStringList{"ann@example.com" + in, "zed@example.com" + in, "erin@example.com" + jp};
        QTest::newRow("email, From and Cc")
            << "email" << "fc" << QStringList{"orders@example.com" + in, "Bob@Example.COM" + in, "carol@example.org" + in};
        QTest::newRow("zip, all fields") << "zip" << "sftbcB"
                                         << QStringList{"12345" + in, "98765-4321" + in, "54321" + in, "02134-1234" + jp};
        QTest::newRow("zip, body") << "zip" << "b" << QStringList{"98765-4321" + in, "54321" + in, "02134-1234" + jp};
        QTest::newRow("phone, all fields")
            << "phone" << "sftbcB"
            << QStringList{"555-123-4567" + in,   "555-1234" + in,     "765-4321" + in,
                           "(555) 987 6543" + in, "555-000-1111" + jp, "134-1234" + jp};
        QTest::newRow("phone, Subject") << "phone" << "s" << QStringList{"555-000-1111" + jp};
    }
    void valuesOfARun()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        QFETCH(QString, kind);
        QFETCH(QString, fields);
        QFETCH(QStringList, expected);
        if (!m_seeded) QVERIFY(m_seeded = seedMain());
        ExtractThread t;
        setUp(t, host, "extractuser", testenv::env("SORVADEL_TEST_IMAP_PASSWORD"), {"INBOX", kJapaneseImap}, kind,
              fields, false);
        Reports r;
        run(t, r);
        QCOMPARE(r.finish.size(), 1);
        QCOMPARE(r.finish[0].status, QStringLiteral("ok"));
        QCOMPARE(r.finish[0].message, QString());
        QCOMPARE(r.dataAndLabels(), expected);
        QCOMPARE(r.progress.size(), 3);
    }

    // The records themselves: raw header texts ("None" when absent, folded
    // lines kept), body cut at 150 code points, progress before each message
    // with the position in the label and the run's standing.
    void recordsOfARun()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        if (!m_seeded) QVERIFY(m_seeded = seedMain());
        ExtractThread t;
        setUp(t, host, "extractuser", testenv::env("SORVADEL_TEST_IMAP_PASSWORD"), {"INBOX", kJapaneseImap},
              "email", "sftbcB", false);
        Reports r;
        run(t, r);
        QCOMPARE(r.found.size(), 9);

        const FoundItem &ann = r.found[1];
        QCOMPARE(ann.data, QStringLiteral("ann@example.com"));
        QCOMPARE(ann.subject, QStringLiteral("Order 12345 shipped"));
        QCOMPARE(ann.from, QStringLiteral("Shop <orders@example.com>"));
        QCOMPARE(ann.to, QStringLiteral("ann@example.com"));
        QCOMPARE(ann.cc, QStringLiteral("None"));
        QCOMPARE(ann.bcc, QStringLiteral("None"));
        QCOMPARE(ann.body, QStringLiteral("Call 555-123-4567 or 555-1234.\r\nShip to 98765-4321.\r\n..."));

        const FoundItem &frank = r.found[6];
        QCOMPARE(frank.data, QStringLiteral("frank@example.com"));
        QCOMPARE(frank.label, QStringLiteral("INBOX"));
        QCOMPARE(frank.subject, QStringLiteral("Forty characters of subject text, exact!"));
        QCOMPARE(frank.from, QStringLiteral("\"Bob\" <Bob@Example.COM>"));
        QCOMPARE(frank.to, QStringLiteral("ann@example.com,\r\n zed@example.com"));
        QCOMPARE(frank.cc, QStringLiteral("carol@example.org"));
        QCOMPARE(frank.bcc, QStringLiteral("dave@example.net"));
        QCOMPARE(frank.body, kBody2.left(150) + QStringLiteral("..."));

        QCOMPARE(r.progress.size(), 3);
        const struct {
            const char *subject, *id, *total;
            int labelIndex, found;
        } want[] = {{"Order 12345 shipped...", "1", "2", 1, 0},
                    {"Forty characters of subject te...", "2", "2", 1, 2},
                    {"Re: order, call 555-000-1111...", "1", "1", 2, 7}};
        for (int i = 0; i < 3; ++i) {
            const ProgressInfo &p = r.progress[i];
            QCOMPARE(p.subject, QString::fromUtf8(want[i].subject));
            QCOMPARE(p.id, QString::fromUtf8(want[i].id));
            QCOMPARE(p.total, QString::fromUtf8(want[i].total));
            QCOMPARE(p.labelIndex, want[i].labelIndex);
            QCOMPARE(p.labelCount, 2);
            QCOMPARE(p.found, want[i].found);
        }
        QCOMPARE(r.progress[2].from, QStringLiteral("orders@example.com"));
        QCOMPARE(r.progress[2].to, QStringLiteral("Erin <erin@example.com>"));
    }

    // Every fetched message ends seen. Without deletion nothing leaves the
    // server, not even a message someone else flagged \Deleted; with
    // deletion every scanned label ends empty, not only the last.
    void seenAndDeletion_data()
    {
        QTest::addColumn<bool>("del");
        QTest::addColumn<QStringList>("inbox");
        QTest::addColumn<QStringList>("work");
        QTest::newRow("deletion off") << false << QStringList{"S", "ST"} << QStringList{"S", "S"};
        QTest::newRow("deletion on") << true << QStringList{} << QStringList{};
    }
    void seenAndDeletion()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        QFETCH(bool, del);
        QFETCH(QStringList, inbox);
        QFETCH(QStringList, work);
        const QString u = QStringLiteral("extractuser2");
        QVERIFY(maildir::reset(u));
        QVERIFY(maildir::createFolder(u, "Work"));
        QVERIFY(!maildir::addMessage(u, "INBOX", simpleMessage("a1@example.com")).isEmpty());
        QVERIFY(!maildir::addMessage(u, "INBOX", simpleMessage("a2@example.com"), "T").isEmpty());
        QVERIFY(!maildir::addMessage(u, "Work", simpleMessage("b1@example.com")).isEmpty());
        QVERIFY(!maildir::addMessage(u, "Work", simpleMessage("b2@example.com")).isEmpty());

        ExtractThread t;
        setUp(t, host, u, testenv::env("SORVADEL_TEST_IMAP_PASSWORD"), {"INBOX", "Work"}, "email", "f", del);
        Reports r;
        run(t, r);
        QCOMPARE(r.finish.size(), 1);
        QCOMPARE(r.finish[0].status, QStringLiteral("ok"));
        QCOMPARE(r.dataAndLabels(), (QStringList{"a1@example.com|INBOX", "a2@example.com|INBOX",
                                                 "b1@example.com|Work", "b2@example.com|Work"}));
        QCOMPARE(maildirFlags(u, "INBOX"), inbox);
        QCOMPARE(maildirFlags(u, "Work"), work);
    }

    // A stop asked for while the second message is being read lets that
    // message finish (its values, its flag), then the label is expunged and
    // the run ends "ok"; later messages and labels stay untouched.
    void stopDuringALabel()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        const QString u = QStringLiteral("spareuser");
        QVERIFY(maildir::reset(u));
        QVERIFY(maildir::createFolder(u, "Later"));
        for (int i = 1; i <= 5; ++i)
            QVERIFY(!maildir::addMessage(u, "INBOX", simpleMessage("m" + QByteArray::number(i) + "@example.com")).isEmpty());
        QVERIFY(!maildir::addMessage(u, "Later", simpleMessage("later@example.com")).isEmpty());

        ExtractThread t;
        setUp(t, host, u, testenv::env("SORVADEL_TEST_IMAP_PASSWORD"), {"INBOX", "Later"}, "email", "f", true);
        Reports r;
        run(t, r, 2);
        QCOMPARE(r.finish.size(), 1);
        QCOMPARE(r.finish[0].status, QStringLiteral("ok"));
        QCOMPARE(r.progress.size(), 2);
        QCOMPARE(r.dataAndLabels(), (QStringList{"m1@example.com|INBOX", "m2@example.com|INBOX"}));
        QCOMPARE(maildirFlags(u, "INBOX"), (QStringList{"", "", ""}));  // 1 and 2 removed, 3 to 5 never read
        QCOMPARE(maildirFlags(u, "Later"), QStringList{""});
    }

    // Labels that cannot be selected are passed over and do not turn a run
    // whose login succeeded into a failure, also as the last label. A
    // message with 8-bit Latin-1 header text is read like any other.
    void unselectableLabelsPassedOver()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        const QString u = QStringLiteral("extractuser3");
        QVERIFY(maildir::reset(u));
        QVERIFY(maildir::createFolder(u, "Ghost.Child"));  // "Ghost" is a \Noselect container
        QVERIFY(!maildir::addMessage(u, "INBOX", "Subject: Caf\xe9 offer\r\nFrom: Jos\xe9 <jose@example.com>\r\n\r\nhi\r\n")
                     .isEmpty());

        ExtractThread t;
        setUp(t, host, u, testenv::env("SORVADEL_TEST_IMAP_PASSWORD"), {"Ghost", "INBOX", "Nope"}, "email", "f", false);
        Reports r;
        run(t, r);
        QCOMPARE(r.finish.size(), 1);
        QCOMPARE(r.finish[0].status, QStringLiteral("ok"));
        QCOMPARE(r.finish[0].message, QString());
        QCOMPARE(r.dataAndLabels(), QStringList{"jose@example.com|INBOX"});
        QCOMPARE(r.found[0].subject, QStringLiteral("Caf\u00e9 offer"));
        QCOMPARE(r.found[0].from, QStringLiteral("Jos\u00e9 <jose@example.com>"));
        QCOMPARE(r.progress.size(), 1);
        QCOMPARE(r.progress[0].labelIndex, 2);
        QCOMPARE(r.progress[0].labelCount, 3);
    }

    void failuresReportBad_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("kind");
        QTest::newRow("wrong password") << "wrong" << "email";
        QTest::newRow("unknown pattern") << QString() << R"(\d+)";
    }
    void failuresReportBad()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        QFETCH(QString, password);
        QFETCH(QString, kind);
        const QString u = QStringLiteral("extractuser3");
        ExtractThread t;
        setUp(t, host, u, password.isEmpty() ? testenv::env("SORVADEL_TEST_IMAP_PASSWORD") : password, {"INBOX"},
              kind, "sftbcB", false);
        Reports r;
        run(t, r);
        QCOMPARE(r.finish.size(), 1);
        QCOMPARE(r.finish[0].status, QStringLiteral("bad"));
        QCOMPARE(r.finish[0].message, kLoginFailed);
        QVERIFY(r.progress.isEmpty() && r.found.isEmpty());
    }

    // The commands a run sends, on a scripted server: the fake answers FETCH
    // 1 with another message's flag update first, 3 with NO and 4 with an
    // empty OK (no data, flagged all the same), and NO to STORE, EXPUNGE and
    // CLOSE.
    void commandSequence_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<bool>("del");
        QTest::addColumn<bool>("stopDuringLogin");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("commands");
        const QStringList fetches{"SEARCH ALL",        "FETCH 1 (RFC822)", "FETCH 2 (RFC822)",
                                  "FETCH 3 (RFC822)", "FETCH 4 (RFC822)"};
        const QStringList fetchStore{"SEARCH ALL",
                                     "FETCH 1 (RFC822)", "STORE 1 +FLAGS (\\Deleted)",
                                     "FETCH 2 (RFC822)", "STORE 2 +FLAGS (\\Deleted)",
                                     "FETCH 3 (RFC822)", "STORE 3 +FLAGS (\\Deleted)",
                                     "FETCH 4 (RFC822)", "STORE 4 +FLAGS (\\Deleted)",
                                     "EXPUNGE", "CLOSE"};
        const QString login = QStringLiteral("LOGIN u p");
        QTest::newRow("no deletion, UNSELECT offered")
            << "ok" << QStringList{"A", "B"} << false << false << "ok"
            << QStringList{login, "SELECT A"} + fetches + QStringList{"SELECT B"} + fetches
                   + QStringList{"UNSELECT", "LOGOUT"};
        QTest::newRow("no deletion, no UNSELECT")
            << "no-unselect" << QStringList{"A"} << false << false << "ok"
            << QStringList{login, "SELECT A"} + fetches + QStringList{"LOGOUT"};
        QTest::newRow("deletion, every label expunged")
            << "ok" << QStringList{"A", "B"} << true << false << "ok"
            << QStringList{login, "SELECT A"} + fetchStore + QStringList{"SELECT B"} + fetchStore
                   + QStringList{"LOGOUT"};
        QTest::newRow("last label refused")
            << "ok" << QStringList{"A", "nope"} << false << false << "ok"
            << QStringList{login, "SELECT A"} + fetches + QStringList{"SELECT nope", "LOGOUT"};
        QTest::newRow("last label read-only")
            << "ok" << QStringList{"A", "ro"} << true << false << "ok"
            << QStringList{login, "SELECT A"} + fetchStore + QStringList{"SELECT ro"};
        QTest::newRow("BAD to SELECT keeps the selection")
            << "ok" << QStringList{"A", "bad"} << false << false << "ok"
            << QStringList{login, "SELECT A"} + fetches + QStringList{"SELECT bad", "UNSELECT", "LOGOUT"};
        QTest::newRow("stop before the first label")
            << "login-slow" << QStringList{"A"} << true << true << "ok" << QStringList{login, "LOGOUT"};
        QTest::newRow("LOGIN BAD") << "login-bad" << QStringList{"A"} << false << false << "bad" << QStringList{login};
    }
    void commandSequence()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, labels);
        QFETCH(bool, del);
        QFETCH(bool, stopDuringLogin);
        QFETCH(QString, status);
        QFETCH(QStringList, commands);
        FakeImap fake;
        QVERIFY(fake.start(scenario));
        ExtractThread t;
        setUp(t, fake.host(), "u", "p", labels, "email", "sftbcB", del);
        Reports r;
        run(t, r, 0, [&] {
            if (!stopDuringLogin) return;
            QElapsedTimer clock;
            clock.start();
            while (!fake.commands().contains(QStringLiteral("A0001 LOGIN u p")) && clock.elapsed() < 10000) {}
            t.needstop = true;
        });
        QCOMPARE(r.finish.size(), 1);
        QCOMPARE(r.finish[0].status, status);
        QCOMPARE(untagged(fake.commands()), commands);
        // Only FETCH 2 carries a message: one progress report per scanned label.
        const int scanned = int(std::count_if(labels.begin(), labels.end(), [&](const QString &l) {
            return status == QLatin1String("ok") && !stopDuringLogin && (l == "A" || l == "B");
        }));
        QCOMPARE(r.progress.size(), scanned);
    }
};

QTEST_GUILESS_MAIN(TestExtractThread)
#include "TestExtractThread.moc"
