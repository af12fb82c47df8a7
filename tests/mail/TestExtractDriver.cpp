// Extraction runs on the calling thread, against the test Dovecot and the
// scripted server.
#include "common/fakeimap.h"
#include "common/maildir.h"
#include "common/mimecorpus.h"
#include "common/testenv.h"
#include "mail/extract/driver.h"
#include "mail/imap/bodystructure.h"
#include "mail/imap/imapclient.h"
#include "utils/netstate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

namespace {

const QString kJapanese = QStringLiteral("\u65e5\u672c\u8a9e");  // a label, shown decoded
const QString kJapaneseImap = QStringLiteral("&ZeVnLIqe-");     // the same, as SELECT sends it

// What one run reported, in order; a stop can be asked for when a number of
// messages have been scanned.
struct Reports : extract::Sink {
    QList<ProgressInfo> progressed;
    QList<FoundItem> values;
    std::atomic<bool> stop{false};
    int stopAtProgress = 0;

    void progress(const ProgressInfo &p) override
    {
        progressed << p;
        if (stopAtProgress > 0 && progressed.size() == stopAtProgress) stop = true;
    }
    void found(const FoundItem &f) override { values << f; }

    QStringList dataAndLabels() const
    {
        QStringList out;
        for (const FoundItem &f : values) out << f.data + QLatin1Char('|') + f.label;
        return out;
    }
    QByteArray foundAsJson() const
    {
        QJsonArray a;
        for (const FoundItem &f : values)
            a.append(QJsonArray{f.data, f.label, header_or_none(f.subject), header_or_none(f.from), header_or_none(f.to),
                                header_or_none(f.cc), header_or_none(f.bcc), f.body});
        return QJsonDocument(a).toJson(QJsonDocument::Compact);
    }
};

// Fields as letters: s subject, f from, t to, b body, c cc, B bcc.
extract::Settings settings(const QString &host, const QString &user, const QString &pass, const QStringList &labels,
                           matchers::DataKind kind = matchers::DataKind::Email, const QString &fields = "sftbcB",
                           bool del = false)
{
    extract::Settings s;
    s.endpoint.host = host;
    s.endpoint.account = user;
    s.endpoint.credential = imap::Credential::appPassword(pass);
    s.labels = labels;
    s.kind = kind;
    s.fields = searchtext::fields_from_letters(fields);
    s.deleteAfter = del;
    return s;
}

QString password()
{
    return testenv::env("SORVADEL_TEST_IMAP_PASSWORD");
}

QByteArray crlf(QByteArray s)
{
    return s.replace("\n", "\r\n");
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

// A user whose INBOX holds `count` messages "m1@example.com" ... (unseen),
// with the given Maildir flags for some of them (1-based).
bool seedNumbered(const QString &u, int count, const QMap<int, QString> &flags = {})
{
    if (!maildir::reset(u)) return false;
    for (int i = 1; i <= count; ++i)
        if (maildir::addMessage(u, "INBOX", simpleMessage("m" + QByteArray::number(i) + "@example.com"), flags.value(i))
                .isEmpty())
            return false;
    return true;
}


// What a run reported, as one text to compare: every FoundItem, and where
// the progress stood for each message with what it showed of it.
QByteArray reportOf(const Reports &r)
{
    QJsonArray progress;
    for (const ProgressInfo &p : r.progressed)
        progress.append(QJsonArray{p.id, p.total, p.labelIndex, p.subject, header_or_none(p.from), header_or_none(p.to)});
    return r.foundAsJson() + '\n' + QJsonDocument(progress).toJson(QJsonDocument::Compact);
}

// The UIDs of a sequence set ("101:103,107").
std::vector<quint32> uidsOf(const QString &set)
{
    std::vector<quint32> out;
    for (const QString &range : set.split(QLatin1Char(','))) {
        const quint32 lo = range.section(QLatin1Char(':'), 0, 0).toUInt();
        const quint32 hi = range.contains(QLatin1Char(':')) ? range.section(QLatin1Char(':'), 1, 1).toUInt() : lo;
        for (quint32 u = lo; u <= hi; ++u) out.push_back(u);
    }
    return out;
}

// The data items each UID FETCH of a list of command lines asked for, by
// UID (a line may begin with a tag, or a time and a tag).
std::map<quint32, QStringList> fetchedItems(const QStringList &commands)
{
    static const QRegularExpression fetch(QStringLiteral("(?:^| )UID FETCH (\\S+) \\((.*)\\)$"));
    std::map<quint32, QStringList> out;
    for (const QString &c : commands) {
        const QRegularExpressionMatch m = fetch.match(c.trimmed());
        if (!m.hasMatch()) continue;
        for (quint32 uid : uidsOf(m.captured(1))) out[uid] += m.captured(2).split(QLatin1Char(' '));
    }
    return out;
}

} // namespace

class TestExtractDriver : public QObject {
    Q_OBJECT
    bool m_seeded = false;

private Q_SLOTS:
    void initTestCase()
    {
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
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QStringList>("expected");
        const int email = int(matchers::DataKind::Email), zip = int(matchers::DataKind::Zip),
                  phone = int(matchers::DataKind::Phone);
        const QString in = QStringLiteral("|INBOX"), jp = QLatin1Char('|') + kJapanese;
        QTest::newRow("email, all fields")
            << email << "sftbcB"
            << QStringList{"orders@example.com" + in, "ann@example.com" + in,   "Bob@Example.COM" + in,
                           "zed@example.com" + in,    "carol@example.org" + in, "dave@example.net" + in,
                           "frank@example.com" + in,  "erin@example.com" + jp,  "gina@example.com" + jp};
        QTest::newRow("email, To") << email << "t"
                                   << QStringList{"ann@example.com" + in, "zed@example.com" + in, "erin@example.com" + jp};
        QTest::newRow("email, From and Cc")
            << email << "fc" << QStringList{"orders@example.com" + in, "Bob@Example.COM" + in, "carol@example.org" + in};
        QTest::newRow("zip, all fields") << zip << "sftbcB"
                                         << QStringList{"12345" + in, "98765-4321" + in, "54321" + in, "02134-1234" + jp};
        QTest::newRow("zip, body") << zip << "b" << QStringList{"98765-4321" + in, "54321" + in, "02134-1234" + jp};
        QTest::newRow("phone, all fields")
            << phone << "sftbcB"
            << QStringList{"555-123-4567" + in,   "555-1234" + in,     "765-4321" + in,
                           "(555) 987 6543" + in, "555-000-1111" + jp, "134-1234" + jp};
        QTest::newRow("phone, Subject") << phone << "s" << QStringList{"555-000-1111" + jp};
    }
    void valuesOfARun()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        QFETCH(int, kind);
        QFETCH(QString, fields);
        QFETCH(QStringList, expected);
        if (!m_seeded) QVERIFY(m_seeded = seedMain());
        Reports r;
        const FinishResult f = extract::run(
            settings(host, "extractuser", password(), {"INBOX", kJapaneseImap}, matchers::DataKind(kind), fields), r,
            r.stop);
        QVERIFY(f.end == RunEnd::Completed);
        QCOMPARE(f.scanned, 3);
        QCOMPARE(r.dataAndLabels(), expected);
        QCOMPARE(r.progressed.size(), 3);
    }

    // The records themselves: raw header texts ("None" when absent, folded
    // lines kept), body cut at 150 code points, progress before each message
    // with the position in the label, the run's standing and the bytes.
    void recordsOfARun()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        if (!m_seeded) QVERIFY(m_seeded = seedMain());
        Reports r;
        extract::run(settings(host, "extractuser", password(), {"INBOX", kJapaneseImap}), r, r.stop);
        QCOMPARE(r.values.size(), 9);

        const FoundItem &ann = r.values[1];
        QCOMPARE(ann.data, QStringLiteral("ann@example.com"));
        QCOMPARE(header_or_none(ann.subject), QStringLiteral("Order 12345 shipped"));
        QCOMPARE(header_or_none(ann.from), QStringLiteral("Shop <orders@example.com>"));
        QCOMPARE(header_or_none(ann.to), QStringLiteral("ann@example.com"));
        QCOMPARE(header_or_none(ann.cc), QStringLiteral("None"));
        QCOMPARE(header_or_none(ann.bcc), QStringLiteral("None"));
        QCOMPARE(ann.body, QStringLiteral("Call 555-123-4567 or 555-1234.\r\nShip to 98765-4321.\r\n..."));

        const FoundItem &frank = r.values[6];
        QCOMPARE(frank.data, QStringLiteral("frank@example.com"));
        QCOMPARE(frank.label, QStringLiteral("INBOX"));
        QCOMPARE(header_or_none(frank.subject), QStringLiteral("Forty characters of subject text, exact!"));
        QCOMPARE(header_or_none(frank.from), QStringLiteral("\"Bob\" <Bob@Example.COM>"));
        QCOMPARE(header_or_none(frank.to), QStringLiteral("ann@example.com,\r\n zed@example.com"));
        QCOMPARE(header_or_none(frank.cc), QStringLiteral("carol@example.org"));
        QCOMPARE(header_or_none(frank.bcc), QStringLiteral("dave@example.net"));
        QCOMPARE(frank.body, kBody2.left(150) + QStringLiteral("..."));

        QCOMPARE(r.progressed.size(), 3);
        const struct {
            const char *subject;
            int id, total;
            int labelIndex, found;
        } want[] = {{"Order 12345 shipped...", 1, 2, 1, 0},
                    {"Forty characters of subject te...", 2, 2, 1, 2},
                    {"Re: order, call 555-000-1111...", 1, 1, 2, 7}};
        for (int i = 0; i < 3; ++i) {
            const ProgressInfo &p = r.progressed[i];
            QCOMPARE(p.subject, QString::fromUtf8(want[i].subject));
            QCOMPARE(p.id, want[i].id);
            QCOMPARE(p.total, want[i].total);
            QCOMPARE(p.labelIndex, want[i].labelIndex);
            QCOMPARE(p.labelCount, 2);
            QCOMPARE(p.found, want[i].found);
        }
        QCOMPARE(header_or_none(r.progressed[2].from), QStringLiteral("orders@example.com"));
        QCOMPARE(header_or_none(r.progressed[2].to), QStringLiteral("Erin <erin@example.com>"));
        // Bytes: each label's total, reached by its last message.
        QVERIFY(r.progressed[0].bytesDone > 0 && r.progressed[0].bytesDone < r.progressed[0].bytesTotal);
        QCOMPARE(r.progressed[1].bytesDone, r.progressed[1].bytesTotal);
        QCOMPARE(r.progressed[2].bytesDone, r.progressed[2].bytesTotal);
    }

    // A mixed mailbox gives the same FoundItems, in the same order, whatever
    // the number of fetches in flight; every scanned message ends seen.
    void sameValuesForEveryWindow()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        const QString u = QStringLiteral("pipelineuser");
        QVERIFY(maildir::reset(u));
        QTemporaryDir tmp;
        QProcess gen;
        gen.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(SORVADEL_SOURCE_DIR "/bench/gen-maildir.py"), tmp.path(), QStringLiteral("300"),
                   QStringLiteral("7")});
        QVERIFY(gen.waitForFinished(60000) && gen.exitCode() == 0);
        QStringList files = QDir(tmp.path() + "/cur").entryList(QDir::Files);
        std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
            return a.section(QLatin1Char('.'), 0, 0).toLongLong() < b.section(QLatin1Char('.'), 0, 0).toLongLong();
        });
        QCOMPARE(files.size(), 300);
        for (const QString &f : files) {
            QFile in(tmp.path() + "/cur/" + f);
            QVERIFY(in.open(QIODevice::ReadOnly));
            QVERIFY(!maildir::addMessage(u, "INBOX", in.readAll()).isEmpty());
        }

        QByteArray first;
        for (int window : {1, 8, 64}) {
            Reports r;
            extract::Settings s = settings(host, u, password(), {"INBOX"});
            s.window = window;
            const FinishResult f = extract::run(s, r, r.stop);
            QVERIFY(f.end == RunEnd::Completed);
            QCOMPARE(f.scanned, 300);
            QVERIFY(r.values.size() > 300);
            if (first.isEmpty()) first = r.foundAsJson();
            else QCOMPARE(r.foundAsJson(), first);
            const QStringList flags = maildir::flagsOf(u, "INBOX");
            QCOMPARE(flags.size(), 300);
            QVERIFY(std::all_of(flags.begin(), flags.end(), [](const QString &x) { return x == QLatin1String("S"); }));
        }
    }

    // Every scanned message ends seen. Without deletion nothing leaves the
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
        const QString u = QStringLiteral("extractuser2");
        QVERIFY(maildir::reset(u));
        QVERIFY(maildir::createFolder(u, "Work"));
        QVERIFY(!maildir::addMessage(u, "INBOX", simpleMessage("a1@example.com")).isEmpty());
        QVERIFY(!maildir::addMessage(u, "INBOX", simpleMessage("a2@example.com"), "T").isEmpty());
        QVERIFY(!maildir::addMessage(u, "Work", simpleMessage("b1@example.com")).isEmpty());
        QVERIFY(!maildir::addMessage(u, "Work", simpleMessage("b2@example.com")).isEmpty());

        Reports r;
        const FinishResult f =
            extract::run(settings(host, u, password(), {"INBOX", "Work"}, matchers::DataKind::Email, "f", del), r, r.stop);
        QVERIFY(f.end == RunEnd::Completed);
        QCOMPARE(r.dataAndLabels(), (QStringList{"a1@example.com|INBOX", "a2@example.com|INBOX",
                                                 "b1@example.com|Work", "b2@example.com|Work"}));
        QTEST(maildir::flagsOf(u, "INBOX"), "inbox");
        QTEST(maildir::flagsOf(u, "Work"), "work");
    }

    // A stop asked for while the second message is scanned lets it finish
    // (its values, its marks), drops the fetches in flight and ends "ok".
    // Only the scanned messages are marked or removed: the later ones keep
    // their flags, and a message someone else flagged \Deleted stays, since
    // only what this run flagged is expunged (UID EXPUNGE with UIDPLUS;
    // without it the others' flags are taken off for the EXPUNGE).
    void stopInMidLabel_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("del");
        QTest::addColumn<QStringList>("inbox");
        QTest::newRow("deletion off") << "SORVADEL_TEST_IMAP_HOST" << false << QStringList{"S", "S", "T", "", "", "", "", ""};
        QTest::newRow("deletion on") << "SORVADEL_TEST_IMAP_HOST" << true << QStringList{"T", "", "", "", "", ""};
        QTest::newRow("deletion on, no UIDPLUS")
            << "SORVADEL_TEST_IMAP_NOUIDPLUS_HOST" << true << QStringList{"T", "", "", "", "", ""};
    }
    void stopInMidLabel()
    {
        QFETCH(QString, server);
        SORVADEL_SERVICE(host, server.toLatin1().constData());
        QFETCH(bool, del);
        const QString u = QStringLiteral("spareuser");
        QVERIFY(seedNumbered(u, 8, {{3, "T"}}));
        QVERIFY(maildir::createFolder(u, "Later"));
        QVERIFY(!maildir::addMessage(u, "Later", simpleMessage("later@example.com")).isEmpty());

        Reports r;
        r.stopAtProgress = 2;
        extract::Settings s = settings(host, u, password(), {"INBOX", "Later"}, matchers::DataKind::Email, "f", del);
        s.window = 4;
        const FinishResult f = extract::run(s, r, r.stop);
        QVERIFY(f.end == RunEnd::Stopped);
        QCOMPARE(f.scanned, 2);
        // How far each label got: the first partly, the second not at all.
        QCOMPARE(int(f.labels.size()), 2);
        QVERIFY(f.labels[0].state == LabelState::Partly);
        QCOMPARE(f.labels[0].scanned, 2);
        QCOMPARE(f.labels[0].total, std::optional<int>(8));
        QVERIFY(f.labels[1].state == LabelState::NotRead);
        QCOMPARE(r.progressed.size(), 2);
        QCOMPARE(r.dataAndLabels(), (QStringList{"m1@example.com|INBOX", "m2@example.com|INBOX"}));
        QTEST(maildir::flagsOf(u, "INBOX"), "inbox");
        QCOMPARE(maildir::flagsOf(u, "Later"), QStringList{""});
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

        Reports r;
        const FinishResult f =
            extract::run(settings(host, u, password(), {"Ghost", "INBOX", "Nope"}, matchers::DataKind::Email, "f"), r,
                         r.stop);
        QVERIFY(f.end == RunEnd::Completed);
        QCOMPARE(r.dataAndLabels(), QStringList{"jose@example.com|INBOX"});
        QCOMPARE(header_or_none(r.values[0].subject), QStringLiteral("Caf\u00e9 offer"));
        QCOMPARE(header_or_none(r.values[0].from), QStringLiteral("Jos\u00e9 <jose@example.com>"));
        QCOMPARE(r.progressed.size(), 1);
        QCOMPARE(r.progressed[0].labelIndex, 2);
        QCOMPARE(r.progressed[0].labelCount, 3);
    }

    // Before and during the login a failure is the login failure, with its
    // kind for the window.
    void failuresBeforeTheLogin()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        Reports r;
        const FinishResult f = extract::run(settings(host, "extractuser3", "wrong", {"INBOX"}), r, r.stop);
        QVERIFY(f.end == RunEnd::LoginFailed);
        QVERIFY(f.failure);
        QCOMPARE(f.failure->kind, imap::ErrorKind::LoginRefused);
        QVERIFY(r.progressed.isEmpty() && r.values.isEmpty());
    }

    // A sign-in token the server refuses: the first line names no app
    // password, the failure keeps the server's error report.
    void refusedTokenBeforeTheLogin()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(oauth, "SORVADEL_TEST_OAUTH_BASE");  // Dovecot then checks tokens
        Reports r;
        extract::Settings s = settings(host, "extractuser3", QString(), {"INBOX"});
        s.endpoint.credential = imap::Credential::accessToken(QStringLiteral("at-never-issued"));
        const FinishResult t = extract::run(s, r, r.stop);
        QVERIFY(t.end == RunEnd::LoginFailed);
        QVERIFY(t.failure);
        QCOMPARE(t.failure->kind, imap::ErrorKind::SignInRefused);
        QVERIFY(!t.failure->saslChallenge.isEmpty());
        QVERIFY(!t.loggedIn);
    }

    // The commands a run sends, on the scripted server, one message to a
    // FETCH but in the first row. Each of its labels holds UIDs 101 to 104:
    // 101 comes after flag updates that are no one's data, 103 cannot be read
    // (NO) and 104 has vanished; so 101 and 102 are scanned and only they are
    // marked.
    void commandSequence_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<bool>("del");
        QTest::addColumn<bool>("stopFirst");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("commands");
        const QStringList fetches{"UID SEARCH ALL",                  "UID FETCH 101:104 (RFC822.SIZE INTERNALDATE)",
                                  "UID FETCH 101 (BODY.PEEK[])",     "UID FETCH 102 (BODY.PEEK[])",
                                  "UID FETCH 103 (BODY.PEEK[])",     "UID FETCH 104 (BODY.PEEK[])"};
        const QStringList seen = fetches + QStringList{"UID STORE 101:102 +FLAGS.SILENT (\\Seen)"};
        const QStringList deleted = fetches + QStringList{"UID STORE 101:102 +FLAGS.SILENT (\\Seen \\Deleted)"};
        const QString login = QStringLiteral("LOGIN u p");
        const QStringList ab{"A", "B"};
        QTest::newRow("several messages to a FETCH")
            << "ok" << QStringList{"A"} << false << false << "ok"
            << QStringList{login, "SELECT A", "UID SEARCH ALL", "UID FETCH 101:104 (RFC822.SIZE INTERNALDATE)",
                           "UID FETCH 101:104 (BODY.PEEK[])", "UID STORE 101:102 +FLAGS.SILENT (\\Seen)", "UNSELECT",
                           "LOGOUT"};
        QTest::newRow("no deletion, UNSELECT offered")
            << "ok" << ab << false << false << "ok"
            << QStringList{login, "SELECT A"} + seen + QStringList{"SELECT B"} + seen + QStringList{"UNSELECT", "LOGOUT"};
        QTest::newRow("answers out of order")
            << "ok,ooo" << ab << false << false << "ok"
            << QStringList{login, "SELECT A"} + seen + QStringList{"SELECT B"} + seen + QStringList{"UNSELECT", "LOGOUT"};
        QTest::newRow("EXPUNGE and EXISTS in the window")
            << "ok,midwindow" << QStringList{"A"} << false << false << "ok"
            << QStringList{login, "SELECT A"} + seen + QStringList{"UNSELECT", "LOGOUT"};
        QTest::newRow("no deletion, no UNSELECT")
            << "no-unselect" << QStringList{"A"} << false << false << "ok"
            << QStringList{login, "SELECT A"} + seen + QStringList{"LOGOUT"};
        QTest::newRow("deletion with UIDPLUS: what this run flagged")
            << "ok" << ab << true << false << "ok"
            << QStringList{login, "SELECT A"} + deleted + QStringList{"UID EXPUNGE 101:102", "SELECT B"} + deleted
                   + QStringList{"UID EXPUNGE 101:102", "UNSELECT", "LOGOUT"};
        // The server answers SEARCH DELETED with every message: the two this
        // run did not flag are unflagged for the EXPUNGE and flagged again.
        QTest::newRow("deletion without UIDPLUS")
            << "no-uidplus" << QStringList{"A"} << true << false << "ok"
            << QStringList{login, "SELECT A"} + deleted
                   + QStringList{"UID SEARCH DELETED", "UID STORE 103:104 -FLAGS.SILENT (\\Deleted)", "EXPUNGE",
                                 "UID STORE 103:104 +FLAGS.SILENT (\\Deleted)", "UNSELECT", "LOGOUT"};
        QTest::newRow("changes refused are passed over")
            << "refuse-changes" << QStringList{"A"} << true << false << "ok"
            << QStringList{login, "SELECT A"} + deleted + QStringList{"UNSELECT", "LOGOUT"};
        // The SEARCH goes with the SELECT, and fails with it.
        QTest::newRow("last label refused")
            << "ok" << QStringList{"A", "nope"} << false << false << "ok"
            << QStringList{login, "SELECT A"} + seen + QStringList{"SELECT nope", "UID SEARCH ALL", "LOGOUT"};
        // A read-only label is read; nothing in it is marked or deleted.
        QTest::newRow("last label read-only: read, nothing marked")
            << "ok" << QStringList{"A", "ro"} << true << false << "ok"
            << QStringList{login, "SELECT A"} + deleted + QStringList{"UID EXPUNGE 101:102", "SELECT ro"} + fetches
                   + QStringList{"UNSELECT", "LOGOUT"};
        QTest::newRow("BAD to SELECT keeps the selection")
            << "ok" << QStringList{"A", "bad"} << false << false << "ok"
            << QStringList{login, "SELECT A"} + seen + QStringList{"SELECT bad", "UID SEARCH ALL", "UNSELECT", "LOGOUT"};
        QTest::newRow("stop before the first label")
            << "ok" << QStringList{"A"} << true << true << "ok" << QStringList{login, "LOGOUT"};
        QTest::newRow("LOGIN BAD") << "login-bad" << QStringList{"A"} << false << false << "bad" << QStringList{login};
    }
    void commandSequence()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, labels);
        QFETCH(bool, del);
        QFETCH(bool, stopFirst);
        QFETCH(QString, status);
        FakeImap fake;
        QVERIFY(fake.start(scenario));
        Reports r;
        r.stop = stopFirst;
        extract::Settings s = settings(fake.host(), "u", "p", labels, matchers::DataKind::Email, "sftbcB", del);
        s.group = QByteArray(QTest::currentDataTag()).startsWith("several") ? extract::kDefaultGroup : 1;
        const FinishResult f = extract::run(s, r, r.stop);
        QCOMPARE(QString::fromLatin1(f.ok() ? "ok" : "bad"), status);
        QTEST(untagged(fake.commands()), "commands");
        const bool scansA = status == QLatin1String("ok") && !stopFirst;
        QCOMPARE(r.progressed.size(), scansA ? 2 * int(labels.count("A") + labels.count("B") + labels.count("ro")) : 0);
        const QStringList values{"uid101@example.com|A", "uid102@example.com|A"};
        QCOMPARE(r.dataAndLabels(), scansA ? values : QStringList{});
        if (scansA) QCOMPARE(r.progressed[1].id, 2);
    }

    // What the providers answer a client that reads fast or too much, on
    // the scripted server (labels A and B of 101-104; 101 and 102 can be
    // read; with MESSAGELIMIT eight messages). A throttle slows the run and
    // it goes on (a refused fetch is asked for again); a cap, a rate limit
    // or the session's end stops it at once with the provider's words,
    // nothing more sent and nothing marked that was not scanned.
    void providerBehaviours_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("providerText");
        QTest::addColumn<QStringList>("values");  // of label A
        QTest::addColumn<int>("marked");          // UIDs marked, all labels
        const int completed = int(RunEnd::Completed), limit = int(RunEnd::ProviderLimit);
        const QStringList two{"uid101@example.com", "uid102@example.com"};
        QStringList eight;
        for (int u = 101; u <= 108; ++u) eight << QStringLiteral("uid%1@example.com").arg(u);
        QTest::newRow("OK [THROTTLED]") << "throttled" << 32 << completed << "" << two << 4;
        QTest::newRow("suggested back-off") << "ms-throttle" << 1 << completed << "" << two << 4;
        QTest::newRow("OVERQUOTA") << "overquota" << 1 << limit << "Account exceeded command or bandwidth limits."
                                   << QStringList{two[0]} << 0;
        QTest::newRow("BYE in the window") << "bye-midwindow" << 1 << limit << "Session expired, please login again."
                                           << two << 0;
        QTest::newRow("LIMIT then BYE") << "rate-limit" << 1 << limit << "UID FETCH Rate limit hit." << QStringList{two[0]} << 0;
        QTest::newRow("SELECT needs ID") << "unsafe-login" << 32 << completed << "" << two << 4;
        QTest::newRow("SELECT and SEARCH throttled") << "select-throttle" << 32 << completed << "" << two << 4;
        QTest::newRow("MESSAGELIMIT, UIDONLY") << "messagelimit" << 32 << completed << "" << eight << 16;
        QTest::newRow("MESSAGELIMIT alone") << "messagelimit,no-uidonly" << 32 << completed << "" << eight << 16;
    }
    void providerBehaviours()
    {
        QFETCH(QString, scenario);
        QFETCH(int, group);
        QFETCH(int, end);
        QFETCH(QStringList, values);
        QFETCH(int, marked);
        const int completed = int(RunEnd::Completed), limit = int(RunEnd::ProviderLimit);
        FakeImap fake;
        QVERIFY(fake.start(scenario));
        Reports r;
        extract::Settings s = settings(fake.host(), "u", "p", {"A", "B"}, matchers::DataKind::Email, "f");
        s.group = group;
        const FinishResult f = extract::run(s, r, r.stop);
        QCOMPARE(int(f.end), end);
        QTEST(f.providerText, "providerText");
        QStringList inA;
        for (const FoundItem &v : r.values)
            if (v.label == QLatin1String("A")) inA << v.data;
        QCOMPARE(inA, values);
        const QStringList cmds = untagged(fake.commands());
        // Marked: only what was scanned, and no command names more messages
        // than the server takes.
        static const QRegularExpression uidCommand(QStringLiteral("^UID (FETCH|STORE) (\\S+)"));
        int markedUids = 0;
        for (const QString &c : cmds) {
            const QRegularExpressionMatch m = uidCommand.match(c);
            if (!m.hasMatch()) continue;
            const size_t n = uidsOf(m.captured(2)).size();
            if (scenario.startsWith(QLatin1String("messagelimit"))) QVERIFY2(n <= 3, qPrintable(c));
            if (m.captured(1) == QLatin1String("STORE")) markedUids += int(n);
        }
        QCOMPARE(markedUids, marked);
        QCOMPARE(f.scanned, end == completed ? 2 * values.size() : values.size());
        if (end == limit) {
            // Nothing after the provider's answer: the second label is not opened.
            QVERIFY(f.labels[0].state == LabelState::Partly);
            QVERIFY(f.labels[1].state == LabelState::NotRead);
            QVERIFY(cmds.filter(QStringLiteral("SELECT B")).isEmpty());
            QVERIFY(cmds.filter(QStringLiteral("LOGOUT")).isEmpty());
        }
        if (scenario == QLatin1String("ms-throttle")) QVERIFY(cmds.count("UID FETCH 102 (BODY.PEEK[])") >= 2);
        if (scenario == QLatin1String("select-throttle")) {
            QCOMPARE(cmds.count("SELECT A"), 2);
            QCOMPARE(cmds.filter(QRegularExpression("^UID SEARCH")).size(), 3);
        }
        if (scenario == QLatin1String("unsafe-login")) QVERIFY(cmds.indexOf(QRegularExpression("^ID ")) < cmds.indexOf("SELECT A"));
        const bool cut = scenario.contains(QLatin1String("no-uidonly"));
        QCOMPARE(f.labels[0].messageLimit, cut ? std::optional<quint32>(3) : std::nullopt);
    }

    // At LOGIN the provider refuses a connection too many: a login failure
    // that says so.
    void tooManyConnectionsAtLogin()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("too-many-connections")));
        Reports r;
        const FinishResult f = extract::run(settings(fake.host(), "u", "p", {"A"}), r, r.stop);
        QVERIFY(f.end == RunEnd::LoginFailed);
        QVERIFY(f.failure);
        QVERIFY(f.failure->provider == imap::ProviderSignal::TooManyConnections);
    }

    // Stop during a throttle's long pause ends the run at once; the refused
    // fetch is not sent again and again, and nothing is passed over: the
    // journal continues at the first message.
    void stopDuringThrottle()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("fetch-throttle")));
        QTemporaryDir tmp;
        extract::Settings s = settings(fake.host(), "u", "p", {"A"}, matchers::DataKind::Email, "f");
        s.journalPath = tmp.filePath(QStringLiteral("journal.sqlite"));
        Reports r;
        std::thread stopper([&r] {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            r.stop = true;
        });
        QElapsedTimer took;
        took.start();
        const FinishResult f = extract::run(s, r, r.stop);
        stopper.join();
        QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
        QVERIFY(f.end == RunEnd::Stopped);
        QVERIFY(f.resumable);
        QCOMPARE(f.scanned, 0);
        const QStringList cmds = untagged(fake.commands());
        QVERIFY(cmds.filter(QRegularExpression("^UID STORE")).isEmpty());
        QVERIFY2(cmds.filter(QRegularExpression("^UID FETCH .*BODY")).size() <= 2, qPrintable(cmds.join('\n')));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("stopDuringThrottle"));
        {
            db.setDatabaseName(s.journalPath);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT scanned_to, scanned FROM label")) && q.next());
            QCOMPARE(q.value(0).toInt(), 0);
            QCOMPARE(q.value(1).toInt(), 0);
            db.close();
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("stopDuringThrottle"));
    }

    // A run stopped after three messages and continued gives, over both
    // runs, the FoundItems of one uninterrupted run (a value seen before the
    // stop is not reported again after it), and the second run scans only
    // the rest; the journal goes when the run completes. When the label's
    // UIDVALIDITY changed meanwhile it is scanned from the start, and the
    // rows found before stay.
    void continuedRun_data()
    {
        QTest::addColumn<bool>("uidValidityChanged");
        QTest::newRow("continued") << false;
        QTest::newRow("UIDVALIDITY changed") << true;
    }
    void continuedRun()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        QFETCH(bool, uidValidityChanged);
        const QString u = QStringLiteral("spareuser");
        const auto seed = [&] {
            return seedNumbered(u, 6) && maildir::createFolder(u, "Later")
                   && !maildir::addMessage(u, "INBOX", simpleMessage("m2@example.com", "and m7@example.com")).isEmpty()
                   && !maildir::addMessage(u, "Later", simpleMessage("later@example.com")).isEmpty();
        };
        QTemporaryDir tmp;
        extract::Settings s = settings(host, u, password(), {"INBOX", "Later"}, matchers::DataKind::Email, "fb");
        s.window = 2;
        s.journalPath = tmp.filePath("journal.sqlite");

        QVERIFY(seed());
        Reports whole;
        QVERIFY(extract::run(s, whole, whole.stop).end == RunEnd::Completed);

        QVERIFY(seed());
        Reports first;
        first.stopAtProgress = 3;
        const FinishResult f1 = extract::run(s, first, first.stop);
        QVERIFY(f1.end == RunEnd::Stopped);
        QVERIFY(f1.resumable);
        QVERIFY(QFile::exists(s.journalPath));
        if (uidValidityChanged) {
            // As after the folder was made anew on the server.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "uidvalidity");
            db.setDatabaseName(s.journalPath);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec("UPDATE label SET uidvalidity = uidvalidity + 1 WHERE position = 0"));
            db.close();
        }
        QSqlDatabase::removeDatabase("uidvalidity");

        s.resume = true;
        Reports second;
        const FinishResult f2 = extract::run(s, second, second.stop);
        QVERIFY(f2.end == RunEnd::Completed);
        QVERIFY(!f2.resumable);
        QVERIFY(!QFile::exists(s.journalPath));
        // The first run's rows come back first; together they are one run's.
        QCOMPARE(second.foundAsJson(), whole.foundAsJson());
        Reports before;
        before.values = second.values.mid(0, first.values.size());
        QCOMPARE(before.foundAsJson(), first.foundAsJson());
        QStringList ids;
        for (const ProgressInfo &p : second.progressed) ids << QStringLiteral("%1/%2").arg(p.id).arg(p.total);
        const QStringList all{"1/7", "2/7", "3/7", "4/7", "5/7", "6/7", "7/7", "1/1"};
        QCOMPARE(ids, uidValidityChanged ? all : QStringList(all.mid(3)));
        QCOMPARE(f2.labels[0].scanned, 7);
        QCOMPARE(f2.scanned, 8);
        QCOMPARE(maildir::flagsOf(u, "INBOX"), QString("S").repeated(7).split("", Qt::SkipEmptyParts));

        // Asked to continue with nothing to continue: a run from the start.
        QVERIFY(seed());
        Reports fresh;
        QVERIFY(extract::run(s, fresh, fresh.stop).end == RunEnd::Completed);
        QCOMPARE(fresh.foundAsJson(), whole.foundAsJson());
    }

    // The connection dropped with 30 fetches in flight: one clear end, at
    // once, that says so; no error per message, no wait for a time-out.
    void connectionDroppedWithFetchesInFlight()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("many,drop30")));
        Reports r;
        QElapsedTimer t;
        t.start();
        extract::Settings s = settings(fake.host(), "u", "p", {"A", "B"});
        s.group = 1;
        const FinishResult f = extract::run(s, r, r.stop);
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(f.end == RunEnd::ConnectionLost);
        QCOMPARE(f.failure->kind, imap::ErrorKind::ConnectionLost);
        QCOMPARE(f.scanned, 0);
        QVERIFY(r.values.isEmpty());
        const QStringList cmds = fake.commands();
        QCOMPARE(cmds.filter(QStringLiteral("BODY.PEEK")).size(), 30);  // went out at once
        QVERIFY(cmds.filter(QStringLiteral("SELECT B")).isEmpty());
    }

    // Lean reading against the test Dovecot: the fixtures, varied messages
    // with attachments of up to 60 KB before and after the text and damaged
    // ones give, for every kind, the same FoundItems and progress as whole
    // reading (and as lean reading without COMPRESS), with far fewer bytes
    // down the link. The server's record of the commands (rawlog) shows
    // that no attachment part was asked for: a message with a large
    // attachment read lean asked for fewer bytes than that attachment holds.
    void leanReadingGivesTheSameResults()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        const QString u = QStringLiteral("leanuser2");
        QVERIFY(maildir::reset(u));
        const QString rawlog = QFileInfo(maildir::userMaildir(u)).path() + "/rawlog";
        QDir(rawlog).removeRecursively();
        const QList<QByteArray> sound = mimecorpus::fixtures() + mimecorpus::generated(120, 7, 60000);
        const QList<QByteArray> corpus = sound + mimecorpus::damaged(60, 8);
        for (const QByteArray &m : corpus) QVERIFY(!maildir::addMessage(u, "INBOX", m).isEmpty());

        const auto runOnce = [&](matchers::DataKind kind, bool lean, bool compress, FinishResult *end = nullptr) {
            Reports r;
            extract::Settings s = settings(host, u, password(), {"INBOX"}, kind);
            s.leanReading = lean;
            s.wholeBelow = 0;
            s.compression = compress ? extract::Settings::Compression::Always : extract::Settings::Compression::Off;
            s.group = 5;
            const FinishResult f = extract::run(s, r, r.stop);
            if (end) *end = f;
            return f.end == RunEnd::Completed && f.scanned == corpus.size() ? reportOf(r) : QByteArray("failed");
        };
        QByteArray emails;
        for (const auto kind : {matchers::DataKind::Email, matchers::DataKind::Zip, matchers::DataKind::Phone}) {
            FinishResult whole, lean;
            const QByteArray expected = runOnce(kind, false, true, &whole);
            if (kind == matchers::DataKind::Email) emails = expected;
            QVERIFY(expected != "failed" && expected.size() > 1000);
            QCOMPARE(runOnce(kind, true, true, &lean), expected);
            QVERIFY2(lean.bytesRead * 2 < whole.bytesRead, qPrintable(QStringLiteral("%1 %2").arg(lean.bytesRead).arg(whole.bytesRead)));
            QCOMPARE(lean.bytesFull, whole.bytesFull);
        }

        // By default a server on this machine is read without COMPRESS.
        {
            Reports r;
            const FinishResult f = extract::run(settings(host, u, password(), {"INBOX"}), r, r.stop);
            FinishResult compressed;
            runOnce(matchers::DataKind::Email, true, true, &compressed);
            QVERIFY(f.end == RunEnd::Completed && f.bytesRead > compressed.bytesRead);
        }

        // Once more without COMPRESS, the server recording the commands.
        QVERIFY(QDir().mkpath(rawlog));
        QVERIFY(::chown(QFile::encodeName(rawlog).constData(), maildir::kMailUid, maildir::kMailGid) == 0 || ::geteuid() != 0);
        QCOMPARE(runOnce(matchers::DataKind::Email, true, false), emails);
        QStringList commands;
        for (const QString &f : QDir(rawlog).entryList({QStringLiteral("*.in")}, QDir::Files, QDir::Name)) {
            QFile in(rawlog + '/' + f);
            QVERIFY(in.open(QIODevice::ReadOnly));
            commands += QString::fromLatin1(in.readAll()).split(QLatin1Char('\n'));
        }
        QDir(rawlog).removeRecursively();
        const std::map<quint32, QStringList> items = fetchedItems(commands);
        QVERIFY(!items.empty());

        // The structures, for the sizes of the attachments.
        imap::Client c;
        c.open(extract::Settings(settings(host, u, password(), {})).endpoint);
        c.login(u, password());
        c.select(QStringLiteral("INBOX"));
        const std::vector<quint32> uids = c.uidSearchAll();
        const imap::Result bs = c.wait(c.submit(imap::Client::fetchItems(uids, {"BODYSTRUCTURE"}, 0)));
        c.logout();
        int withAttachment = 0, readLean = 0;
        for (const imap::FetchData &d : bs.fetched) {
            qint64 smallest = 0;
            const imap::BodyPart top = imap::parseBodyStructure(d.item);
            std::map<QString, const imap::BodyPart *> bySection;
            for (const imap::BodyPart *p : imap::preorder(top)) {
                bySection[QString::fromLatin1(p->section)] = p;
                if (p->kind == imap::BodyPart::Kind::Single && p->type != "text" && p->size >= 20000)
                    smallest = smallest ? qMin(smallest, p->size) : p->size;
            }
            if (!smallest || d.uid > quint32(sound.size())) continue;  // the share counts sound messages
            ++withAttachment;
            const QStringList asked = items.count(d.uid) ? items.at(d.uid) : QStringList{};
            if (asked.contains(QStringLiteral("BODY.PEEK[]"))) continue;  // read whole
            ++readLean;
            qint64 bytes = 0;
            static const QRegularExpression prefix(QStringLiteral("<0\\.(\\d+)>$"));
            for (const QString &item : asked) {
                const QRegularExpressionMatch m = prefix.match(item);
                if (m.hasMatch()) bytes += m.captured(1).toLongLong();
            }
            QVERIFY2(bytes < smallest, qPrintable(QStringLiteral("uid %1 asked for %2 bytes: %3").arg(d.uid).arg(bytes).arg(asked.join(' '))));
            // A part's content is asked for only of a text part.
            static const QRegularExpression content(QStringLiteral("^BODY\\.PEEK\\[([0-9.]*[0-9])\\]$"));
            for (const QString &item : asked) {
                const QRegularExpressionMatch m = content.match(item);
                if (!m.hasMatch()) continue;
                const auto it = bySection.find(m.captured(1));
                QVERIFY2(it != bySection.end() && it->second->type == "text", qPrintable(QStringLiteral("uid %1: %2").arg(d.uid).arg(item)));
            }
        }
        // The corpus holds many parts that send a message whole (no
        // Content-Type, "Attachment", boundaries derived from another one).
        QVERIFY2(withAttachment > 20 && readLean * 3 >= withAttachment * 2,
                 qPrintable(QStringLiteral("%1 of %2 read lean").arg(readLean).arg(withAttachment)));
    }

    // Lean reading against the scripted server, whose BODYSTRUCTURE says
    // what a test wants: upper-cased dispositions, a part named text/plain
    // whose own header says text/html, BODYSTRUCTURE refused with NO. The
    // FoundItems are always those of whole reading; how the messages were
    // read shows in the commands.
    void leanReadingOnTheScriptedServer_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("upper-cased dispositions") << "mime,bs-upper";
        QTest::newRow("a part named text/plain") << "mime,bs-lie";
        QTest::newRow("BODYSTRUCTURE refused") << "mime,bs-no";
    }
    void leanReadingOnTheScriptedServer()
    {
        QFETCH(QString, scenario);
        const QByteArray pdf = QByteArray(30000, 'A').toBase64();
        const auto mixed = [](const QByteArray &parts) {
            return crlf("From: a@example.com\nSubject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"o\"\n\n")
                   + parts + "--o--\r\n";
        };
        const auto part = [](const QByteArray &head, const QByteArray &body) { return "--o\r\n" + crlf(head) + "\r\n" + body + "\r\n"; };
        const QList<QByteArray> messages{
            // 101: the text after a large attachment and an HTML part (read by its parts)
            mixed(part("Content-Type: application/pdf\nContent-Disposition: attachment\nContent-Transfer-Encoding: base64\n", pdf)
                  + part("Content-Type: text/html\n", "<p>html@example.com</p>") + part("Content-Type: text/plain\n", "plain@example.com")),
            // 102: a text attachment after the text (read from its first bytes)
            mixed(part("Content-Type: text/plain\n", "first@example.com")
                  + part("Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n", "hidden@example.com")
                  + part("Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n", pdf)),
            // 103: "Attachment" is no attachment to the reading
            mixed(part("Content-Type: text/plain\nContent-Disposition: Attachment\n", "capital@example.com")
                  + part("Content-Type: text/plain\n", "second@example.com") + part("Content-Type: image/png\nContent-Transfer-Encoding: base64\n", pdf)),
            // 104: one part
            crlf("From: d@example.com\nSubject: one\n\nonly@example.com\n")};
        QTemporaryDir tmp;
        QVERIFY(FakeImap::writeMaildir(tmp.path(), messages));
        QByteArray expected;
        QStringList leanCommands;
        for (const bool lean : {false, true}) {
            FakeImap fake;
            QVERIFY(fake.start(scenario, FakeImap::Cert::Test, {QStringLiteral("--maildir"), tmp.path()}));
            Reports r;
            extract::Settings s = settings(fake.host(), "u", "p", {"INBOX"});
            s.leanReading = lean;
            s.wholeBelow = 0;
            const FinishResult f = extract::run(s, r, r.stop);
            QVERIFY(f.end == RunEnd::Completed);
            QCOMPARE(f.scanned, 4);
            if (!lean) expected = reportOf(r);
            else QCOMPARE(reportOf(r), expected);
            if (lean) leanCommands = untagged(fake.commands());
        }
        QVERIFY(expected.contains("plain@example.com") && expected.contains("capital@example.com"));
        QVERIFY(!expected.contains("hidden@example.com") && !expected.contains("second@example.com"));
        const std::map<quint32, QStringList> items = fetchedItems(leanCommands);
        const auto whole = [&](quint32 uid) { return items.count(uid) && items.at(uid).contains(QStringLiteral("BODY.PEEK[]")); };
        if (scenario.endsWith(QLatin1String("bs-no"))) {
            // Refused once, then no more asked for: every message whole.
            QCOMPARE(leanCommands.filter(QStringLiteral("BODYSTRUCTURE")).size(), 1);
            QVERIFY(whole(101) && whole(102) && whole(103) && whole(104));
        } else if (scenario.endsWith(QLatin1String("bs-lie"))) {
            // Read by its parts, 101 shows a text/html header where the
            // structure said text/plain: read whole. The others are read from
            // their first bytes, where the structure decides nothing.
            QVERIFY(whole(101));
            QVERIFY(!whole(102) && !whole(103));
        } else {
            QVERIFY(!whole(101) && !whole(102) && !whole(103) && whole(104));
            QVERIFY(items.at(101).contains(QStringLiteral("BODY.PEEK[3]")));
            QVERIFY(!items.at(101).contains(QStringLiteral("BODY.PEEK[1]")));
        }
    }

    // One message in two folders, named by one identity (Gmail's X-GM-MSGID,
    // or EMAILID where OBJECTID is offered): fetched in the first, counted
    // and flagged in the second without being fetched again. Gmail's
    // COMPRESS is used.
    void messageInTwoFoldersFetchedOnce_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("identity");
        QTest::newRow("X-GM-EXT-1") << "mime,gmail" << "[Gmail]/All Mail" << "X-GM-MSGID";
        QTest::newRow("OBJECTID") << "mime,objectid" << "Archive" << "EMAILID";
    }
    void messageInTwoFoldersFetchedOnce()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, second);
        QFETCH(QString, identity);
        QList<QByteArray> messages;
        for (int i = 0; i < 3; ++i)
            messages << crlf(QStringLiteral("From: m%1@example.com\nSubject: n%1\n\nbody%1@example.com\n").arg(i).toLatin1());
        QTemporaryDir tmp;
        QVERIFY(FakeImap::writeMaildir(tmp.path(), messages));
        FakeImap fake;
        QVERIFY(fake.start(scenario, FakeImap::Cert::Test, {"--maildir", tmp.path(), "--inbox-count", "2"}));
        Reports r;
        extract::Settings s = settings(fake.host(), "u", "p", {"INBOX", second}, matchers::DataKind::Email, "sftbcB", true);
        s.compression = extract::Settings::Compression::Always;  // as with Gmail far away
        const FinishResult f = extract::run(s, r, r.stop);
        QVERIFY(f.end == RunEnd::Completed);
        QCOMPARE(f.scanned, 5);
        QCOMPARE(r.progressed.size(), 5);
        QCOMPARE(r.progressed[3].subject, QStringLiteral("n1..."));  // a copy shows what was scanned before
        QCOMPARE(header_or_none(r.progressed[3].from), QStringLiteral("m1@example.com"));
        QStringList values = r.dataAndLabels();
        QCOMPARE(values, (QStringList{"m0@example.com|INBOX", "body0@example.com|INBOX", "m1@example.com|INBOX",
                                      "body1@example.com|INBOX", "m2@example.com|" + second, "body2@example.com|" + second}));
        const QStringList cmds = untagged(fake.commands());
        QVERIFY(cmds.contains(QStringLiteral("UID FETCH 101:102 (RFC822.SIZE INTERNALDATE %1)").arg(identity)));
        const std::map<quint32, QStringList> items = fetchedItems(cmds);
        const quint32 firstCopy = scenario.contains(QLatin1String("gmail")) ? 5001 : 7001;
        for (quint32 uid : {firstCopy, firstCopy + 1}) {
            QStringList bodies = items.count(uid) ? items.at(uid) : QStringList{};
            bodies.removeAll(QStringLiteral("RFC822.SIZE"));
            bodies.removeAll(QStringLiteral("INTERNALDATE"));
            bodies.removeAll(identity);
            QVERIFY2(bodies.isEmpty(), qPrintable(bodies.join(' ')));  // not fetched again
        }
        QVERIFY(items.at(firstCopy + 2).contains(QStringLiteral("BODY.PEEK[]")));
        QVERIFY(cmds.contains(QStringLiteral("UID STORE %1:%2 +FLAGS.SILENT (\\Seen \\Deleted)").arg(firstCopy).arg(firstCopy + 2)));
        QCOMPARE(cmds.contains(QStringLiteral("COMPRESS DEFLATE")), scenario.contains(QLatin1String("gmail")));
    }

    // A server that stops answering: the time-out ends the run.
    void serverStopsAnswering()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("fetch-stall")));
        Reports r;
        QElapsedTimer t;
        t.start();
        extract::Settings s = settings(fake.host(), "u", "p", {"A"});
        s.endpoint.timeoutMs = 700;
        const FinishResult f = extract::run(s, r, r.stop);
        QVERIFY2(t.elapsed() < 8000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(f.end == RunEnd::ConnectionLost);
        QCOMPARE(f.failure->kind, imap::ErrorKind::TimedOut);
    }
};

QTEST_GUILESS_MAIN(TestExtractDriver)
#include "TestExtractDriver.moc"
