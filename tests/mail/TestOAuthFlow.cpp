// Browser sign-in end to end: the Authorizer against the test authorization
// server (tests/scripts/oauthserver.py), with a stand-in browser installed
// as the https URL handler, the real credential store of ./test, the test
// proxies, and the test Dovecot taking the tokens over XOAUTH2 and
// OAUTHBEARER.
#include "common/stderrcapture.h"
#include "common/testbrowser.h"
#include "common/testenv.h"
#include "mail/oauth/authorizer.h"
#include "mail/oauth/oauthsasl.h"
#include "utils/confighelp.h"
#include "utils/settingsstore.h"
#include "utils/netstate.h"
#include "utils/url2json.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using oauth::ErrorKind;

// Runs whole sign-ins and token requests through oauth::Authorizer, then compares what the other
// parties saw: the browser's address and page, the authorization server's request log, the
// keychain entry and the IMAP server's reply. initTestCase sets the server address, writes the
// configuration file and puts m_browser in place as the https handler. A test first sets
// m_browser's behaviour or token lifetime, as init resets the browser before each run, and then
// calls signIn or requestToken, which turn the `finished` signal into an Outcome. Tests that
// inspect stored tokens or the request log take a new account name, except the Dovecot one, which
// clears its fixed user first.
Q_DECLARE_METATYPE(oauth::ErrorKind)

namespace {

// Waits for the one `finished` of an operation; a second one fails the test.
bool waitOutcome(QSignalSpy &spy, oauth::Outcome *out, int ms = 30000)
{
    // qWaitFor runs the event loop while it waits, so the Authorizer can work in this same thread,
    // and it returns as soon as the first signal is in.
    if (!QTest::qWaitFor([&] { return spy.count() > 0; }, ms)) return false;
    // Gives a wrongly repeated signal time to arrive; without this pause the count would be read
    // right after the first one.
    QTest::qWait(50);
    if (spy.count() != 1) return false;
    *out = qvariant_cast<oauth::Outcome>(spy.at(0).at(0));
    // The caller's Outcome is written on this path alone; both returns of false leave it
    // untouched.
    return true;
}

// A file that can't be opened gives empty bytes, the same as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The port a sign-in's listener took, from the address the browser got.
quint16 listenerPort(const QUrl &authorizationUrl)
{
    const QUrl redirect(QUrlQuery(authorizationUrl).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    return quint16(redirect.port());
}

// Tries a real TCP connection to the loopback address. The operating system completes the
// handshake for a listening socket, so this works although the blocking wait keeps the thread's
// event loop from running.
bool somethingListens(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // The result is kept before abort(), which drops the connection at once and resets the
    // socket's state.
    const bool ok = s.waitForConnected(2000);
    s.abort();
    return ok;
}

// One line from the IMAP server, without its line end.
QByteArray imapLine(QSslSocket &s)
{
    // A read may bring just part of a line, so the loop goes on until a line end is buffered. The
    // 10 seconds count anew for each wait, and the text returned on a timeout shows up in the
    // failed comparison.
    while (!s.canReadLine())
        if (!s.waitForReadyRead(10000)) return QByteArray("<no answer>");
    // Trimming also takes blanks at the end, so a continuation request sent as "+ " and a line end
    // comes back as "+", which tokenLogsInToDovecot compares with.
    return s.readLine().trimmed();
}

} // namespace

// One object serves the whole run. The directory, configuration path and server address are set
// once and then read, while the browser and the account counter change from test to test.
class TestOAuthFlow : public QObject {
    Q_OBJECT
    TestBrowser m_browser;
    // Removes the directory with the configuration file when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_cfg;
    // Paths such as /authorize, /requests and /control are appended directly to this address.
    QString m_base;
    int m_account = 0;

    // The Microsoft entry pointed at the test authorization server `base`,
    // with its client ID from the configuration file.
    oauth::Provider provider(const QString &base = QString(), const char *key = "microsoft") const
    {
        // A key other than "google" selects the Microsoft entry. Just the two addresses are
        // replaced below; the rest of the built-in entry, such as its scope, stays as it is.
        oauth::Provider p = QLatin1String(key) == QLatin1String("google") ? oauth::google_provider()
                                                                          : oauth::microsoft_provider();
        const QString b = base.isEmpty() ? m_base : base;
        p.authorizeUrl = b + QStringLiteral("/authorize");
        p.tokenUrl = b + QStringLiteral("/token");
        // The built-in client ID is a placeholder, with which a sign-in ends as NotConfigured, so
        // the ID from the configuration file has to be laid over it.
        return oauth::with_configured_client(p, SettingsStore(m_cfg));
    }
    // A fresh account name for each test, so nothing of another test counts.
    QString newAccount() { return QStringLiteral("flow%1@example.com").arg(++m_account); }

    // Downloads the server's whole request log and keeps the entries of one user, in the server's
    // order. Counting by account lets tests share one server without resetting its log.
    QJsonArray tokenRequests(const QString &account)
    {
        QJsonArray mine;
        // Text that isn't a JSON array parses to an empty list, so a failed download shows as a
        // wrong count in tests that expect entries.
        const QJsonArray all = QJsonDocument::fromJson(url2string(m_base + QStringLiteral("/requests")).toUtf8()).array();
        for (const QJsonValue &v : all)
            if (v.toObject().value(QStringLiteral("user")).toString() == account) mine.append(v);
        return mine;
    }
    // Tells the test server to change how it treats one account, for example to revoke its refresh
    // token behind the Authorizer's back.
    void control(const QString &action, const QString &account)
    {
        const HttpAnswer a = url2post_form(m_base + QStringLiteral("/control"),
                                           {{QStringLiteral("action"), action}, {QStringLiteral("user"), account}});
        // QCOMPARE returns from this helper alone: the failure is recorded, but the calling test
        // runs on.
        QCOMPARE(a.status, 200L);
    }
    // A completed sign-in; the test fails when it does not complete.
    oauth::Outcome signIn(oauth::Authorizer &a, const oauth::Provider &p, const QString &account)
    {
        // The spy has to exist before the operation starts, or a `finished` emitted early would be
        // missed.
        QSignalSpy spy(&a, &oauth::Authorizer::finished);
        oauth::Outcome o;
        // A start that is refused skips the wait. Either failure leaves a marker text in the
        // error; the helper itself fails nothing, so callers have to check ok or the error kind.
        if (!a.signIn(p, account) || !waitOutcome(spy, &o)) o.error.values = QStringList{QStringLiteral("no single outcome")};
        return o;
    }
    // The counterpart of signIn for an account that may already have tokens: the answer comes from
    // memory, from a refresh with the stored token, or as an error, and the browser isn't
    // involved.
    oauth::Outcome requestToken(oauth::Authorizer &a, const oauth::Provider &p, const QString &account)
    {
        QSignalSpy spy(&a, &oauth::Authorizer::finished);
        oauth::Outcome o;
        if (!a.requestToken(p, account) || !waitOutcome(spy, &o)) o.error.values = QStringList{QStringLiteral("no single outcome")};
        return o;
    }

private Q_SLOTS:
    void initTestCase()
    {
        SORVADEL_SERVICE(base, "SORVADEL_TEST_OAUTH_BASE");
        SORVADEL_SERVICE(ca, "SORVADEL_TEST_CA");
        // The tests write and delete entries in the credential store, so they mustn't run against
        // a user's own keyring.
        if (!testenv::servicesRequired())
            QSKIP("uses the credential store: run through ./test (throwaway keyring)");
        m_base = base;
        url2json_set_extra_ca(ca);   // the token requests
        QVERIFY(testenv::trustTestCa()); // the stand-in browser and the IMAP checks
        QVERIFY(m_dir.isValid());
        m_cfg = m_dir.filePath(QStringLiteral("Sorvadel_config.json"));
        QFile f(m_cfg);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The Google entry has a secret besides its ID, which googleSendsItsClientSecret looks for
        // in the token request.
        f.write("{\n    \"language\": \"English\",\n    \"oauth_microsoft_client_id\": \"sorvadel-test-client\",\n"
                "    \"oauth_google_client_id\": \"sorvadel-test-google\",\n"
                "    \"oauth_google_client_secret\": \"not-so-secret\"\n}");
        // Closing flushes the text to disk; provider() opens the file by its path later on.
        f.close();
        // Qt calls the slot named "open" on this object for https addresses opened through
        // QDesktopServices, so no real browser starts.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
    }
    void init()
    {
        // QtTest calls this before each test and each data row, so a token lifetime or behaviour
        // set by one run doesn't reach the next.
        m_browser.reset();
    }
    void cleanupTestCase()
    {
        // Hands https addresses back to Qt's default handling while m_browser still exists.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    void signInKeepsRefreshTokenInTheStoreOnly()
    {
        const QString account = newAccount();
        // Taken before the sign-in, so the comparison further down shows a write of any kind to
        // the configuration file.
        const QByteArray cfgBefore = fileBytes(m_cfg);
        oauth::Authorizer a;
        QSignalSpy waiting(&a, &oauth::Authorizer::waitingForBrowser);
        // Descriptor 1 is standard output; with the second capture, both output streams are
        // watched during the sign-in.
        testenv::StderrCapture out(1);
        testenv::StderrCapture err;
        const oauth::Outcome o = signIn(a, provider(), account);
        // Both captures are finished before the first check, so the messages of the checks aren't
        // mixed into the captured text.
        const QString printed = out.finish() + err.finish();
        QVERIFY2(o.ok, qPrintable(oauth::diagnostic_text(o.error)));
        QCOMPARE(waiting.count(), 1);

        // What the browser was given: https, PKCE S256, a state, the account
        // as login hint, a redirect to 127.0.0.1 on the listener's port.
        QCOMPARE(m_browser.opened.size(), 1);
        const QUrl opened = m_browser.opened.first();
        const QUrlQuery q(opened);
        QCOMPARE(opened.scheme(), QStringLiteral("https"));
        QCOMPARE(q.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character, base64url without
        // padding needs 43 characters.
        QCOMPARE(q.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
        // 22 base64url characters are the shortest text that can hold 128 bits, as 21 would hold
        // 126.
        QVERIFY(q.queryItemValue(QStringLiteral("state")).size() >= 22);
        QCOMPARE(q.queryItemValue(QStringLiteral("login_hint"), QUrl::FullyDecoded), account);
        QCOMPARE(q.queryItemValue(QStringLiteral("client_id")), QStringLiteral("sorvadel-test-client"));
        // The prefix ends in a colon, so an address without an explicit port fails here.
        QVERIFY(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded).startsWith(QStringLiteral("http://127.0.0.1:")));
        // The page the user sees, and the listener gone after its one answer.
        QCOMPARE(m_browser.pageStatus, 200);
        QVERIFY2(m_browser.page.contains("return to Sorvadel"), m_browser.page.constData());
        QVERIFY(!somethingListens(listenerPort(opened)));

        // The access token lives in memory, the refresh token in the store.
        QVERIFY(o.token.token.startsWith(QStringLiteral("at-")));
        // A loose lower bound, since part of the lifetime has passed by the time of the check.
        QVERIFY(QDateTime::currentDateTimeUtc().secsTo(o.token.expiresAt) > 3000);
        const oauth::Provider p = provider();
        QCOMPARE(oauth::remembered_tokens(p, account)->access.token, o.token.token);
        const KeychainRead stored = keychain_read(oauth::refresh_token_key(p, account));
        QCOMPARE(stored.status, KeychainStatus::Ok);
        QVERIFY(stored.value.startsWith(QStringLiteral("rt-")));
        QCOMPARE(oauth::refresh_token_key(p, account.toUpper()), oauth::refresh_token_key(p, account));
        // Nowhere else: not in the configuration file, not on the terminal.
        QCOMPARE(fileBytes(m_cfg), cfgBefore);
        for (const QString &secret : {stored.value, o.token.token, QStringLiteral("code-")})
            QVERIFY2(!printed.contains(secret), qPrintable(printed));
        // One request means the code was exchanged once and no refresh followed.
        QCOMPARE(tokenRequests(account).size(), 1);
    }

    void freshTokenComesFromMemory()
    {
        const QString account = newAccount();
        oauth::Authorizer a;
        const oauth::Outcome first = signIn(a, provider(), account);
        QVERIFY2(first.ok, qPrintable(oauth::diagnostic_text(first.error)));
        // The default lifetime reaches past the margin for expiring tokens, so the remembered
        // token is handed out again, still through a `finished` signal.
        const oauth::Outcome again = requestToken(a, provider(), account);
        QVERIFY2(again.ok, qPrintable(oauth::diagnostic_text(again.error)));
        QCOMPARE(again.token.token, first.token.token);
        QCOMPARE(tokenRequests(account).size(), 1); // no refresh was needed
    }

    void expiringTokenIsRefreshed()
    {
        const QString account = newAccount();
        const oauth::Provider p = provider();
        oauth::Authorizer a;
        m_browser.expires = 60; // within the few minutes that count as expiring
        const oauth::Outcome first = signIn(a, p, account);
        QVERIFY2(first.ok, qPrintable(oauth::diagnostic_text(first.error)));
        // Read now, because the refresh below overwrites this entry.
        const QString firstRefresh = keychain_read(oauth::refresh_token_key(p, account)).value;

        const oauth::Outcome second = requestToken(a, p, account);
        QVERIFY2(second.ok, qPrintable(oauth::diagnostic_text(second.error)));
        QVERIFY(second.token.token != first.token.token);
        QJsonArray requests = tokenRequests(account);
        // The exchange of the code and one refresh.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.last().toObject().value(QStringLiteral("grant_type")).toString(), QStringLiteral("refresh_token"));
        // The server handed out a new refresh token: it replaced the old one.
        const QString secondRefresh = keychain_read(oauth::refresh_token_key(p, account)).value;
        // The prefix check keeps an empty value from a failed read from passing as a changed token
        // in the next line.
        QVERIFY(secondRefresh.startsWith(QStringLiteral("rt-")));
        QVERIFY(secondRefresh != firstRefresh);

        // A new run knows nothing in memory: the store's token serves.
        oauth::forget_remembered_tokens(p, account);
        const oauth::Outcome third = requestToken(a, p, account);
        QVERIFY2(third.ok, qPrintable(oauth::diagnostic_text(third.error)));
        QVERIFY(third.token.token != second.token.token);
        // One code exchange and two refreshes, the last one with the refresh token that the second
        // request had stored.
        QCOMPARE(tokenRequests(account).size(), 3);
    }

    void refusedRefreshTokenIsForgotten()
    {
        const QString account = newAccount();
        const oauth::Provider p = provider();
        oauth::Authorizer a;
        // With a long-lived token, requestToken would answer from memory and never meet the
        // server's refusal.
        m_browser.expires = 60;
        QVERIFY(signIn(a, p, account).ok);
        control(QStringLiteral("revoke"), account);

        const oauth::Outcome o = requestToken(a, p, account);
        QVERIFY(!o.ok);
        QCOMPARE(o.error.kind, ErrorKind::SignInExpired);
        // The refusal has to clear both places: a token left in the store would be sent and
        // refused again at the next request.
        QCOMPARE(keychain_read(oauth::refresh_token_key(p, account)).status, KeychainStatus::NotFound);
        QVERIFY(!oauth::remembered_tokens(p, account));
        // Next time the account simply has no sign-in.
        const oauth::Outcome next = requestToken(a, p, account);
        QCOMPARE(next.error.kind, ErrorKind::SignInRequired);
        QCOMPARE(tokenRequests(account).size(), 2); // the code and the refused refresh
    }

    void browserAnswersThatEndTheSignIn_data()
    {
        QTest::addColumn<QString>("behaviour");
        // ErrorKind can be a column type because it is declared as a metatype at the top of the
        // file.
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<int>("pageStatus");
        QTest::addColumn<QString>("page");
        QTest::newRow("consent denied") << "deny" << ErrorKind::Denied << 200 << "not completed";
        QTest::newRow("provider error") << "error" << ErrorKind::AuthorizationFailed << 200 << "not completed";
        // An answer with a foreign or missing state gets status 400, while the two rows before it
        // carry the right state and get an ordinary page with status 200.
        QTest::newRow("another state") << "badstate" << ErrorKind::StateMismatch << 400 << "does not belong";
        QTest::newRow("no state") << "nostate" << ErrorKind::StateMismatch << 400 << "does not belong";
    }
    void browserAnswersThatEndTheSignIn()
    {
        QFETCH(QString, behaviour);
        QFETCH(ErrorKind, kind);
        QFETCH(int, pageStatus);
        QFETCH(QString, page);
        const QString account = newAccount();
        m_browser.behaviour = behaviour;
        oauth::Authorizer a;
        const oauth::Outcome o = signIn(a, provider(), account);
        QVERIFY(!o.ok);
        QCOMPARE(o.error.kind, kind);
        // `finished` can arrive before the browser has read its page, so the status is polled
        // instead of compared once.
        QTRY_COMPARE(m_browser.pageStatus, pageStatus);
        QVERIFY2(m_browser.page.contains(page.toUtf8()), m_browser.page.constData());
        QVERIFY(!somethingListens(listenerPort(m_browser.opened.first())));
        // Nothing was exchanged or kept.
        QCOMPARE(tokenRequests(account).size(), 0);
        QCOMPARE(keychain_read(oauth::refresh_token_key(provider(), account)).status, KeychainStatus::NotFound);
    }

    void wrongPathIsRefusedAndTheWaitGoesOn()
    {
        // The browser asks the listener for a path other than the redirect's. Such a request must
        // not end the sign-in, since the real answer may still come.
        m_browser.behaviour = QStringLiteral("badpath");
        oauth::Authorizer a;
        QSignalSpy spy(&a, &oauth::Authorizer::finished);
        QVERIFY(a.signIn(provider(), newAccount()));
        QTRY_COMPARE(m_browser.pageStatus, 404);
        QVERIFY(m_browser.page.contains("Not found."));
        // Lets the event loop run on, so a `finished` wrongly caused by the 404 would be counted.
        QTest::qWait(100);
        QCOMPARE(spy.count(), 0);
        QVERIFY(a.busy());
        QVERIFY(somethingListens(listenerPort(m_browser.opened.first())));
        // One operation at a time.
        QVERIFY(!a.signIn(provider(), newAccount()));
        QVERIFY(!a.requestToken(provider(), newAccount()));
        a.cancel();
        // cancel() emits before it returns, as no event loop runs in between. The count of one
        // also shows that the two refused calls above emitted nothing.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(qvariant_cast<oauth::Outcome>(spy.at(0).at(0)).error.kind, ErrorKind::Cancelled);
    }

    void cancelWhileWaiting()
    {
        // The address is still recorded in `opened`, but no request reaches the listener, so the
        // sign-in stays pending.
        m_browser.stayAway = true;
        oauth::Authorizer a;
        QSignalSpy spy(&a, &oauth::Authorizer::finished);
        QVERIFY(a.signIn(provider(), newAccount()));
        QTest::qWait(50);
        const quint16 port = listenerPort(m_browser.opened.first());
        QVERIFY(somethingListens(port));
        a.cancel();
        QCOMPARE(spy.count(), 1);
        const oauth::Outcome o = qvariant_cast<oauth::Outcome>(spy.at(0).at(0));
        QCOMPARE(o.error.kind, ErrorKind::Cancelled);
        QVERIFY(!a.busy());
        QVERIFY(!somethingListens(port));
        // A timer or socket left over from the cancelled sign-in would get its chance to emit a
        // second `finished` here.
        QTest::qWait(100);
        QCOMPARE(spy.count(), 1);
    }

    void timeOut()
    {
        m_browser.stayAway = true;
        oauth::Authorizer a;
        // Set before signIn, and far below the 5 seconds that waitOutcome allows.
        a.setTimeoutMs(300);
        QSignalSpy spy(&a, &oauth::Authorizer::finished);
        oauth::Outcome o;
        QVERIFY(a.signIn(provider(), newAccount()));
        QVERIFY(waitOutcome(spy, &o, 5000));
        QCOMPARE(o.error.kind, ErrorKind::TimedOut);
        QVERIFY(!somethingListens(listenerPort(m_browser.opened.first())));
    }

    void nothingOpensWithoutAUsableSetUp_data()
    {
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("authorizeUrl");
        QTest::addColumn<QString>("account");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<QString>("value");  // among what the error names; "" for nothing
        QTest::newRow("placeholder client ID") << QString::fromLatin1(oauth::kMicrosoftClientIdPlaceholder) << ""
                                               << "a@example.com" << ErrorKind::NotConfigured << "oauth_microsoft_client_id";
        QTest::newRow("empty client ID") << "" << "" << "a@example.com" << ErrorKind::NotConfigured << "Outlook";
        // The client ID is usable in this row, so the address is what fails. In the other rows an
        // empty authorizeUrl keeps the test server's address.
        QTest::newRow("plain http endpoint") << "id" << "http://127.0.0.5/authorize" << "a@example.com"
                                             << ErrorKind::InsecureEndpoint << "http://127.0.0.5/authorize";
        // An account made of blanks counts as none.
        QTest::newRow("no account") << "id" << "" << "  " << ErrorKind::NoAccount << "";
    }
    void nothingOpensWithoutAUsableSetUp()
    {
        QFETCH(QString, clientId);
        QFETCH(QString, authorizeUrl);
        QFETCH(QString, account);
        QFETCH(ErrorKind, kind);
        QFETCH(QString, value);
        oauth::Provider p = provider();
        // Replaces the ID that provider() took from the configuration file.
        p.clientId = clientId;
        if (!authorizeUrl.isEmpty()) p.authorizeUrl = authorizeUrl;
        oauth::Authorizer a;
        QSignalSpy spy(&a, &oauth::Authorizer::finished);
        oauth::Outcome o;
        // signIn returns true even for an unusable setup; the error arrives through `finished`, as
        // with other failures.
        QVERIFY(a.signIn(p, account));
        QVERIFY(waitOutcome(spy, &o, 2000));
        QCOMPARE(o.error.kind, kind);
        QVERIFY2(value.isEmpty() ? o.error.values.isEmpty() : o.error.values.contains(value),
                 qPrintable(oauth::diagnostic_text(o.error)));
        QCOMPARE(m_browser.opened.size(), 0);
        // The row with the http address is left out because it changes the authorize address
        // alone; the token address, which a token request uses, is still https.
        if (kind != ErrorKind::InsecureEndpoint) {
            QCOMPARE(requestToken(a, p, account).error.kind, kind);
        }
    }

    void noStoredSignIn()
    {
        oauth::Authorizer a;
        // The account name is new, so neither the memory nor the store holds anything for it.
        const oauth::Outcome o = requestToken(a, provider(), newAccount());
        QCOMPARE(o.error.kind, ErrorKind::SignInRequired);
    }

    void googleSendsItsClientSecret()
    {
        const QString account = newAccount();
        oauth::Authorizer a;
        const oauth::Outcome o = signIn(a, provider(QString(), "google"), account);
        QVERIFY2(o.ok, qPrintable(oauth::diagnostic_text(o.error)));
        const QJsonArray requests = tokenRequests(account);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().toObject().value(QStringLiteral("client_id")).toString(), QStringLiteral("sorvadel-test-google"));
        // The log holds true or false for the secret, not its text; toBool() gives false for a
        // missing entry.
        QVERIFY(requests.first().toObject().value(QStringLiteral("client_secret")).toBool());
        // Google's parameter for asking for a refresh token along with the access token.
        QCOMPARE(QUrlQuery(m_browser.opened.first()).queryItemValue(QStringLiteral("access_type")), QStringLiteral("offline"));
    }

    void tokenRequestsGoThroughTheProxy_data() { testenv::addTestProxyRows(false); }
    void tokenRequestsGoThroughTheProxy()
    {
        QFETCH(int, kind);
        QFETCH(QString, portVar);
        QFETCH(QString, logVar);
        // The HTTP proxy tunnels to port 993 only: the authorization server
        // instance on 127.0.0.10:993 serves these requests.
        SORVADEL_SERVICE(proxied, "SORVADEL_TEST_OAUTH_PROXIED_BASE");
        const QString port = testenv::env(portVar.toLatin1().constData());
        const QString logPath = testenv::env(logVar.toLatin1().constData());
        QVERIFY(!port.isEmpty());
        // Builds a new QFileInfo at each call, because an existing one may return a cached size.
        const auto logSize = [&] { return QFileInfo(logPath).size(); };
        const QString account = newAccount();
        const oauth::Provider p = provider(proxied);
        oauth::Authorizer a;
        a.setRoute({netstate::Proxy{netstate::ProxyKind(kind), QStringLiteral("127.0.0.1"), port.toInt(), {}, {}}});
        // Counts as expiring at once, so requestToken below has to send a refresh through the
        // proxy instead of answering from memory.
        m_browser.expires = 60;
        qint64 before = logSize();
        const oauth::Outcome first = signIn(a, p, account);
        QVERIFY2(first.ok, qPrintable(oauth::diagnostic_text(first.error)));
        // The proxy's log must grow, or the request took another way. It is polled because the
        // proxy may write its line after the answer has come through.
        QTRY_VERIFY_WITH_TIMEOUT(logSize() > before, 3000);
        // A new baseline, so the growth caused by the code exchange can't stand in for the
        // refresh.
        before = logSize();
        const oauth::Outcome refreshed = requestToken(a, p, account);
        QVERIFY2(refreshed.ok, qPrintable(oauth::diagnostic_text(refreshed.error)));
        QTRY_VERIFY_WITH_TIMEOUT(logSize() > before, 3000);

        // A proxy where nothing listens: the request cannot go around it.
        QTcpServer dead;
        // Port 0 lets the system pick a free port; closing the server then leaves a port number at
        // which connections are refused.
        QVERIFY(dead.listen(QHostAddress(QHostAddress::LocalHost), 0));
        const int deadPort = dead.serverPort();
        dead.close();
        a.setRoute({netstate::Proxy{netstate::ProxyKind(kind), QStringLiteral("127.0.0.1"), deadPort, {}, {}}});
        // With nothing in memory, the request needs the refresh token from the store and the
        // network.
        oauth::forget_remembered_tokens(p, account);
        const oauth::Outcome blocked = requestToken(a, p, account);
        QCOMPARE(blocked.error.kind, ErrorKind::Network);
        // Not the provider's refusal: the stored sign-in stays.
        QCOMPARE(keychain_read(oauth::refresh_token_key(p, account)).status, KeychainStatus::Ok);
    }

    void tokenLogsInToDovecot_data()
    {
        QTest::addColumn<bool>("oauthbearer");
        QTest::addColumn<bool>("initialResponse");
        // With SASL-IR the credentials go on the AUTHENTICATE line itself; without it the client
        // sends them after the server's "+".
        QTest::newRow("XOAUTH2, SASL-IR") << false << true;
        QTest::newRow("XOAUTH2, after the + challenge") << false << false;
        QTest::newRow("OAUTHBEARER, SASL-IR") << true << true;
        QTest::newRow("OAUTHBEARER, after the + challenge") << true << false;
    }
    void tokenLogsInToDovecot()
    {
        QFETCH(bool, oauthbearer);
        QFETCH(bool, initialResponse);
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(mechanisms, "SORVADEL_TEST_IMAP_OAUTH");
        // A user of the test Dovecot, signed in at the test authorization server.
        const QString user = QStringLiteral("spareuser");
        oauth::Authorizer a;
        // The user is the same in each row, so the tokens left by the row before are removed
        // first.
        oauth::forget_sign_in(provider(), user);
        const oauth::Outcome o = signIn(a, provider(), user);
        QVERIFY2(o.ok, qPrintable(oauth::diagnostic_text(o.error)));
        const oauth::SaslMechanism m = oauthbearer ? oauth::SaslMechanism::OAuthBearer : oauth::SaslMechanism::XOAuth2;

        // Accepted with the token it issued, refused with one it never issued.
        for (const QString &token : {o.token.token, QStringLiteral("at-never-issued")}) {
            const bool good = token == o.token.token;
            QSslSocket s;
            // Port 993 speaks TLS from the first byte, so there is no STARTTLS step before the
            // greeting.
            s.connectToHostEncrypted(host, 993);
            QVERIFY2(s.waitForEncrypted(10000), qPrintable(s.errorString()));
            const QByteArray greeting = imapLine(s);
            // The server offers both, with SASL-IR: the choice is OAUTHBEARER.
            const QString caps = QString::fromLatin1(greeting.mid(greeting.indexOf("[CAPABILITY ") + 12).split(']').first());
            // The words between "[CAPABILITY " (12 characters, hence the + 12) and the next "]"
            // are split at blanks. The choice is checked in the XOAUTH2 rows too, whatever
            // mechanism the row then uses.
            QCOMPARE(oauth::choose_sasl(caps.split(QLatin1Char(' '))).mechanism, oauth::SaslMechanism::OAuthBearer);
            const QByteArray first = oauth::sasl_initial_response(m, user, host, 993, token);
            const QByteArray name = oauth::sasl_mechanism_name(m);
            if (initialResponse) {
                s.write("a AUTHENTICATE " + name + ' ' + first + "\r\n");
            } else {
                s.write("a AUTHENTICATE " + name + "\r\n");
                QCOMPARE(imapLine(s), QByteArray("+"));
                s.write(first + "\r\n");
            }
            QByteArray answer = imapLine(s);
            if (good) {
                QVERIFY2(answer.startsWith("a OK"), answer.constData());
                // Leaving the loop body destroys the socket, so the token that was never issued is
                // tried on a new connection.
                continue;
            }
            // The error challenge, read, answered as the mechanism asks, then NO.
            QVERIFY2(answer.startsWith("+ "), answer.constData());
            // Skips "+ " and leaves the encoded error that the server sent as its challenge.
            const oauth::SaslFailure f = oauth::read_sasl_failure(answer.mid(2));
            QCOMPARE(f.kind, oauth::SaslFailureKind::InvalidToken);
            // The server holds back the tagged NO until the client has answered the challenge, and
            // what it expects there depends on the mechanism.
            s.write(oauth::sasl_error_acknowledgement(m) + "\r\n");
            answer = imapLine(s);
            QVERIFY2(answer.startsWith("a NO"), answer.constData());
        }
        QVERIFY(mechanisms.contains(QString::fromLatin1(oauth::sasl_mechanism_name(m))));
    }
};

// QDesktopServices belongs to Qt's GUI module, so this test needs the main function with a GUI
// application.
QTEST_MAIN(TestOAuthFlow)
#include "TestOAuthFlow.moc"
