#include "common/fakeimap.h"
#include "common/maildir.h"
#include "common/testenv.h"
#include "mail/workers/loginthread.h"
#include "utils/netstate.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

namespace {
LoginResult runLogin(const QString &server, const QString &account, const QString &pass)
{
    LoginThread t;
    t.server = server;
    t.account = account;
    t.apppass = pass;
    QSignalSpy spy(&t, &LoginThread::finisedsign);
    t.start();
    if (!t.wait(60000)) qFatal("LoginThread did not finish");
    if (spy.count() != 1) {
        qWarning("finisedsign emitted %d times", spy.count());
        return {};
    }
    return spy.at(0).at(0).value<LoginResult>();
}

std::optional<int> installedTimeout()
{
    return netstate::snapshot().timeoutMs;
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
    void init()
    {
        netstate::resetForTests();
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
        QCOMPARE(r.status, QStringLiteral("ok"));
        QCOMPARE(installedTimeout(), std::optional<int>(netstate::kInstalledTimeoutMs));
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

    void wrongPasswordIsBadWithTimeoutInstalled()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        const LoginResult r = runLogin(host, QStringLiteral("loginuser"), QStringLiteral("wrong"));
        QCOMPARE(r.status, QStringLiteral("bad"));
        QVERIFY(r.labels.isEmpty() && r.display.isEmpty());
        QCOMPARE(installedTimeout(), std::optional<int>(netstate::kInstalledTimeoutMs));
    }

    void fakeServerOrderAndNames()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok")));
        const LoginResult r = runLogin(fake.host(), QStringLiteral("u"), QStringLiteral("p"));
        QCOMPARE(r.status, QStringLiteral("ok"));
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
        QTest::addColumn<bool>("timeoutInstalled");
        QTest::newRow("dropped during LIST") << "list-drop" << true;
        QTest::newRow("LIST BAD") << "list-bad" << true;
        QTest::newRow("LIST NO") << "list-no" << true;
        QTest::newRow("no LIST line") << "list-empty" << true;
        QTest::newRow("unparsable LIST line") << "list-garbage" << true;
        QTest::newRow("over-long literal") << "list-long-literal" << true;
        QTest::newRow("over-long line") << "list-long-line" << true;
        QTest::newRow("LOGIN BAD") << "login-bad" << true;
        QTest::newRow("greeting BYE") << "greeting-bye" << false;
    }
    void failuresGiveBadWithoutLabels()
    {
        QFETCH(QString, scenario);
        FakeImap fake;
        QVERIFY(fake.start(scenario));
        const LoginResult r = runLogin(fake.host(), QStringLiteral("u"), QStringLiteral("p"));
        QCOMPARE(r.status, QStringLiteral("bad"));
        QVERIFY(r.labels.isEmpty() && r.display.isEmpty());
        QTEST(installedTimeout().has_value(), "timeoutInstalled");
        // The connection is dropped without LOGOUT.
        for (const QString &c : fake.commands()) QVERIFY(!c.contains(QLatin1String("LOGOUT")));
    }

    void stalledServerTimesOut()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("list-stall")));
        netstate::installTimeout(1000);  // the connection takes this limit when it opens
        QElapsedTimer t;
        t.start();
        const LoginResult r = runLogin(fake.host(), QStringLiteral("u"), QStringLiteral("p"));
        QCOMPARE(r.status, QStringLiteral("bad"));
        QVERIFY(r.labels.isEmpty());
        QVERIFY2(t.elapsed() < 8000, qPrintable(QString::number(t.elapsed())));
    }

    void certificateForAnotherHostIsBad()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok"), FakeImap::Cert::OtherHost));
        const LoginResult r = runLogin(fake.host(), QStringLiteral("u"), QStringLiteral("p"));
        QCOMPARE(r.status, QStringLiteral("bad"));
        QVERIFY(!installedTimeout());  // failed before the connection opened
        QVERIFY(fake.commands().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLoginThread)
#include "TestLoginThread.moc"
