// The session without widgets, against the test Dovecot (and the scripted
// server where a real one will not misbehave): what starts and what does
// not, the states and outcomes, the Endpoint each connection gets, and that
// nothing waits at exit.
#include "common/fakeimap.h"
#include "common/maildir.h"
#include "common/testenv.h"
#include "mail/workers/extractthread.h"
#include "mail/workers/loginthread.h"
#include "session/session.h"
#include "utils/abandon.h"
#include "utils/settingsstore.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(NotStarted)

namespace {

const QString kUser = QStringLiteral("sessionuser");

QByteArray mail(int n, const QByteArray &to)
{
    return "From: Shop <orders@example.com>\r\nTo: " + to + "\r\nSubject: Order " + QByteArray::number(n) +
           "\r\nMessage-ID: <ss" + QByteArray::number(n) + "@example.com>\r\n\r\nHi\r\n";
}

// The scripted server's account ("u", app password "p").
Account fakeAccount(const FakeImap &fake)
{
    return Account{fake.host(), QStringLiteral("u"), SignInWay::AppPassword, QStringLiteral("p")};
}

RunRequest inbox(bool withField = true)
{
    RunRequest r;
    r.labels = QStringList{QStringLiteral("INBOX")};
    r.shown = r.labels;
    r.fields.to = withField;
    return r;
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_host;
    QString m_password;

    Account account(const QString &password) const
    {
        return Account{m_host, kUser, SignInWay::AppPassword, password};
    }

private Q_SLOTS:
    void initTestCase()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(password, "SORVADEL_TEST_IMAP_PASSWORD");
        testenv::trustTestCa();
        m_host = host;
        m_password = password;
        QVERIFY(maildir::reset(kUser));
        for (int i = 1; i <= 3; ++i)
            QVERIFY(!maildir::addMessage(kUser, QStringLiteral("INBOX"), mail(i, "ann" + QByteArray::number(i) + "@example.com")).isEmpty());
    }

    // A login lists the labels; a first connection waits longer than the
    // ones after a login reached the server. Logging out sends nothing.
    void logInAndOut()
    {
        SettingsStore settings;
        Session s(settings);
        s.connectWorkers();
        QSignalSpy states(&s, &Session::stateChanged);
        QSignalSpy ended(&s, &Session::loginEnded);
        QCOMPARE(s.connectionTimeoutMs(), 30000);
        QVERIFY(s.logIn(account(m_password)).started());
        QCOMPARE(s.state(), SessionState::LoggingIn);
        QCOMPARE(s.loginThread()->endpoint.timeoutMs, 30000);
        QVERIFY(ended.wait(20000));
        const LoginOutcome o = ended.at(0).at(0).value<LoginOutcome>();
        QVERIFY(o.result.ok);
        QVERIFY(o.result.labels.contains(QStringLiteral("INBOX")));
        QCOMPARE(o.account.host, m_host);
        QVERIFY(o.account.appPassword.isEmpty());  // the password is not kept
        QVERIFY(s.loginThread()->endpoint.credential.secret().isEmpty());
        QCOMPARE(s.state(), SessionState::LoggedIn);
        QCOMPARE(s.connectionTimeoutMs(), 10000);
        QCOMPARE(s.logIn(account(m_password)).reason, NotStarted::Busy);
        s.logOut();
        QCOMPARE(s.state(), SessionState::LoggedOut);
        QCOMPARE(states.count(), 3);  // LoggingIn, LoggedIn, LoggedOut
    }

    void wrongPasswordEndsLoggedOut()
    {
        SettingsStore settings;
        Session s(settings);
        s.connectWorkers();
        QSignalSpy ended(&s, &Session::loginEnded);
        QVERIFY(s.logIn(account(QStringLiteral("Wr0ng"))).started());
        QVERIFY(ended.wait(20000));
        const LoginOutcome o = ended.at(0).at(0).value<LoginOutcome>();
        QVERIFY(!o.result.ok);
        QVERIFY(o.result.failure);
        QCOMPARE(o.result.failure->kind, imap::ErrorKind::LoginRefused);
        QCOMPARE(s.state(), SessionState::LoggedOut);
        QCOMPARE(s.connectionTimeoutMs(), 30000);
    }

    // What does not start leaves the state as it was and starts no worker;
    // a run's inputs are set before its checks.
    void whatDoesNotStart_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("run");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("way");
        QTest::addColumn<bool>("labels");
        QTest::addColumn<bool>("field");
        QTest::addColumn<NotStarted>("reason");
        const int app = int(SignInWay::AppPassword), browser = int(SignInWay::Browser);
        QTest::newRow("no password") << QByteArray() << false << "ann" << "" << app << true << true << NotStarted::NoAccountOrPassword;
        QTest::newRow("no account") << QByteArray() << false << "" << "pw" << app << true << true << NotStarted::NoAccountOrPassword;
        QTest::newRow("proxy port of letters")
            << QByteArray(R"({"proxy_type": "SOCKS5", "proxy_port": "eighty"})") << false << "ann" << "pw" << app << true << true
            << NotStarted::ProxySettings;
        QTest::newRow("browser sign-in on a server without it")
            << QByteArray() << false << "ann" << "" << browser << true << true << NotStarted::NoSignIn;
        QTest::newRow("run without a label") << QByteArray() << true << "ann" << "pw" << app << false << true << NotStarted::NoLabel;
        QTest::newRow("run without a field") << QByteArray() << true << "ann" << "pw" << app << true << false << NotStarted::NoField;
        QTest::newRow("run, a span ending before it starts")
            << QByteArray() << true << "ann" << "pw" << app << true << true << NotStarted::EmptySpan;
        QTest::newRow("run, proxy port of letters")
            << QByteArray(R"({"proxy_type": "HTTP", "proxy_port": "10a80"})") << true << "ann" << "pw" << app << true << true
            << NotStarted::ProxySettings;
    }
    void whatDoesNotStart()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, run);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(int, way);
        QFETCH(bool, labels);
        QFETCH(bool, field);
        QFETCH(NotStarted, reason);
        const QString path = m_dir.filePath(QStringLiteral("cfg.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(config.isEmpty() ? QByteArray("{\"delafterextract\": true}") : config);
        f.close();
        SettingsStore settings(path);
        Session s(settings);
        QSignalSpy states(&s, &Session::stateChanged);
        const Account a{m_host, name, SignInWay(way), password};
        RunRequest request = inbox(field);
        if (!labels) request.labels.clear();
        request.kind = matchers::DataKind::Zip;
        // One day is a span; a "before" on the first day is none.
        request.since = QDate(2024, 3, 1);
        request.before = reason == NotStarted::EmptySpan ? request.since : request.since.addDays(1);
        const StartResult r = run ? s.extract(a, request) : s.logIn(a);
        QCOMPARE(r.reason, reason);
        QCOMPARE(r.failure.has_value(), reason == NotStarted::ProxySettings);
        if (r.failure) {
            QCOMPARE(r.failure->kind, imap::ErrorKind::ProxyInvalid);
            QCOMPARE(r.failure->detail, QStringLiteral("port"));
        }
        QCOMPARE(states.count(), 0);
        QVERIFY(!s.loginThread()->isRunning() && !s.extractThread()->isRunning());
        if (run && reason != NotStarted::ProxySettings) {
            QCOMPARE(s.extractThread()->kind, matchers::DataKind::Zip);
            QCOMPARE(s.extractThread()->fields.to, field);
            QVERIFY(s.extractThread()->delafterextract);
            QCOMPARE(s.extractThread()->endpoint.host, m_host);
            QCOMPARE(s.extractThread()->since, request.since);
            QCOMPARE(s.extractThread()->before, request.before);
        }
    }

    // The proxy the settings name goes with the endpoint: the login goes
    // through Dante, whose log shows it.
    void endpointCarriesTheProxy()
    {
        SORVADEL_SERVICE(port, "SORVADEL_TEST_SOCKS_PORT");
        SORVADEL_SERVICE(logPath, "SORVADEL_TEST_SOCKS_LOG");
        SettingsStore settings;
        settings.setProxyType(ProxyType::Socks5);
        settings.setProxyPort(QStringLiteral(" %1 ").arg(port));
        Session s(settings);
        s.connectWorkers();
        QSignalSpy ended(&s, &Session::loginEnded);
        const qint64 before = QFileInfo(logPath).size();
        QVERIFY(s.logIn(account(m_password)).started());
        const std::optional<netstate::Proxy> proxy = s.loginThread()->endpoint.proxy;
        QVERIFY(proxy);
        QCOMPARE(proxy->kind, netstate::ProxyKind::Socks5);
        QCOMPARE(proxy->port, port.toInt());
        QVERIFY(ended.wait(20000));
        QVERIFY(ended.at(0).at(0).value<LoginOutcome>().result.ok);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(logPath).size() > before, 3000);
    }

    // A run from LoggedOut (the command line lists no labels first) goes
    // back there; its values come as typed signals and its end once.
    void runFromLoggedOut()
    {
        SettingsStore settings;
        Session s(settings);
        s.connectWorkers();
        QSignalSpy found(&s, &Session::found);
        QSignalSpy progress(&s, &Session::progress);
        QSignalSpy ended(&s, &Session::runEnded);
        QVERIFY(s.extract(account(m_password), inbox()).started());
        QCOMPARE(s.state(), SessionState::Extracting);
        QVERIFY(ended.wait(30000));
        QCOMPARE(ended.count(), 1);
        const RunOutcome o = ended.at(0).at(0).value<RunOutcome>();
        QCOMPARE(o.result.end, RunEnd::Completed);
        QCOMPARE(o.result.scanned, 3);
        QCOMPARE(found.count(), 3);
        QCOMPARE(progress.count(), 3);
        QCOMPARE(s.state(), SessionState::LoggedOut);
        QVERIFY(s.extractThread()->endpoint.credential.secret().isEmpty());
    }

    // Stop: Stopping at once, then the end of a stopped run.
    void stopEndsTheRun()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok")));
        SettingsStore settings;
        Session s(settings);
        s.connectWorkers();
        QSignalSpy ended(&s, &Session::runEnded);
        RunRequest request = inbox();
        const Account a = fakeAccount(fake);
        QVERIFY(s.extract(a, request).started());
        s.stop();
        QCOMPARE(s.state(), SessionState::Stopping);
        QVERIFY(s.extractThread()->needstop);
        QVERIFY(ended.wait(20000));
        QCOMPARE(s.state(), SessionState::LoggedOut);
        s.stop();  // nothing runs: nothing happens
        QCOMPARE(s.state(), SessionState::LoggedOut);
    }

    // Cancel gives a login up at once: back to LoggedOut, its worker ends
    // within moments and its report never comes; the next login is the
    // user's own, with one outcome.
    void cancelLogin()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("greeting-stall")));
        SettingsStore settings;
        Session s(settings);
        s.connectWorkers();
        QSignalSpy ended(&s, &Session::loginEnded);
        QVERIFY(s.logIn(fakeAccount(fake)).started());
        QTest::qWait(300);
        QVERIFY(s.loginThread()->isRunning());
        s.cancelLogin();
        QCOMPARE(s.state(), SessionState::LoggedOut);
        QVERIFY(s.loginThread()->wait(5000));
        QTest::qWait(100);  // the worker's report, queued
        QCOMPARE(ended.count(), 0);

        QVERIFY(s.logIn(account(m_password)).started());
        QVERIFY(ended.wait(20000));
        QTest::qWait(100);
        QCOMPARE(ended.count(), 1);
        QVERIFY(ended.at(0).at(0).value<LoginOutcome>().result.ok);
        QCOMPARE(s.state(), SessionState::LoggedIn);
        s.cancelLogin();  // no login under way: nothing changes
        QCOMPARE(s.state(), SessionState::LoggedIn);
    }

    // A stopped run can be continued: an Extract with the same account and
    // choices finds it (others do not); continuing it completes it and the
    // journal goes, as starting over does. (The server holds 40 messages and
    // throttles every fetch: a pause of a second follows the first, in
    // which the stop comes with messages left.)
    void unfinishedRunContinuedOrForgotten()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("throttled,many")));
        SettingsStore settings;
        Session s(settings);
        s.connectWorkers();
        QSignalSpy ended(&s, &Session::runEnded);
        RunRequest request = inbox();
        const Account a = fakeAccount(fake);
        QVERIFY(s.forgetUnfinishedRun());
        QVERIFY(!s.unfinishedRun(a, request).found);
        QVERIFY(s.extract(a, request).started());
        QTest::qWait(500);
        s.stop();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
        QVERIFY(ended.at(0).at(0).value<RunOutcome>().result.resumable);
        QVERIFY(s.unfinishedRun(a, request).found);
        RunRequest other = request;
        other.kind = matchers::DataKind::Phone;
        QVERIFY(!s.unfinishedRun(a, other).found);

        request.resume = true;
        QVERIFY(s.extract(a, request).started());
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 20000);
        QCOMPARE(ended.at(1).at(0).value<RunOutcome>().result.end, RunEnd::Completed);
        QVERIFY(!s.unfinishedRun(a, request).found);

        QVERIFY(s.extract(a, inbox()).started());
        QTest::qWait(500);
        s.stop();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 3, 20000);
        QVERIFY(s.unfinishedRun(a, request).found);
        QVERIFY(s.forgetUnfinishedRun());
        QVERIFY(!s.unfinishedRun(a, request).found);
    }

    // At exit nothing is awaited: a login stuck at a server that never
    // greets is left behind, and reports nothing afterwards.
    void abandonWaitsForNothing()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("greeting-stall")));
        SettingsStore settings;
        auto *s = new Session(settings);
        s->connectWorkers();
        s->setTimeoutOverride(60000);
        QSignalSpy ended(s, &Session::loginEnded);
        QVERIFY(s->logIn(fakeAccount(fake)).started());
        QCOMPARE(s->loginThread()->endpoint.timeoutMs, 60000);
        QTest::qWait(300);
        QVERIFY(s->loginThread()->isRunning());
        const int before = abandon::running();
        QElapsedTimer clock;
        clock.start();
        delete s;
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(abandon::running(), before + 1);
        QTest::qWait(100);
        QCOMPARE(ended.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "TestSession.moc"
