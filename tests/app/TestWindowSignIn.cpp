// Browser sign-in through the main window: the account group's ways, and
// Login and Extract with a token against the test authorization server
// (tests/scripts/oauthserver.py) and the test Dovecot, the "browser" a URL
// handler of the test, the credential store the throwaway keyring of ./test.
#include "common/fakeimap.h"
#include "common/maildir.h"
#include "common/testbrowser.h"
#include "common/testenv.h"
#include "common/windowharness.h"
#include "mail/oauth/authorizer.h"
#include "mail/oauth/oauthproviders.h"
#include "mail/oauth/oauthtokens.h"
#include "mail/workers/extractthread.h"
#include "mail/workers/loginthread.h"
#include "session/resultsmodel.h"
#include "utils/confighelp.h"
#include "utils/globals.h"
#include "utils/settingsstore.h"
#include "utils/translating.h"
#include "utils/url2json.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

const QString kUser = QStringLiteral("signinuser");
const QString kSignInFailed = QStringLiteral("Login failed. Make sure IMAP is enabled for the account.");

QByteArray mail(int n, const QByteArray &to)
{
    return "From: Shop <orders@example.com>\r\nTo: " + to + "\r\nSubject: Order " + QByteArray::number(n) +
           "\r\nMessage-ID: <s" + QByteArray::number(n) + "@example.com>\r\n\r\nHi\r\n";
}

} // namespace

class TestWindowSignIn : public QObject {
    Q_OBJECT
    TestBrowser m_browser;
    QString m_base;
    QString m_dovecot;

    // Outlook's entry pointed at the test authorization server `base`, for
    // the IMAP server `host`.
    static void pointOutlookAt(const QString &base, const QString &host)
    {
        oauth::Provider p = oauth::microsoft_provider();
        p.authorizeUrl = base + QStringLiteral("/authorize");
        p.tokenUrl = base + QStringLiteral("/token");
        p.imapHosts = QStringList{host};
        oauth::override_provider_for_tests(p);
    }
    // The configuration of a window that signs in with the test client,
    // with further members.
    static QByteArray config(const QJsonObject &more = {})
    {
        QJsonObject cfg{{"firstrun", false}, {"oauth_microsoft_client_id", "sorvadel-test-client"}};
        for (auto it = more.begin(); it != more.end(); ++it) cfg.insert(it.key(), it.value());
        return QJsonDocument(cfg).toJson();
    }
    QJsonArray tokenRequests()
    {
        QJsonArray mine;
        const QJsonArray all = QJsonDocument::fromJson(url2string(m_base + QStringLiteral("/requests")).toUtf8()).array();
        for (const QJsonValue &v : all)
            if (v.toObject().value(QStringLiteral("user")).toString() == kUser) mine.append(v);
        return mine;
    }
    void control(const QString &action)
    {
        const HttpAnswer a = url2post_form(m_base + QStringLiteral("/control"),
                                           {{QStringLiteral("action"), action}, {QStringLiteral("user"), kUser}});
        QCOMPARE(a.status, 200L);
    }
    static oauth::Provider outlook() { return oauth::with_configured_client(oauth::microsoft_provider(), SettingsStore(g_cfg)); }
    static bool storedSignIn()
    {
        return keychain_read(oauth::refresh_token_key(outlook(), kUser)).status == KeychainStatus::Ok;
    }
    // Clicks Login with browser sign-in for `host` and waits for its box.
    static bool logIn(HarnessWindow &w, const QString &host)
    {
        w.useServer(host);
        w.ui->lineEdit_account->setText(kUser);
        w.ui->radioButton_browser->setChecked(true);
        w.messages.clear();
        w.ui->pushButton_login->click();
        return QTest::qWaitFor([&] { return !w.messages.isEmpty() && w.uiState() != UiState::LoggingIn; }, 30000);
    }
    static bool extract(HarnessWindow &w)
    {
        if (auto *inbox = w.ui->listWidget_labels->item(0)) inbox->setCheckState(Qt::Checked);
        w.ui->listWidget_fields->item(2)->setCheckState(Qt::Checked);  // To
        w.messages.clear();
        w.ui->pushButton_extract->click();
        return QTest::qWaitFor([&] { return !w.messages.isEmpty() && w.uiState() == UiState::LoggedIn; }, 30000);
    }
    // Forgets every sign-in of the test user: each test starts without one.
    void forgetAll()
    {
        oauth::forget_sign_in(outlook(), kUser);
    }

private Q_SLOTS:
    void initTestCase()
    {
        SORVADEL_SERVICE(base, "SORVADEL_TEST_OAUTH_BASE");
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(ca, "SORVADEL_TEST_CA");
        if (!testenv::servicesRequired())
            QSKIP("uses the credential store: run through ./test (throwaway keyring)");
        m_base = base;
        m_dovecot = host;
        url2json_set_extra_ca(ca);
        QVERIFY(testenv::trustTestCa());
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
        QVERIFY(maildir::reset(kUser));
        for (int i = 1; i <= 3; ++i)
            QVERIFY(!maildir::addMessage(kUser, QStringLiteral("INBOX"), mail(i, "ann" + QByteArray::number(i) + "@example.com")).isEmpty());
    }
    void init()
    {
        m_browser.reset();
        pointOutlookAt(m_base, m_dovecot);
    }
    void cleanup() { oauth::override_provider_for_tests(oauth::Provider{}); }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    // Outlook signs in with the browser by default, Gmail offers it beside
    // the app password, other hosts keep the app password alone; the way
    // chosen is remembered per provider and account.
    void accountGroupOffersTheWay()
    {
        oauth::override_provider_for_tests(oauth::Provider{});  // the real providers' hosts
        testenv::WindowEnv env;
        env.writeConfig(config());
        {
            HarnessWindow w;
            const auto shows = [&w](bool radios, bool password) {
                return !w.ui->radioButton_browser->isHidden() == radios && !w.ui->radioButton_apppass->isHidden() == radios &&
                       !w.ui->lineEdit_apppass->isHidden() == password && !w.ui->label_2->isHidden() == password;
            };
            w.ui->comboBox_provider->setCurrentText(QStringLiteral("Outlook"));
            QVERIFY(shows(true, false));
            QCOMPARE(w.chosenSignInWay(), SignInWay::Browser);
            w.ui->comboBox_provider->setCurrentText(QStringLiteral("Gmail"));
            QVERIFY(shows(true, true));
            QCOMPARE(w.chosenSignInWay(), SignInWay::AppPassword);
            w.useServer(QStringLiteral("imap.example.org"));
            QVERIFY(shows(false, true));
            QCOMPARE(w.chosenSignInWay(), SignInWay::AppPassword);
            QVERIFY(w.ui->frame_signin->isHidden());

            // Gmail with the browser for this account, kept at closing.
            w.ui->comboBox_provider->setCurrentText(QStringLiteral("Gmail"));
            w.ui->lineEdit_account->setText(QStringLiteral("Someone@example.com"));
            w.ui->radioButton_browser->setChecked(true);
            QVERIFY(shows(true, false));
            w.answer = QMessageBox::Yes;
            QCloseEvent close;
            w.closeEvent(&close);
            QVERIFY(close.isAccepted());
        }
        HarnessWindow w;
        QCOMPARE(w.ui->comboBox_provider->currentText(), QStringLiteral("Gmail"));
        QCOMPARE(w.chosenSignInWay(), SignInWay::Browser);
        // Another account has no way of its own: the provider's default comes
        // with the next provider change only.
        w.ui->comboBox_provider->setCurrentText(QStringLiteral("Outlook"));
        w.ui->comboBox_provider->setCurrentText(QStringLiteral("Gmail"));
        QCOMPARE(w.chosenSignInWay(), SignInWay::Browser);
        w.ui->lineEdit_account->setText(QStringLiteral("other@example.com"));
        w.ui->comboBox_provider->setCurrentText(QStringLiteral("Outlook"));
        w.ui->comboBox_provider->setCurrentText(QStringLiteral("Gmail"));
        QCOMPARE(w.chosenSignInWay(), SignInWay::AppPassword);
    }

    // Login opens the browser once, lists the labels over a token, every
    // run gets its token (from memory while it lives, refreshed when it is
    // about to expire), and after a logout the next login is silent. The
    // refresh token is in the keyring and nowhere in the configuration.
    void signInListLabelsAndExtract()
    {
        forgetAll();
        testenv::WindowEnv env;
        env.writeConfig(config());
        HarnessWindow w;
        m_browser.expires = 3600;
        QVERIFY(logIn(w, m_dovecot));
        QCOMPARE(w.messages.last().text, QStringLiteral("You have successfully logged in."));
        QCOMPARE(m_browser.opened.size(), 1);
        QCOMPARE(w.ui->listWidget_labels->item(0)->text(), QStringLiteral("INBOX"));
        QVERIFY(storedSignIn());
        QCOMPARE(tokenRequests().size(), 1);

        QVERIFY(extract(w));
        // The usual line first; what the run got through below it.
        QCOMPARE(w.messages.last().text.section(QLatin1Char('\n'), 0, 0), QStringLiteral("The process has been completed."));
        QCOMPARE(w.results()->rowCount(), 3);
        QCOMPARE(tokenRequests().size(), 1);  // the token in memory served

        // An access token about to expire is refreshed before the run.
        const oauth::TokenSet held = *oauth::remembered_tokens(outlook(), kUser);
        oauth::TokenSet expiring = held;
        expiring.access.expiresAt = QDateTime::currentDateTimeUtc().addSecs(60);
        oauth::remember_tokens(outlook(), kUser, expiring);
        QVERIFY(extract(w));
        // The usual line first; what the run got through below it.
        QCOMPARE(w.messages.last().text.section(QLatin1Char('\n'), 0, 0), QStringLiteral("The process has been completed."));
        QCOMPARE(tokenRequests().size(), 2);
        QCOMPARE(tokenRequests().last().toObject().value(QStringLiteral("grant_type")).toString(), QStringLiteral("refresh_token"));
        QVERIFY(oauth::remembered_tokens(outlook(), kUser)->access.token != held.access.token);

        // Logout keeps the sign-in: a new program run logs in without the browser.
        w.ui->pushButton_login->click();
        QCOMPARE(w.uiState(), UiState::LoggedOut);
        QVERIFY(storedSignIn());
        oauth::forget_remembered_tokens(outlook(), kUser);
        QVERIFY(logIn(w, m_dovecot));
        QCOMPARE(w.messages.last().text, QStringLiteral("You have successfully logged in."));
        QCOMPARE(m_browser.opened.size(), 1);

        // Nothing of the sign-in in the configuration but the way chosen.
        const QByteArray cfg = env.readConfig();
        const QString refresh = keychain_read(oauth::refresh_token_key(outlook(), kUser)).value;
        QVERIFY(!cfg.contains(refresh.toUtf8()));
        QVERIFY(!cfg.contains("rt-") && !cfg.contains("at-"));
        const QJsonArray ways = QJsonDocument::fromJson(cfg).object().value(QStringLiteral("signin_ways")).toArray();
        QCOMPARE(ways.size(), 1);
        QCOMPARE(ways[0].toObject().value(QStringLiteral("way")).toString(), QStringLiteral("browser"));
    }

    // A refresh token the provider withdrew: the browser is asked again.
    void revokedSignInAsksForTheBrowserAgain()
    {
        forgetAll();
        testenv::WindowEnv env;
        env.writeConfig(config());
        HarnessWindow w;
        QVERIFY(logIn(w, m_dovecot));
        w.ui->pushButton_login->click();  // logout
        control(QStringLiteral("revoke"));
        oauth::forget_remembered_tokens(outlook(), kUser);
        QVERIFY(logIn(w, m_dovecot));
        QCOMPARE(w.messages.last().text, QStringLiteral("You have successfully logged in."));
        QCOMPARE(m_browser.opened.size(), 2);
        QVERIFY(storedSignIn());
    }

    // The mail server refuses a token that is still fresh by its time (the
    // provider withdrew it): one fresh token is fetched and the run goes on.
    void refusedTokenIsReplacedOnce()
    {
        forgetAll();
        testenv::WindowEnv env;
        env.writeConfig(config());
        HarnessWindow w;
        QVERIFY(logIn(w, m_dovecot));
        const int before = tokenRequests().size();
        control(QStringLiteral("expire"));
        QVERIFY(extract(w));
        // The usual line first; what the run got through below it.
        QCOMPARE(w.messages.last().text.section(QLatin1Char('\n'), 0, 0), QStringLiteral("The process has been completed."));
        QCOMPARE(tokenRequests().size(), before + 1);
        QCOMPARE(m_browser.opened.size(), 1);
    }

    // A server that refuses every token (scripted: Dovecot takes a fresh
    // one): after the token in memory, a fresh one is refused too; the box
    // says why, the stored sign-in is forgotten, nothing hangs.
    void refusedTokenEndsInTheLoginBox()
    {
        forgetAll();
        testenv::WindowEnv env;
        env.writeConfig(config());
        HarnessWindow w;
        QVERIFY(logIn(w, m_dovecot));  // signed in
        w.ui->pushButton_login->click();  // logout
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("xoauth2,sasl-ir,auth-refuse")));
        pointOutlookAt(m_base, fake.host());
        const int before = tokenRequests().size();
        QVERIFY(logIn(w, fake.host()));
        QCOMPARE(tokenRequests().size(), before + 1);  // the refresh
        QCOMPARE(m_browser.opened.size(), 1);
        QCOMPARE(w.messages.size(), 1);
        const QString text = w.messages[0].text;
        QVERIFY2(text.startsWith(kSignInFailed + QStringLiteral("\n\nThe mail server did not accept the sign-in")),
                 qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("at-")));
        QCOMPARE(w.uiState(), UiState::LoggedOut);
        QVERIFY(w.ui->pushButton_login->isEnabled());
        // Tried twice: the first token, then a fresh one.
        int attempts = 0;
        for (const QString &c : fake.commands()) attempts += c.contains(QLatin1String("AUTHENTICATE XOAUTH2"));
        QCOMPARE(attempts, 2);
        QVERIFY(!storedSignIn());
    }

    // What ends a sign-in before the mail server is reached: no worker
    // starts, the box tells why (nothing for the user's own Cancel), and the
    // window can log in again.
    void signInThatDoesNotComplete_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("box");  // the start of the box, "" for none
        QTest::newRow("consent denied") << "deny" << "Sign-in was cancelled in the browser";
        QTest::newRow("cancelled while waiting") << "cancel" << "";
        QTest::newRow("timed out") << "timeout" << "Sign-in timed out";
        QTest::newRow("no client ID") << "unconfigured" << "Browser sign-in with Outlook is not set up";
    }
    void signInThatDoesNotComplete()
    {
        QFETCH(QString, how);
        QFETCH(QString, box);
        forgetAll();
        testenv::WindowEnv env;
        env.writeConfig(how == QLatin1String("unconfigured") ? QByteArray(R"({"firstrun": false})") : config());
        HarnessWindow w;
        if (how == QLatin1String("deny")) m_browser.behaviour = QStringLiteral("deny");
        if (how == QLatin1String("cancel") || how == QLatin1String("timeout")) m_browser.stayAway = true;
        if (how == QLatin1String("timeout")) w.authorizer()->setTimeoutMs(500);
        w.useServer(m_dovecot);
        w.ui->lineEdit_account->setText(kUser);
        w.ui->radioButton_browser->setChecked(true);
        w.ui->pushButton_login->click();
        if (how == QLatin1String("cancel")) {
            // The wait shows, with its Cancel, and the account cannot change meanwhile.
            QTRY_COMPARE(w.signInStep(), SignInStep::Browser);
            QVERIFY(!w.ui->frame_signin->isHidden());
            QVERIFY(!w.ui->groupBox_acc->isEnabled());
            QCOMPARE(w.ui->pushButton_login->text(), QStringLiteral("Please wait"));
            w.ui->pushButton_cancelsignin->click();
        }
        QTRY_COMPARE_WITH_TIMEOUT(w.uiState(), UiState::LoggedOut, 10000);
        QTest::qWait(50);
        QCOMPARE(w.messages.size(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty()) QVERIFY2(w.messages[0].text.startsWith(box), qPrintable(w.messages[0].text));
        QCOMPARE(w.signInStep(), SignInStep::None);
        QVERIFY(w.ui->frame_signin->isHidden());
        QVERIFY(w.ui->groupBox_acc->isEnabled());
        QVERIFY(w.ui->pushButton_login->isEnabled());
        QVERIFY(!w.loginthread->isRunning());
        QVERIFY(!storedSignIn());
        QCOMPARE(m_browser.opened.size(), how == QLatin1String("unconfigured") ? 0 : 1);
    }

    // Stop while a run waits for the browser ends the run; no worker starts.
    void stopWhileARunWaitsForTheBrowser()
    {
        forgetAll();
        testenv::WindowEnv env;
        env.writeConfig(config());
        HarnessWindow w;
        QVERIFY(logIn(w, m_dovecot));
        oauth::forget_sign_in(outlook(), kUser);  // the run needs the browser
        m_browser.stayAway = true;
        if (auto *inbox = w.ui->listWidget_labels->item(0)) inbox->setCheckState(Qt::Checked);
        w.ui->listWidget_fields->item(2)->setCheckState(Qt::Checked);
        w.messages.clear();
        w.ui->pushButton_extract->click();
        QTRY_COMPARE(w.signInStep(), SignInStep::Browser);
        QCOMPARE(w.ui->pushButton_extract->text(), QStringLiteral("Stop"));
        w.ui->pushButton_extract->click();
        QCOMPARE(w.uiState(), UiState::LoggedIn);
        QCOMPARE(w.ui->pushButton_extract->text(), QStringLiteral("Extract"));
        QVERIFY(w.ui->frame_signin->isHidden());
        QVERIFY(!w.extractthread->isRunning());
        QCOMPARE(w.messages.size(), 0);
    }

    // Through each proxy: the token requests and the mail connection.
    void throughTheProxy_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("portVar");
        QTest::addColumn<QString>("logVar");
        QTest::newRow("HTTP CONNECT (tinyproxy)") << "HTTP" << "SORVADEL_TEST_HTTPPROXY_PORT" << "SORVADEL_TEST_HTTPPROXY_LOG";
        QTest::newRow("SOCKS5 (Dante)") << "SOCKS5" << "SORVADEL_TEST_SOCKS_PORT" << "SORVADEL_TEST_SOCKS_LOG";
    }
    void throughTheProxy()
    {
        QFETCH(QString, type);
        QFETCH(QString, portVar);
        QFETCH(QString, logVar);
        // The HTTP proxy tunnels to port 993 only: the authorization server
        // instance there serves these requests.
        SORVADEL_SERVICE(proxied, "SORVADEL_TEST_OAUTH_PROXIED_BASE");
        const QString port = testenv::env(portVar.toLatin1().constData());
        const QString logPath = testenv::env(logVar.toLatin1().constData());
        QVERIFY(!port.isEmpty() && !logPath.isEmpty());
        forgetAll();
        pointOutlookAt(proxied, m_dovecot);
        testenv::WindowEnv env;
        env.writeConfig(config({{"proxy_type", type}, {"proxy_ip", "127.0.0.1"}, {"proxy_port", port}}));
        HarnessWindow w;
        const qint64 before = QFileInfo(logPath).size();
        QVERIFY(logIn(w, m_dovecot));
        QCOMPARE(w.messages.last().text, QStringLiteral("You have successfully logged in."));
        // The proxy saw both: the token request and the mail server.
        const QString oauthHost = QUrl(proxied).host();
        QString log;
        QTRY_VERIFY_WITH_TIMEOUT((log = QString::fromUtf8(testenv::readFile(logPath).mid(before)),
                                  log.contains(oauthHost) && log.contains(m_dovecot)), 3000);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.installTranslator(new utils::FormTranslator(translating, &app));
    TestWindowSignIn t;
    return QTest::qExec(&t, argc, argv);
}

#include "TestWindowSignIn.moc"
