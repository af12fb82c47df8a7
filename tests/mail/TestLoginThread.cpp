#include "common/fakeimap.h"
#include "common/maildir.h"
#include "common/testenv.h"
#include "mail/oauth/oauthsasl.h"
#include "mail/workers/loginthread.h"
#include "utils/netstate.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

namespace {
// The time-out each connection waits (the session chooses it per login).
LoginResult runLogin(const QString &server, const QString &account, const imap::Credential &credential,
                     int timeoutMs = netstate::kInitialTimeoutMs)
{
    LoginThread t;
    t.endpoint.host = server;
    t.endpoint.account = account;
    t.endpoint.credential = credential;
    t.endpoint.timeoutMs = timeoutMs;
    QSignalSpy spy(&t, &LoginThread::finisedsign);
    t.start();
    if (!t.wait(60000)) qFatal("LoginThread did not finish");
    if (spy.count() != 1) {
        qWarning("finisedsign emitted %d times", spy.count());
        return {};
    }
    return spy.at(0).at(0).value<LoginResult>();
}

LoginResult runLogin(const QString &server, const QString &account, const QString &pass)
{
    return runLogin(server, account, imap::Credential::appPassword(pass));
}
} // namespace

class TestLoginThread : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        registerRecordTypes();
        testenv::trustTestCa();
    }
    void listsDovecotFolders()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        const QString user = QStringLiteral("listuser");
        QVERIFY(maildir::reset(user));
        const QStringList folders = {QStringLiteral("Projects"), QStringLiteral("Projects.2024"),
                                     QStringLiteral("\u65e5\u672c\u8a9e"), QStringLiteral("Tom & Jerry"),
                                     QStringLiteral("Say \"hi\" there"), QStringLiteral("Entw\u00fcrfe"),
                                     QStringLiteral("Ghost.Child")};
        for (const QString &f : folders) QVERIFY(maildir::createFolder(user, f));

        const LoginResult r = runLogin(host, user, testenv::env("SORVADEL_TEST_IMAP_PASSWORD"));
        QVERIFY(r.ok);
        // Dovecot lists in its own (directory) order; the labels pair up
        // encoded and decoded name entry by entry.
        QCOMPARE(r.labels.size(), r.display.size());
        QMap<QString, QString> byLabel;
        for (int i = 0; i < r.labels.size(); ++i) byLabel.insert(r.labels[i], r.display[i]);
        const QMap<QString, QString> expected = {
            {"INBOX", "INBOX"},
            {"Projects", "Projects"},
            {"Projects.2024", "Projects.2024"},
            {"&ZeVnLIqe-", QStringLiteral("\u65e5\u672c\u8a9e")},
            {"Tom &- Jerry", "Tom & Jerry"},
            {"Say \"hi\" there", "Say \"hi\" there"},
            {"Entw&APw-rfe", QStringLiteral("Entw\u00fcrfe")},
            {"Ghost", "Ghost"},  // \Noselect container, still listed
            {"Ghost.Child", "Ghost.Child"},
        };
        QCOMPARE(byLabel, expected);
        QCOMPARE(r.labels.size(), expected.size());
    }

    void wrongPasswordIsBad()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        const LoginResult r = runLogin(host, QStringLiteral("loginuser"), QStringLiteral("wrong"));
        QVERIFY(!r.ok);
        QVERIFY(r.labels.isEmpty() && r.display.isEmpty());
        QVERIFY(r.failure);
        QCOMPARE(r.failure->kind, imap::ErrorKind::LoginRefused);
    }

    void fakeServerOrderAndNames()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok")));
        const LoginResult r = runLogin(fake.host(), QStringLiteral("u"), QStringLiteral("p"));
        QVERIFY(r.ok);
        // Server order, duplicates kept, \Noselect kept, the empty name
        // dropped, a literal name accepted, invalid modified UTF-7 shown raw.
        QCOMPARE(r.labels, (QStringList{"Zeta", "Alpha", "Lit \"Name\"", "Zeta", "Tom &- Jerry", "&ZeVnLIqe-",
                                        "Say \"hi\" there", "INBOX", "Bad&Utf7"}));
        QCOMPARE(r.display, (QStringList{"Zeta", "Alpha", "Lit \"Name\"", "Zeta", "Tom & Jerry",
                                         QStringLiteral("\u65e5\u672c\u8a9e"), "Say \"hi\" there", "INBOX",
                                         "Bad&Utf7"}));
        QCOMPARE(fake.commands(), (QStringList{"A0001 LOGIN u p", "A0002 LIST \"\" \"*\"", "A0003 LOGOUT"}));
    }

    void failuresGiveBadWithoutLabels_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("dropped during LIST") << "list-drop";
        QTest::newRow("LIST BAD") << "list-bad";
        QTest::newRow("LIST NO") << "list-no";
        QTest::newRow("no LIST line") << "list-empty";
        QTest::newRow("unparsable LIST line") << "list-garbage";
        QTest::newRow("over-long literal") << "list-long-literal";
        QTest::newRow("over-long line") << "list-long-line";
        QTest::newRow("LOGIN BAD") << "login-bad";
        QTest::newRow("greeting BYE") << "greeting-bye";
    }
    void failuresGiveBadWithoutLabels()
    {
        QFETCH(QString, scenario);
        FakeImap fake;
        QVERIFY(fake.start(scenario));
        const LoginResult r = runLogin(fake.host(), QStringLiteral("u"), QStringLiteral("p"));
        QVERIFY(!r.ok);
        QVERIFY(r.labels.isEmpty() && r.display.isEmpty());
        // The connection is dropped without LOGOUT.
        for (const QString &c : fake.commands()) QVERIFY(!c.contains(QLatin1String("LOGOUT")));
    }

    // A token logs in with AUTHENTICATE, chosen from the capabilities read
    // before the login; a refusal is answered as the mechanism asks and ends
    // in SignInRefused, never in a hang, and the token shows nowhere.
    void tokenLogin_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("exchange");  // the commands up to LIST or the end; "<ir>" the response
        QTest::addColumn<bool>("challenge");        // the server's error report kept
        QTest::newRow("SASL-IR") << "xoauth2,sasl-ir" << true
                                 << QStringList{"A0001 AUTHENTICATE XOAUTH2 <ir>"} << false;
        QTest::newRow("capabilities asked, response after the + challenge")
            << "xoauth2,bare-greeting" << true
            << QStringList{"A0001 CAPABILITY", "A0002 AUTHENTICATE XOAUTH2", "(response) <ir>"} << false;
        QTest::newRow("error challenge acknowledged, then NO") << "xoauth2,sasl-ir,auth-refuse" << false
            << QStringList{"A0001 AUTHENTICATE XOAUTH2 <ir>", "(response)"} << true;
        QTest::newRow("server that keeps challenging is cancelled") << "xoauth2,auth-nag" << false
            << QStringList{"A0001 AUTHENTICATE XOAUTH2", "(response) <ir>", "(response)", "(response) *"} << true;
        QTest::newRow("no token mechanism offered") << "ok" << false << QStringList{} << false;
    }
    void tokenLogin()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, ok);
        QFETCH(QStringList, exchange);
        QFETCH(bool, challenge);
        const QString token = QStringLiteral("at-Secret-Token-4711");
        const QString ir = QString::fromLatin1(oauth::xoauth2_initial_response(QStringLiteral("u"), token));
        FakeImap fake;
        QVERIFY(fake.start(scenario));
        QElapsedTimer clock;
        clock.start();
        // A hang would end at the time-out, failing the row.
        const LoginResult r = runLogin(fake.host(), QStringLiteral("u"), imap::Credential::accessToken(token), 5000);
        QVERIFY(clock.elapsed() < 4000);
        QCOMPARE(r.ok, ok);
        QStringList sent;
        for (const QString &c : fake.commands()) {
            if (c.contains(QLatin1String(" LIST ")) || c.contains(QLatin1String(" LOGOUT"))) break;
            sent << QString(c).replace(ir, QStringLiteral("<ir>"));
        }
        QCOMPARE(sent, exchange);
        if (ok) return;
        QVERIFY(r.failure);
        QCOMPARE(r.failure->kind, imap::ErrorKind::SignInRefused);
        QCOMPARE(!r.failure->saslChallenge.isEmpty(), challenge);
        for (const QString &text : {r.failure->text, r.failure->detail})
            QVERIFY2(!text.contains(token) && !text.contains(ir), qPrintable(text));
    }

    void stalledServerTimesOut()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("list-stall")));
        QElapsedTimer t;
        t.start();
        const LoginResult r = runLogin(fake.host(), QStringLiteral("u"), imap::Credential::appPassword(QStringLiteral("p")), 1000);
        QVERIFY(!r.ok);
        QVERIFY(r.labels.isEmpty());
        QVERIFY2(t.elapsed() < 8000, qPrintable(QString::number(t.elapsed())));
    }

    void certificateForAnotherHostIsBad()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok"), FakeImap::Cert::OtherHost));
        const LoginResult r = runLogin(fake.host(), QStringLiteral("u"), QStringLiteral("p"));
        QVERIFY(!r.ok);
        QVERIFY(r.failure);
        QCOMPARE(r.failure->kind, imap::ErrorKind::TlsFailed);
        QVERIFY(fake.commands().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLoginThread)
#include "TestLoginThread.moc"
