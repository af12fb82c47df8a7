// The main window against the test Dovecot: log in, see the labels, extract,
// stop, export. Nothing is answered by hand: the harness records messages.
#include "common/fakeimap.h"
#include "common/maildir.h"
#include "common/testenv.h"
#include "common/windowharness.h"
#include "mail/workers/extractthread.h"
#include "mail/workers/loginthread.h"
#include "mail/workers/siteinfocheckthread.h"
#include "session/resultsmodel.h"
#include "utils/confighelp.h"
#include "utils/translating.h"
#include "utils/url2json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

namespace {

// Clicks the main window's own widgets and checks the texts, labels, results and exported file a
// user would get. A test typically prepares the mailbox through maildir, writes the configuration
// with WindowEnv, and only then makes a HarnessWindow, whose recorded messages show when a
// background worker is done. The mailbox tests share one user, so they reset it first and depend
// on running one after another. Failing servers are played by FakeImap or a bare QTcpServer, while
// the proxies and the normal mail server are real services named by environment variables.
const char *kUser = "windowuser";
const QString kLoginFailed = QStringLiteral("Login failed. Make sure IMAP is enabled and the app password is correct.");

QByteArray mail(int n, const QByteArray &to, const QByteArray &body)
{
    return "From: Shop <orders@example.com>\r\nTo: " + to + "\r\nSubject: Order " + QByteArray::number(n) +
           "\r\nMessage-ID: <" + QByteArray::number(n) + "@example.com>\r\n\r\n" + body + "\r\n";
}

// Logs the window in to the test server; returns false on failure.
bool logIn(HarnessWindow &w, const QString &host, const QString &password, int port = 993)
{
    // Port 993 applies unless the caller passes another one. The server has to be set before the
    // click, which starts the login.
    w.useServer(host, port);
    w.ui->lineEdit_account->setText(QString::fromLatin1(kUser));
    w.ui->lineEdit_apppass->setText(password);
    w.ui->pushButton_login->click();
    // Checked straight after the click, with no event loop in between: the handler itself must
    // change the caption and disable the button. Without this check, the wait below could succeed
    // at once on a button that was never disabled.
    if (w.ui->pushButton_login->text() != QLatin1String("Please wait") || w.ui->pushButton_login->isEnabled())
        return false;
    // True means the attempt ended within 20 seconds, not that it succeeded: a refused login
    // enables the button again as well. Callers learn the outcome from the recorded message or the
    // labels.
    return QTest::qWaitFor([&] { return w.ui->pushButton_login->isEnabled(); }, 20000);
}

// Compares the whole text, so "Projects" does not find a label of a folder below it. Gives null
// when no label has that text. The list owns the item, so the pointer must not be used after a
// logout has emptied the list.
QListWidgetItem *labelItem(HarnessWindow &w, const QString &shown)
{
    const auto found = w.ui->listWidget_labels->findItems(shown, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table, and the slot of the same name without the ending then runs once for each row.
class TestWindowMail : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test. The test CA is registered in two places because url2json
    // takes its extra CA through a call of its own.
    void initTestCase()
    {
        testenv::trustTestCa();
        url2json_set_extra_ca(testenv::env("SORVADEL_TEST_CA"));
    }

    // Each row pairs a feed with a version file, because the panel depends on both. A good feed
    // stays hidden when the version request fails, and an older version raises no question when
    // the feed is unusable.
    void documentsPanel_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QString>("versionFile");
        QTest::addColumn<int>("links");     // -1: the panel stays hidden
        QTest::addColumn<bool>("asked");
        QTest::newRow("3 items, same version") << "/feed3" << "/version-same" << 3 << false;
        // Twenty-five items but ten links: the panel stops at ten. This is also the one row where
        // the update question is expected.
        QTest::newRow("25 items, older version") << "/feed25" << "/version-old" << 10 << true;
        QTest::newRow("version with line break") << "/feed3" << "/version-newline" << 3 << false;
        // An answer that is not a version must not count as a newer one: the panel still shows,
        // but nothing is asked.
        QTest::newRow("error page as version") << "/feed3" << "/version-errorpage" << 3 << false;
        // Zero differs from -1 here: the panel is visible but has no links.
        QTest::newRow("atom feed") << "/atom" << "/version-same" << 0 << false;
        QTest::newRow("item without link") << "/feed-nolink" << "/version-old" << -1 << false;
        QTest::newRow("feed 404") << "/nothing-here" << "/version-old" << -1 << false;
        QTest::newRow("version fails") << "/feed3" << "/servererror" << -1 << false;
    }

    void documentsPanel()
    {
        QFETCH(QString, feed);
        QFETCH(QString, versionFile);
        QFETCH(int, links);
        QFETCH(bool, asked);
        SORVADEL_SERVICE(base, "SORVADEL_TEST_WEB_BASE");
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        // The addresses are static members, so they can be set before the window exists. They have
        // to be, because the check is already awaited right after construction.
        MyMainForm::s_feedUrl = base + feed;
        MyMainForm::s_versionUrl = base + versionFile;
        HarnessWindow w;
        // The answer the harness gives to a question box. Yes leads on to the download page, which
        // is checked at the end through w.opened.
        w.answer = QMessageBox::Yes;
        // This wait blocks without running the event loop, so what the worker queued for the
        // window has not arrived when it returns. The short qWait after it delivers that.
        QVERIFY(w.siteinfocheckthread->wait(20000));
        QTest::qWait(50); // the queued record
        if (links < 0) {
            QVERIFY(w.ui->widget_docs->isHidden());
            QVERIFY(w.questions.isEmpty());
            return;
        }
        QVERIFY(!w.ui->widget_docs->isHidden());
        QVERIFY(w.ui->label_9_loadingdoc->isHidden());
        const auto labels = w.ui->groupBox_2->findChildren<QLabel *>();
        // The group box holds one label that is not a link, so one is subtracted: three links mean
        // four labels found.
        QCOMPARE(labels.size() - 1, links);
        QCOMPARE(w.questions.size(), asked ? 1 : 0);
        if (asked) {
            QVERIFY(w.questions[0].startsWith(QStringLiteral("New version found: v")));
            QCOMPARE(w.opened.size(), 1);
            QVERIFY(w.opened[0].endsWith(QStringLiteral("/download-sorvadel/")));
        }
    }

    // Prepares folders of different kinds, logs in, checks how each is listed, then logs out with
    // the same button and checks that the window is empty and locked again.
    void loginShowsLabelsAndLogoutClearsThem()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(password, "SORVADEL_TEST_IMAP_PASSWORD");
        QVERIFY(maildir::reset(QString::fromLatin1(kUser)));
        QVERIFY(maildir::createFolder(QString::fromLatin1(kUser), QStringLiteral("Archive")));
        // IMAP by default carries such a name in modified UTF-7, so finding the label under its
        // readable text shows that it was decoded.
        QVERIFY(maildir::createFolder(QString::fromLatin1(kUser), QStringLiteral("日本語")));
        // The dot separates levels in a Maildir folder name, so this makes "2024" below "Projects"
        // without making "Projects" a mailbox of its own.
        QVERIFY(maildir::createFolder(QString::fromLatin1(kUser), QStringLiteral("Projects.2024")));
        for (int i = 1; i <= 2; ++i) QVERIFY(!maildir::addMessage(QString::fromLatin1(kUser), QStringLiteral("Archive"), mail(i, "a@example.com", "x")).isEmpty());
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        QVERIFY(logIn(w, host, password));
        // INBOX first, each label with its count; "Projects" only holds a
        // folder and cannot be checked.
        QCOMPARE(w.ui->listWidget_labels->item(0)->text(), QStringLiteral("INBOX"));
        // The message count is stored as a number under its own role, apart from the shown text.
        // That is why labelItem can look up the bare folder name.
        QCOMPARE(labelItem(w, QStringLiteral("INBOX"))->data(Qt::UserRole + 2).toInt(), 0);
        QCOMPARE(labelItem(w, QStringLiteral("Archive"))->data(Qt::UserRole + 2).toInt(), 2);
        QVERIFY(!(labelItem(w, QStringLiteral("Projects"))->flags() & Qt::ItemIsUserCheckable));
        QCOMPARE(w.ui->pushButton_login->text(), QStringLiteral("Logout"));
        QVERIFY(w.ui->groupBox_data->isEnabled());
        QVERIFY(w.ui->groupBox_result->isEnabled());
        QCOMPARE(w.messages.last().text, QStringLiteral("You have successfully logged in."));
        QVERIFY(labelItem(w, QStringLiteral("INBOX")));
        QVERIFY(labelItem(w, QStringLiteral("Archive")));
        QListWidgetItem *jp = labelItem(w, QStringLiteral("日本語"));
        QVERIFY(jp);
        // Labels start unchecked, so an extraction covers nothing the user has not ticked.
        QCOMPARE(jp->checkState(), Qt::Unchecked);
        QVERIFY(jp->flags() & Qt::ItemIsUserCheckable);

        // The button now reads "Logout", so the same click logs out. The results are compared
        // without waiting, so the logout must finish within the click.
        w.ui->pushButton_login->click();
        QCOMPARE(w.ui->listWidget_labels->count(), 0);
        QVERIFY(!w.ui->groupBox_data->isEnabled());
        QCOMPARE(w.messages.last().text, QStringLiteral("You have logged out successfully."));
    }

    // A server of one's own on another port: host and port as typed.
    void ownServerOnItsPort()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(password, "SORVADEL_TEST_IMAP_PASSWORD");
        SORVADEL_SERVICE(port, "SORVADEL_TEST_IMAP_OTHER_PORT");
        QVERIFY(maildir::reset(QString::fromLatin1(kUser)));
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        QVERIFY(logIn(w, host, password, port.toInt()));
        QCOMPARE(w.messages.last().text, QStringLiteral("You have successfully logged in."));
        // Confirms that the session took the typed port and did not fall back to the default 993.
        // The cast matches the type of the stored port.
        QCOMPARE(w.session()->loginAccount().port, quint16(port.toInt()));
    }

    // Proxies that ask for a user name and password get them: the name from
    // the settings, the password from the credential store. Dante's log
    // names the user it let through; a wrong password ends in the login
    // box with its own cause.
    void proxyWithSignIn_data()
    {
        QTest::addColumn<QString>("type");
        // These columns hold the names of environment variables, not their values. The test looks
        // the values up itself.
        QTest::addColumn<QString>("portVar");
        QTest::addColumn<QString>("passwordVar");
        QTest::addColumn<QString>("logVar");
        QTest::addColumn<bool>("right");
        // Gives four rows: each of the two proxies once with the right password and once with a
        // wrong one.
        for (const bool right : {true, false}) {
            QTest::addRow("SOCKS5 (Dante), %s password", right ? "right" : "wrong")
                << "SOCKS5" << "SORVADEL_TEST_SOCKSAUTH_PORT" << "SORVADEL_TEST_SOCKSAUTH_PASSWORD" << "SORVADEL_TEST_SOCKSAUTH_LOG" << right;
            QTest::addRow("HTTP (tinyproxy), %s password", right ? "right" : "wrong")
                << "HTTP" << "SORVADEL_TEST_HTTPAUTH_PORT" << "SORVADEL_TEST_HTTPAUTH_PASSWORD" << "SORVADEL_TEST_HTTPAUTH_LOG" << right;
        }
    }
    void proxyWithSignIn()
    {
        QFETCH(QString, type);
        QFETCH(QString, portVar);
        QFETCH(QString, passwordVar);
        QFETCH(QString, logVar);
        QFETCH(bool, right);
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(password, "SORVADEL_TEST_IMAP_PASSWORD");
        SORVADEL_SERVICE(user, "SORVADEL_TEST_PROXY_USER");
        const QString proxyPort = testenv::env(portVar.toLatin1().constData());
        const QString logPath = testenv::env(logVar.toLatin1().constData());
        const QString proxyPassword = right ? testenv::env(passwordVar.toLatin1().constData()) : QStringLiteral("wr0ng-pass");
        // SORVADEL_SERVICE is given fixed names, while these come from the row, so missing values
        // are caught here and fail the test.
        QVERIFY(!proxyPort.isEmpty() && !logPath.isEmpty() && !proxyPassword.isEmpty());
        // The password goes to the credential store before the login needs it. The configuration
        // written below holds only the user name.
        QVERIFY(set_proxy_password(proxyPassword));
        testenv::WindowEnv env;
        env.writeConfig(QJsonDocument(QJsonObject{{"firstrun", false}, {"proxy_type", type}, {"proxy_ip", "127.0.0.1"},
                                                  {"proxy_port", proxyPort}, {"proxy_user", user}})
                            .toJson());
        // Remembers where the proxy's log ends now. Only bytes after this point are searched
        // later, so lines from earlier runs cannot satisfy the check.
        const qint64 before = QFileInfo(logPath).size();
        HarnessWindow w;
        w.useServer(host);
        w.ui->lineEdit_account->setText(QString::fromLatin1(kUser));
        w.ui->lineEdit_apppass->setText(password);
        w.ui->pushButton_login->click();
        QVERIFY(QTest::qWaitFor([&] { return !w.messages.isEmpty(); }, 30000));
        // Replaced with an empty password before the comparisons below, because a failed
        // comparison returns at once and would leave this one in the store for later tests.
        QVERIFY(set_proxy_password(QString()));
        const QString text = w.messages.last().text;
        QVERIFY(!text.contains(proxyPassword));
        if (!right) {
            // The proxy failed before the mail server was reached, so its cause comes first and
            // the usual login line last, with an empty line between them.
            QCOMPARE(text, QStringLiteral("The proxy at 127.0.0.1:%1 refused the user name and password. "
                                          "Check them in the settings.\n\n").arg(proxyPort) + kLoginFailed);
            return;
        }
        QCOMPARE(text, QStringLiteral("You have successfully logged in."));
        QString log;
        // The proof differs by proxy. Dante's log must show the signed-in user, so a user "bob" is
        // searched as "username%bob@". For tinyproxy the mail server's name is enough to show that
        // the connection went through it.
        const QByteArray shows = type == QLatin1String("SOCKS5") ? "username%" + user.toLatin1() + "@" : host.toLatin1();
        // The comma expression reads the log afresh on every retry and then tests it, since the
        // proxy may write its line slightly after the login box appears.
        QTRY_VERIFY_WITH_TIMEOUT((log = QString::fromUtf8(testenv::readFile(logPath).mid(before)), log.contains(QString::fromLatin1(shows))),
                                 3000);
    }

    // Each way a login fails ends in the login box with the usual line and
    // the cause (first where the connection failed); never with the password.
    void failedLoginSaysWhy_data()
    {
        QTest::addColumn<QString>("server");     // a host; "dovecot" or "fake" for the test servers
        QTest::addColumn<QString>("scenario");   // the scripted server's
        // Kept as a plain int, so the enum needs no registration as a Qt meta type. The test casts
        // it back before starting the fake server.
        QTest::addColumn<int>("cert");           // FakeImap::Cert
        QTest::addColumn<QString>("proxyType");  // "" for none
        QTest::addColumn<QString>("proxyPort");  // a port text; "dante" for the SOCKS proxy, "silent" for one that never answers
        QTest::addColumn<QString>("cause");      // the start of what follows the first line
        const int test = int(FakeImap::Cert::Test);
        // The expected text stops inside the server's answer because only its beginning is
        // compared, which leaves the rest of the wording to the server.
        QTest::newRow("wrong password") << "dovecot" << "" << test << "" << ""
                                        << "The server refused the login. The server answered: “[AUTHENTICATIONFAILED] ";
        const QString notFound = QStringLiteral("The server name “no-such-host.invalid” could not be found.");
        QTest::newRow("name does not resolve") << "no-such-host.invalid" << "" << test << "" << "" << notFound;
        // With a SOCKS proxy in between, the user must still get the same cause as with a direct
        // connection.
        QTest::newRow("name does not resolve, SOCKS5") << "no-such-host.invalid" << "" << test << "SOCKS5" << "dante" << notFound;
        QTest::newRow("refused port") << "127.0.0.1" << "" << test << "" << ""
                                      << "The mail server refused the connection on port 993 (IMAP over TLS).";
        // The two stalls differ in how far the connection got: here not even the greeting arrives,
        // in the next row the server goes quiet at the login. Each has its own message.
        QTest::newRow("stalled before the greeting") << "fake" << "greeting-stall" << test << "" << ""
            << "The server accepted the connection but sent no IMAP greeting within the time limit.";
        QTest::newRow("stalled at the login") << "fake" << "login-slow" << test << "" << ""
            << "The mail server did not answer within the time limit.";
        QTest::newRow("certificate from another CA") << "fake" << "ok" << int(FakeImap::Cert::OtherCa) << "" << ""
            << "The server's certificate could not be verified. It was not issued by a certificate authority that this computer trusts. Sorvadel trusts the certificate authorities of the system's certificate store.";
        QTest::newRow("IMAP without TLS") << "fake" << "ok" << int(FakeImap::Cert::None) << "" << ""
            << "A secure connection (TLS) to the server could not be set up.";
        const QString deadProxy = QStringLiteral("The proxy at 127.0.0.1:1 refused the connection.");
        QTest::newRow("dead HTTP proxy") << "dovecot" << "" << test << "HTTP" << "1" << deadProxy;
        QTest::newRow("dead SOCKS5 proxy") << "dovecot" << "" << test << "SOCKS5" << "1" << deadProxy;
        // The port is known only once the test has opened its listener, so %1 stays in the
        // expected text until then.
        QTest::newRow("silent SOCKS5 proxy") << "dovecot" << "" << test << "SOCKS5" << "silent"
                                             << "The proxy at 127.0.0.1:%1 did not answer within the time limit.";
        // A text that merely begins with digits must be rejected as a whole and not be read as
        // port 10.
        QTest::newRow("proxy port of letters") << "dovecot" << "" << test << "HTTP" << "10a80"
            << "The proxy port in the settings is not valid: it must be a whole number from 1 to 65535.";
    }
    // Turns the row's short names into real addresses, writes the configuration, makes one login
    // attempt and compares the single box. The window must end up logged out and ready for another
    // try.
    void failedLoginSaysWhy()
    {
        QFETCH(QString, server);
        QFETCH(QString, scenario);
        QFETCH(int, cert);
        QFETCH(QString, proxyType);
        QFETCH(QString, proxyPort);
        QFETCH(QString, cause);
        SORVADEL_SERVICE(dovecot, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(dante, "SORVADEL_TEST_SOCKS_PORT");
        // Declared before the window, as is the silent listener, so both outlive it: locals are
        // destroyed in reverse order.
        FakeImap fake;
        if (server == QLatin1String("fake")) {
            QVERIFY(fake.start(scenario, FakeImap::Cert(cert)));
            server = fake.host();
        } else if (server == QLatin1String("dovecot")) {
            server = dovecot;
        }
        QTcpServer silent;  // takes connections (the system does) and never answers
        if (proxyPort == QLatin1String("silent")) {
            // No port is given, so the system picks a free one, which then goes into both the
            // configuration and the expected text.
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            proxyPort = QString::number(silent.serverPort());
            cause = cause.arg(proxyPort);
        } else if (proxyPort == QLatin1String("dante")) {
            proxyPort = dante;
        }
        testenv::WindowEnv env;
        QJsonObject cfg{{"firstrun", false}};
        // Rows without a proxy type write no proxy keys at all, so the window runs on its
        // defaults.
        if (!proxyType.isEmpty()) {
            cfg.insert(QStringLiteral("proxy_type"), proxyType);
            cfg.insert(QStringLiteral("proxy_ip"), QStringLiteral("127.0.0.1"));
            cfg.insert(QStringLiteral("proxy_port"), proxyPort);
        }
        env.writeConfig(QJsonDocument(cfg).toJson());
        HarnessWindow w;
        // Set before the click so that it covers the whole attempt. With 1.5 seconds per stall,
        // the 30-second wait below is only an upper limit.
        w.session()->setTimeoutOverride(1500);  // the stalls end soon
        const QString password = QStringLiteral("Wr0ng-secret-4711");
        w.useServer(server);
        w.ui->lineEdit_account->setText(QString::fromLatin1(kUser));
        w.ui->lineEdit_apppass->setText(password);
        w.ui->pushButton_login->click();
        // Waits for both signs of the end, because the box and the enabled button need not come at
        // the same moment and the checks below depend on both.
        QVERIFY(QTest::qWaitFor([&] { return !w.messages.isEmpty() && w.ui->pushButton_login->isEnabled(); }, 30000));
        QCOMPARE(w.messages.size(), 1);
        QCOMPARE(w.messages[0].title, QStringLiteral("Message"));
        const QString text = w.messages[0].text;
        // A login the server refused says so first; where the connection
        // failed, its cause leads.
        const bool refused = cause.startsWith(QLatin1String("The server refused the login"));
        // The conditional binds more loosely than &&, so both conditions after the colon belong to
        // the connection failures. For a wrong password the text is the login line, an empty line,
        // then the cause. For a refused port the cause comes first and the login line ends the
        // text.
        QVERIFY2(refused ? text.startsWith(kLoginFailed + QStringLiteral("\n\n") + cause)
                         : text.startsWith(cause) && text.endsWith(QStringLiteral("\n\n") + kLoginFailed),
                 qPrintable(text));
        QVERIFY(!text.contains(password));
        QCOMPARE(w.ui->pushButton_login->text(), QStringLiteral("Login"));
        QCOMPARE(w.ui->listWidget_labels->count(), 0);
        QVERIFY(!w.ui->groupBox_data->isEnabled());
        QVERIFY(!w.loginthread->isRunning());
    }

    // An extraction that cannot log in says why in its end box as well; a
    // proxy setting it cannot use stops the click with the same kind of box.
    void failedExtractionLoginSaysWhy()
    {
        // Logs in with the right password first, since the labels to extract from exist only after
        // a login, and then breaks one setting after the other.
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(password, "SORVADEL_TEST_IMAP_PASSWORD");
        QVERIFY(maildir::reset(QString::fromLatin1(kUser)));
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        QVERIFY(logIn(w, host, password));
        labelItem(w, QStringLiteral("INBOX"))->setCheckState(Qt::Checked);
        w.ui->listWidget_fields->item(0)->setCheckState(Qt::Checked);
        const QString wrong = QStringLiteral("Wr0ng-secret-4711");
        // The extraction logs in again with what the field holds now, so changing the field after
        // the login is enough to make it fail.
        w.ui->lineEdit_apppass->setText(wrong);
        // Removes the box of the successful login. Otherwise the wait below would end at once and
        // the wrong message would be compared.
        w.messages.clear();
        w.ui->pushButton_extract->click();
        QVERIFY(QTest::qWaitFor([&] { return !w.messages.isEmpty(); }, 30000));
        QCOMPARE(w.messages[0].title, QStringLiteral("Error"));
        const QString text = w.messages[0].text;
        QVERIFY2(text.startsWith(kLoginFailed + QStringLiteral("\n\nThe server refused the login. The server answered: “[AUTHENTICATIONFAILED] ")),
                 qPrintable(text));
        QVERIFY(!text.contains(wrong));
        QCOMPARE(w.ui->pushButton_extract->text(), QStringLiteral("Extract"));

        // Changes the settings of the open window, so the next click must read them anew. The
        // password is still wrong, but the port is rejected first.
        w.settings().setProxyType(ProxyType::Socks5);
        w.settings().setProxyPort(QStringLiteral("eighty"));
        w.messages.clear();
        w.ui->pushButton_extract->click();
        // No waiting here: the bad port is found within the click, before the worker starts.
        QCOMPARE(w.messages.size(), 1);
        QCOMPARE(w.messages[0].title, QStringLiteral("Error"));
        QCOMPARE(w.messages[0].text, QStringLiteral("The proxy port in the settings is not valid: it must be a whole number from 1 to 65535.\n\n") + kLoginFailed);
        QVERIFY(!w.extractthread->isRunning());
        QCOMPARE(w.ui->pushButton_extract->text(), QStringLiteral("Extract"));
    }

    // Follows one run from ticking labels to the exported file. The mailbox is built so that one
    // address appears twice and another only in a body.
    void extractStopAndExport()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(password, "SORVADEL_TEST_IMAP_PASSWORD");
        const QString user = QString::fromLatin1(kUser);
        QVERIFY(maildir::reset(user));
        QVERIFY(maildir::createFolder(user, QStringLiteral("日本語")));
        for (int i = 1; i <= 3; ++i)
            QVERIFY(!maildir::addMessage(user, QStringLiteral("INBOX"),
                                         mail(i, "ann" + QByteArray::number(i) + "@example.com", "Hi")).isEmpty());
        // Repeats ann1 in To and brings bob only in the body. The ticked fields thus hold five
        // addresses in four messages, but four different values.
        QVERIFY(!maildir::addMessage(user, QStringLiteral("日本語"), mail(4, "ann1@example.com", "bob@example.org")).isEmpty());

        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        QVERIFY(logIn(w, host, password));
        labelItem(w, QStringLiteral("INBOX"))->setCheckState(Qt::Checked);
        labelItem(w, QStringLiteral("日本語"))->setCheckState(Qt::Checked);
        // Fields are picked by their position in the list. From stays unticked, so the shop's own
        // address, present in every message, must not turn up in the results.
        w.ui->listWidget_fields->item(2)->setCheckState(Qt::Checked); // To
        w.ui->listWidget_fields->item(3)->setCheckState(Qt::Checked); // Email Body
        w.messages.clear();

        w.ui->pushButton_extract->click();
        QCOMPARE(w.ui->pushButton_extract->text(), QStringLiteral("Stop"));
        QVERIFY(!w.ui->groupBox_acc->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return !w.messages.isEmpty(); }, 30000));
        QCOMPARE(w.messages.last().title, QStringLiteral("Message"));
        // The usual line first; what the run got through below it.
        QCOMPARE(w.messages.last().text.section(QLatin1Char('\n'), 0, 0), QStringLiteral("The process has been completed."));
        // The window was back before the box: no progress line, bar or Stop.
        QCOMPARE(w.messages.last().status, QStringLiteral("Completed"));
        QVERIFY(!w.messages.last().progressShown);
        QCOMPARE(w.messages.last().extractCaption, QStringLiteral("Extract"));
        QCOMPARE(w.ui->pushButton_extract->text(), QStringLiteral("Extract"));
        QVERIFY(w.ui->groupBox_acc->isEnabled());
        QCOMPARE(w.ui->statusbar->currentMessage(), QStringLiteral("Completed"));

        // Labels are scanned in the order the server listed them; a value is
        // reported once, with the first message that holds it.
        ResultsModel *t = w.results();
        // The order of the folders is left to the server, so the expected result is chosen from
        // the order the list shows.
        const bool japaneseFirst = w.ui->listWidget_labels->row(labelItem(w, QStringLiteral("日本語"))) <
                                   w.ui->listWidget_labels->row(labelItem(w, QStringLiteral("INBOX")));
        // If the Japanese folder comes first, message 4 gives ann1 and bob, and ann1 from the
        // inbox is then skipped as known. Otherwise the inbox gives ann1 to ann3, and message 4
        // adds only bob.
        const QStringList expected = japaneseFirst
            ? QStringList{"ann1@example.com", "bob@example.org", "ann2@example.com", "ann3@example.com"}
            : QStringList{"ann1@example.com", "ann2@example.com", "ann3@example.com", "bob@example.org"};
        QStringList values;
        for (int r = 0; r < t->rowCount(); ++r) values << t->text(r, 0);
        QCOMPARE(values, expected);
        // The comparison above has passed, so the address is present and the index cannot be -1.
        // The same holds for the two rows looked up further down.
        const int bobRow = values.indexOf(QStringLiteral("bob@example.org"));
        QCOMPARE(t->text(bobRow, 1), QStringLiteral("日本語")); // the label as the user reads it
        QCOMPARE(t->text(bobRow, 5), QStringLiteral("None"));  // no Cc header

        // Export: the edited cell goes out edited, the unchecked row leaves no gap.
        const int uncheckedRow = values.indexOf(QStringLiteral("ann2@example.com"));
        const int editedRow = values.indexOf(QStringLiteral("ann3@example.com"));
        // The check mark belongs to column 0 and decides whether the row is exported. The row
        // itself stays in the table.
        t->setData(t->index(uncheckedRow, 0), Qt::Unchecked, Qt::CheckStateRole);
        t->setData(t->index(editedRow, 2), QStringLiteral("edited"));
        QTemporaryDir dir;
        // Stands in for the file name the user would choose, so it must be set before the click.
        // The temporary directory has to live until the file has been read back.
        w.saveName = dir.filePath(QStringLiteral("found.xls"));
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.messages.last().text, QStringLiteral("File saved successfully!"));
        const QJsonObject sheet = testenv::readXlsSheet(w.saveName);
        QCOMPARE(sheet.value(QStringLiteral("name")).toString(), QStringLiteral("sheet"));
        const QJsonArray rows = sheet.value(QStringLiteral("rows")).toArray();
        QCOMPARE(rows.size(), 4); // header + three checked rows, no gap
        // A cell is an array whose second element is the text. A row or column that does not exist
        // gives an empty string, so the comparison fails without a crash.
        auto cell = [&](int r, int c) { return rows.at(r).toArray().at(c).toArray().at(1).toString(); };
        QCOMPARE(cell(0, 0), QStringLiteral("Data"));
        QCOMPARE(cell(0, 7), QStringLiteral("Body"));
        QStringList exported;
        for (int r = 1; r < rows.size(); ++r) exported << cell(r, 0);
        QStringList expectedExport = expected;
        expectedExport.removeAll(QStringLiteral("ann2@example.com"));
        QCOMPARE(exported, expectedExport);
        // One is added for the header row. With the inbox first, the exported values are ann1,
        // ann3, bob, so ann3 has index 1 and stands in sheet row 2.
        QCOMPARE(cell(1 + exported.indexOf(QStringLiteral("ann3@example.com")), 2), QStringLiteral("edited"));
        QCOMPARE(cell(1 + exported.indexOf(QStringLiteral("bob@example.org")), 1), QStringLiteral("日本語"));
    }

    void stopShowsStoppingThenCompletes()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(password, "SORVADEL_TEST_IMAP_PASSWORD");
        const QString user = QString::fromLatin1(kUser);
        QVERIFY(maildir::reset(user));
        // So many messages keep the run busy long enough to be stopped midway. Each has its own
        // address, so a complete run would give 2000 rows, which the row count at the end relies
        // on.
        for (int i = 1; i <= 2000; ++i)
            QVERIFY(!maildir::addMessage(user, QStringLiteral("INBOX"),
                                         mail(i, "p" + QByteArray::number(i) + "@example.com", "x")).isEmpty());
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        QVERIFY(logIn(w, host, password));
        labelItem(w, QStringLiteral("INBOX"))->setCheckState(Qt::Checked);
        w.ui->listWidget_fields->item(2)->setCheckState(Qt::Checked);
        w.messages.clear();
        w.ui->pushButton_extract->click();
        // Waits for the first progress line, so that the stop hits a run already reading messages
        // and not one still logging in.
        QVERIFY(QTest::qWaitFor([&] { return w.ui->statusbar->currentMessage().startsWith(QLatin1String("Processing... ")); }, 20000));
        QVERIFY(w.ui->statusbar->currentMessage().contains(QLatin1String("/2000 | Subject:Order ")));
        w.ui->pushButton_extract->click();
        // Stopping takes two steps: the click only asks for it and locks the button, and the
        // caption returns to "Extract" once the run has ended.
        QCOMPARE(w.ui->pushButton_extract->text(), QStringLiteral("Stopping"));
        QVERIFY(!w.ui->pushButton_extract->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return !w.messages.isEmpty(); }, 30000));
        // Stopped, not completed, and how far it got, in the first line.
        QVERIFY(w.messages.last().text.section(QLatin1Char('\n'), 0, 0).startsWith(QLatin1String("Stopped by you. Messages scanned: ")));
        QCOMPARE(w.ui->pushButton_extract->text(), QStringLiteral("Extract"));
        QVERIFY(w.results()->rowCount() < 2000); // stopped before the end
        // The status bar reads the same after a stop as after a full run. Only the box tells them
        // apart.
        QCOMPARE(w.ui->statusbar->currentMessage(), QStringLiteral("Completed"));
    }
};

// The application object must exist before any widget, and the translator is installed before the
// tests make their windows. The result of qExec becomes the exit code, so a failed test makes the
// program report failure.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.installTranslator(new utils::FormTranslator(translating, &app));
    TestWindowMail t;
    return QTest::qExec(&t, argc, argv);
}

#include "TestWindowMail.moc"
