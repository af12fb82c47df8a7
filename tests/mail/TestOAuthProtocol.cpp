// The OAuth flow's pieces over text and bytes: PKCE, the authorization
// address, the browser's request to the loopback listener, the page it gets
// and the token endpoint's answer; the provider table.
#include "mail/oauth/oauthprotocol.h"
#include "mail/oauth/oauthproviders.h"
#include "mail/oauth/oauthtokens.h"
#include "common/stderrcapture.h"
#include "utils/settingsstore.h"
#include "mail/oauth/oauthsasl.h"

#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using oauth::RedirectOutcome;
using oauth::RequestHead;
using oauth::TokenAnswer;

// Calls the oauth functions with fixed texts and bytes and compares their results; no browser,
// socket or server takes part. The order roughly follows a sign-in: verifier and state,
// authorization address, the browser's request and its judgement, the answer page, the token
// request's form and the token answer. Scope, freshness, provider and configuration checks come
// after that. Larger sets of cases are tables, where a _data slot fills the rows and the slot of
// the same name runs once for each; the three declarations here let the enums serve as column
// types.
Q_DECLARE_METATYPE(oauth::RedirectOutcome::Kind)
Q_DECLARE_METATYPE(oauth::RequestHead::Status)
Q_DECLARE_METATYPE(oauth::TokenAnswer::Kind)

namespace {

// Returns the decoded value of the first parameter with this name, or an empty string if there is
// none. QUrlQuery leaves a literal plus sign as it is and doesn't turn it into a blank.
QString queryValue(const QUrl &url, const char *key)
{
    return QUrlQuery(url).queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

} // namespace

// Holds no state of its own, so no test depends on what another one left behind.
class TestOAuthProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pkce()
    {
        // RFC 7636 appendix B.
        QCOMPARE(oauth::code_challenge_s256(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        // Two calls must differ: a constant verifier would pass the length and alphabet checks
        // below.
        const QString v1 = oauth::make_code_verifier();
        const QString v2 = oauth::make_code_verifier();
        // 43 characters carry 32 bytes in base64url without padding, and are also the shortest
        // verifier that PKCE permits.
        QCOMPARE(v1.size(), 43);
        QVERIFY(v1 != v2);
        // The base64url alphabet without "=", so the verifier needs no escaping in a form or an
        // address.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(v1).hasMatch());
        const QString s = oauth::make_state();
        // 16 bytes are 128 bits, which take 22 characters at 6 bits each.
        QCOMPARE(s.size(), 22);
        QVERIFY(s != oauth::make_state());
    }

    // The rule under test: one or more letters, digits or characters of -._~+/ and then optional
    // "=" signs. A token that keeps to it can't break the header or SASL message it is put into.
    void b64token_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("valid");
        QTest::newRow("JWT") << "eyJ0eXAi.eyJhdWQi.c2ln-_" << true;
        QTest::newRow("Google") << "ya29.a0AfH6SMB~x+/y" << true;
        QTest::newRow("padding at the end") << "abc==" << true;
        // Padding needs at least one character before it.
        QTest::newRow("only padding") << "==" << false;
        // Once a "=" has appeared, nothing but "=" may follow.
        QTest::newRow("padding inside") << "ab=c" << false;
        QTest::newRow("blank") << "ab c" << false;
        QTest::newRow("control") << "ab\x01" << false;
        QTest::newRow("quote") << "ab\"" << false;
        QTest::newRow("empty") << "" << false;
    }
    void b64token()
    {
        QFETCH(QString, token);
        QFETCH(bool, valid);
        QCOMPARE(oauth::is_b64token(token), valid);
    }

    void httpsAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("https");
        QTest::newRow("https") << "https://login.example.com/authorize" << true;
        // Schemes ignore letter case, so a plain comparison with "https" would wrongly refuse this
        // one.
        QTest::newRow("upper-case scheme") << "HTTPS://login.example.com/" << true;
        QTest::newRow("http") << "http://login.example.com/authorize" << false;
        // The third slash already starts the path, so the host is empty.
        QTest::newRow("no host") << "https:///authorize" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        // The text before @ is a user name, and the host is login.example.com. The address is
        // refused even so, because it can mislead about where it leads.
        QTest::newRow("user info") << "https://evil@login.example.com/" << false;
        QTest::newRow("empty") << "" << false;
    }
    void httpsAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, https);
        QCOMPARE(oauth::is_https_address(address), https);
    }

    void authorizationAddress()
    {
        oauth::AuthorizationRequest r;
        // The endpoint brings a query of its own, which has to stay in front of or among the added
        // parameters and not be replaced by them.
        r.endpoint = QStringLiteral("https://login.example.com/common/authorize?p=tenant%20policy");
        // Holds both separators of a query. Unescaped, it would end the client_id at "client" and
        // add a parameter named id.
        r.clientId = QStringLiteral("client&id=x");
        r.redirectUri = QStringLiteral("http://127.0.0.1:4711/");
        r.scope = QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All offline_access");
        r.state = QStringLiteral("st+ate/=");
        r.codeChallenge = QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
        // Covers a letter outside ASCII and a plus sign, both of which are possible in a mail
        // address.
        r.loginHint = QStringLiteral("jos\u00e9+tag@example.com");
        r.extra = {{QStringLiteral("access_type"), QStringLiteral("offline")}};
        const QUrl url = oauth::authorization_url(r);
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), QStringLiteral("login.example.com"));
        QCOMPARE(url.path(), QStringLiteral("/common/authorize"));
        // The fully encoded text is checked besides the decoded values, because the server sees
        // this form and may decode it by other rules than QUrlQuery.
        const QString encoded = url.toString(QUrl::FullyEncoded);
        // Every value survives the trip: nothing in it is read as a separator.
        QCOMPARE(queryValue(url, "p"), QStringLiteral("tenant policy"));
        QCOMPARE(queryValue(url, "response_type"), QStringLiteral("code"));
        QCOMPARE(queryValue(url, "client_id"), r.clientId);
        QCOMPARE(queryValue(url, "redirect_uri"), r.redirectUri);
        QCOMPARE(queryValue(url, "scope"), r.scope);
        QCOMPARE(queryValue(url, "state"), r.state);
        QCOMPARE(queryValue(url, "code_challenge"), r.codeChallenge);
        QCOMPARE(queryValue(url, "code_challenge_method"), QStringLiteral("S256"));
        QCOMPARE(queryValue(url, "login_hint"), r.loginHint);
        QCOMPARE(queryValue(url, "access_type"), QStringLiteral("offline"));
        // The colon and slashes are escaped, and the blank between the two scopes is written as
        // %20, not as a plus sign.
        QVERIFY2(encoded.contains(QStringLiteral("scope=https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All%20offline_access")),
                 qPrintable(encoded));
        // The plus sign has to become %2B. Servers that read queries as form data would take a
        // bare one for a blank and send back "st ate/=", which no longer matches the state.
        QVERIFY2(encoded.contains(QStringLiteral("state=st%2Bate%2F%3D")), qPrintable(encoded));
        QVERIFY(!encoded.contains(QStringLiteral("client&id")));
        // An empty hint drops the parameter altogether instead of sending login_hint with no
        // value.
        r.loginHint.clear();
        QVERIFY(!QUrlQuery(oauth::authorization_url(r)).hasQueryItem(QStringLiteral("login_hint")));
    }

    void requestHeads_data()
    {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<RequestHead::Status>("status");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("browser request") << QByteArray("GET /?code=a&state=b HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n")
                                         << RequestHead::Complete << QByteArray("/?code=a&state=b");
        // Line feeds without carriage returns are accepted as line ends, and HTTP/1.0 as a
        // version.
        QTest::newRow("bare line feeds") << QByteArray("GET /x HTTP/1.0\nHost: h\n\n") << RequestHead::Complete << QByteArray("/x");
        // The last header line is complete, but the empty line that ends the head is still to
        // come, so the reader has to wait for more.
        QTest::newRow("head not finished") << QByteArray("GET /x HTTP/1.1\r\nHost: h\r\n") << RequestHead::Incomplete << QByteArray();
        QTest::newRow("nothing yet") << QByteArray() << RequestHead::Incomplete << QByteArray();
        // 9005 bytes without an end. The limit has to apply to unfinished heads too, or a client
        // could make the buffer grow for as long as it keeps sending.
        QTest::newRow("head too long") << QByteArray("GET /") + QByteArray(9000, 'a') << RequestHead::TooLarge << QByteArray();
        // The head ends properly here, yet its size still decides.
        QTest::newRow("complete but too long") << QByteArray("GET /") + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n"
                                               << RequestHead::TooLarge << QByteArray();
        QTest::newRow("no version") << QByteArray("GET /x\r\n\r\n") << RequestHead::Malformed << QByteArray();
        // Splits into three words like a request line, so the word count alone wouldn't refuse it.
        QTest::newRow("not HTTP") << QByteArray("\x16\x03\x01 a b\r\n\r\n") << RequestHead::Malformed << QByteArray();
        // The extra blank makes four words, and no guess is made about which of them belong to the
        // target.
        QTest::newRow("blank in the target") << QByteArray("GET /a b HTTP/1.1\r\n\r\n") << RequestHead::Malformed << QByteArray();
    }
    void requestHeads()
    {
        QFETCH(QByteArray, received);
        QFETCH(RequestHead::Status, status);
        QFETCH(QByteArray, target);
        const RequestHead h = oauth::read_request_head(received);
        QCOMPARE(h.status, status);
        // The target stays empty unless the head is complete.
        QCOMPARE(h.target, target);
    }

    // The rows are judged against the path "/" and the state "S1", which redirects() passes in.
    void redirects_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<RedirectOutcome::Kind>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");
        QTest::newRow("code") << QByteArray("/?code=c-1&state=S1") << RedirectOutcome::Code << "c-1" << "";
        QTest::newRow("code, state first, more") << QByteArray("/?state=S1&code=c-1&session_state=x&iss=https%3A%2F%2Fi")
                                                 << RedirectOutcome::Code << "c-1" << "";
        // Decoded as form data: %2F gives "/", %2B gives "+", and the bare plus sign gives a
        // blank.
        QTest::newRow("encoded code") << QByteArray("/?code=M.C5%2Fa%2Bb+c&state=S1") << RedirectOutcome::Code << "M.C5/a+b c" << "";
        QTest::newRow("fragment ignored") << QByteArray("/?code=c&state=S1#x") << RedirectOutcome::Code << "c" << "";
        // Browsers ask for this icon on their own, so it has its own outcome and isn't taken for a
        // failed sign-in.
        QTest::newRow("favicon") << QByteArray("/favicon.ico") << RedirectOutcome::WrongPath << "" << "";
        // The path is judged before the query, so a matching state doesn't help on another path.
        QTest::newRow("other path, right query") << QByteArray("/elsewhere?code=c&state=S1") << RedirectOutcome::WrongPath << "" << "";
        QTest::newRow("double slash") << QByteArray("//?code=c&state=S1") << RedirectOutcome::WrongPath << "" << "";
        QTest::newRow("absolute form") << QByteArray("http://127.0.0.1:1/?code=c&state=S1") << RedirectOutcome::Malformed << "" << "";
        // With two codes there is no telling which one is meant, so neither is used.
        QTest::newRow("code twice") << QByteArray("/?code=a&code=b&state=S1") << RedirectOutcome::Malformed << "" << "";
        // Even two equal values are refused: the repetition counts, not a difference between them.
        QTest::newRow("state twice") << QByteArray("/?code=a&state=S1&state=S1") << RedirectOutcome::Malformed << "" << "";
        QTest::newRow("no state") << QByteArray("/?code=c") << RedirectOutcome::StateMismatch << "" << "";
        QTest::newRow("other state") << QByteArray("/?code=c&state=S2") << RedirectOutcome::StateMismatch << "" << "";
        // The state has to match in full; "S" against "S1" would pass a check that stops at the
        // shorter text.
        QTest::newRow("state's prefix") << QByteArray("/?code=c&state=S") << RedirectOutcome::StateMismatch << "" << "";
        QTest::newRow("empty state") << QByteArray("/?code=c&state=") << RedirectOutcome::StateMismatch << "" << "";
        QTest::newRow("denied") << QByteArray("/?error=access_denied&error_description=The+user+said+no&state=S1")
                                << RedirectOutcome::Error << "" << "access_denied";
        // The state is judged before the error, so an answer from elsewhere can't end this sign-in
        // as denied.
        QTest::newRow("error of another sign-in") << QByteArray("/?error=access_denied&state=S0")
                                                  << RedirectOutcome::StateMismatch << "" << "";
        QTest::newRow("no code") << QByteArray("/?state=S1") << RedirectOutcome::NoCode << "" << "";
        // An empty code counts the same as a missing one.
        QTest::newRow("empty code") << QByteArray("/?state=S1&code=") << RedirectOutcome::NoCode << "" << "";
    }
    void redirects()
    {
        QFETCH(QByteArray, target);
        QFETCH(RedirectOutcome::Kind, kind);
        QFETCH(QString, code);
        QFETCH(QString, error);
        const RedirectOutcome o = oauth::judge_redirect(target, QStringLiteral("/"), QStringLiteral("S1"));
        QCOMPARE(o.kind, kind);
        // Code and error are compared in each row, so a refused redirect must not hand out its
        // code: "/?code=c&state=S2" gives an empty one.
        QCOMPARE(o.code, code);
        QCOMPARE(o.error, error);
    }
    void noExpectedStateAcceptsNothing()
    {
        // Both states are empty and therefore equal, so a plain comparison would accept the code.
        // An empty expected state has to be refused by itself.
        QCOMPARE(oauth::judge_redirect("/?code=c&state=", QStringLiteral("/"), QString()).kind,
                 RedirectOutcome::StateMismatch);
    }

    void answerPage()
    {
        const QByteArray page = oauth::http_page(200, QStringLiteral("T"), QStringLiteral("<script>x</script> & done"));
        // The first empty line separates the head from the body; the + 4 below skips its four
        // bytes.
        const int split = page.indexOf("\r\n\r\n");
        QVERIFY(split > 0);
        const QByteArray head = page.left(split);
        const QByteArray body = page.mid(split + 4);
        QVERIFY(head.startsWith("HTTP/1.1 200 OK\r\n"));
        for (const char *h : {"Content-Type: text/html; charset=utf-8", "Connection: close", "Cache-Control: no-store",
                              "Content-Security-Policy: default-src 'none'", "Referrer-Policy: no-referrer"})
            QVERIFY2(head.contains(h), h);
        // The length counts the bytes of the encoded body. With a wrong number the browser would
        // cut the page short or wait for more.
        QVERIFY(head.contains("Content-Length: " + QByteArray::number(body.size()) + "\r\n"));
        // The ampersand has to be escaped before the angle brackets; the other way round, "<"
        // would end up as "&amp;lt;".
        QVERIFY(body.contains("&lt;script&gt;x&lt;/script&gt; &amp; done"));
        QVERIFY(!body.contains("<script>"));
        QVERIFY(oauth::http_page(404, QStringLiteral("T"), QStringLiteral("x")).startsWith("HTTP/1.1 404 Not Found\r\n"));
    }

    // The forms are compared as ordered lists, so a changed order of parameters fails as well.
    void tokenForms()
    {
        using P = QPair<QString, QString>;
        // An empty secret is left out of the form instead of being sent without a value, as the
        // five entries below show.
        auto form = oauth::code_exchange_form("c", "http://127.0.0.1:1/", "v", "id", "");
        QCOMPARE(form, (oauth::Params{P("grant_type", "authorization_code"), P("code", "c"),
                                      P("redirect_uri", "http://127.0.0.1:1/"), P("client_id", "id"),
                                      P("code_verifier", "v")}));
        form = oauth::code_exchange_form("c", "r", "v", "id", "s");
        QCOMPARE(form.last(), P("client_secret", "s"));
        form = oauth::refresh_form("rt", "id", "", "");
        QCOMPARE(form, (oauth::Params{P("grant_type", "refresh_token"), P("refresh_token", "rt"), P("client_id", "id")}));
        form = oauth::refresh_form("rt", "id", "s", "a b");
        // Skips grant_type, refresh_token and client_id, which the comparison before has covered,
        // and leaves the two optional entries.
        QCOMPARE(form.mid(3), (oauth::Params{P("client_secret", "s"), P("scope", "a b")}));
    }

    void tokenAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<TokenAnswer::Kind>("kind");
        // Compared for granted answers only; the 0 in the other rows is a filler.
        QTest::addColumn<qlonglong>("expiresIn");
        QTest::addColumn<QString>("error");
        const QByteArray full = "{\"access_token\":\"at-1\",\"token_type\":\"Bearer\",\"expires_in\":3599,"
                                "\"refresh_token\":\"rt-1\",\"scope\":\"https://mail.google.com/\"}";
        QTest::newRow("granted") << 200 << full << TokenAnswer::Granted << 3599LL << "";
        // The lifetime may come as text, and the token type is accepted in lower case.
        QTest::newRow("lifetime as text") << 200 << QByteArray("{\"access_token\":\"a\",\"token_type\":\"bearer\",\"expires_in\":\"60\"}")
                                          << TokenAnswer::Granted << 60LL << "";
        // Without expires_in an hour is assumed, and a missing token_type isn't an error.
        QTest::newRow("no lifetime") << 200 << QByteArray("{\"access_token\":\"a\"}") << TokenAnswer::Granted << 3600LL << "";
        // A negative lifetime becomes 0, so the token is granted but counts as expired from the
        // start.
        QTest::newRow("negative lifetime") << 200 << QByteArray("{\"access_token\":\"a\",\"expires_in\":-5}")
                                           << TokenAnswer::Granted << 0LL << "";
        // 1e300 fits no integer type, so it has to be limited while it is still a floating-point
        // number.
        QTest::newRow("absurd lifetime") << 200 << QByteArray("{\"access_token\":\"a\",\"expires_in\":1e300}")
                                         << TokenAnswer::Granted << qlonglong(oauth::kMaxExpiresIn) << "";
        QTest::newRow("lifetime not a number") << 200 << QByteArray("{\"access_token\":\"a\",\"expires_in\":\"soon\"}")
                                               << TokenAnswer::Unreadable << 0LL << "expires_in is not a number";
        QTest::newRow("MAC token") << 200 << QByteArray("{\"access_token\":\"a\",\"token_type\":\"mac\"}")
                                   << TokenAnswer::Unreadable << 0LL << "the token is not a bearer token";
        // The doubled backslashes reach the JSON parser as \r\n escapes, so the token holds a real
        // line break only after parsing.
        QTest::newRow("token with a line break") << 200 << QByteArray("{\"access_token\":\"a\\r\\nb\"}")
                                                 << TokenAnswer::Unreadable << 0LL << "no usable access_token";
        QTest::newRow("no token") << 200 << QByteArray("{\"token_type\":\"Bearer\"}")
                                  << TokenAnswer::Unreadable << 0LL << "no usable access_token";
        QTest::newRow("refresh token not text") << 200 << QByteArray("{\"access_token\":\"a\",\"refresh_token\":5}")
                                                << TokenAnswer::Unreadable << 0LL << "refresh_token or scope is not text";
        QTest::newRow("HTML page") << 200 << QByteArray("<html>maintenance</html>")
                                   << TokenAnswer::Unreadable << 0LL << "the answer is not a JSON object";
        QTest::newRow("invalid_grant") << 400 << QByteArray("{\"error\":\"invalid_grant\",\"error_description\":\"AADSTS70000: revoked\"}")
                                       << TokenAnswer::Refused << 0LL << "invalid_grant";
        QTest::newRow("invalid_client on 401") << 401 << QByteArray("{\"error\":\"invalid_client\"}")
                                               << TokenAnswer::Refused << 0LL << "invalid_client";
        // The body is no JSON, so the HTTP status is all that can be reported.
        QTest::newRow("error page") << 502 << QByteArray("<html>bad gateway</html>")
                                    << TokenAnswer::Unreadable << 0LL << "HTTP status 502";
        // The same body that is granted with status 200: the status is judged first, and a token
        // in an error answer is not used.
        QTest::newRow("a token on 400 is no grant") << 400 << full << TokenAnswer::Unreadable << 0LL << "HTTP status 400";
    }
    void tokenAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(TokenAnswer::Kind, kind);
        QFETCH(qlonglong, expiresIn);
        QFETCH(QString, error);
        const TokenAnswer a = oauth::read_token_answer(status, body);
        QCOMPARE(a.kind, kind);
        QCOMPARE(a.error, error);
        // Answers that weren't granted carry no lifetime worth comparing.
        if (kind == TokenAnswer::Granted) QCOMPARE(qlonglong(a.expiresIn), expiresIn);
    }
    void grantedAnswerKeepsEverything()
    {
        // The id_token is an object here and not a text; a field that isn't needed must not spoil
        // the answer.
        const TokenAnswer a = oauth::read_token_answer(
            200, "{\"access_token\":\"at-1\",\"refresh_token\":\"rt-1\",\"scope\":\"x y\",\"id_token\":{\"a\":1}}");
        QCOMPARE(a.kind, TokenAnswer::Granted);
        QCOMPARE(a.accessToken, QStringLiteral("at-1"));
        QCOMPARE(a.refreshToken, QStringLiteral("rt-1"));
        QCOMPARE(a.scope, QStringLiteral("x y"));
        // An error description with control characters is left out.
        const TokenAnswer r = oauth::read_token_answer(400, "{\"error\":\"invalid_grant\",\"error_description\":\"a\\u0007b\"}");
        QCOMPARE(r.errorDescription, QString());
    }

    void grantedScopes_data()
    {
        QTest::addColumn<QString>("granted");
        QTest::addColumn<QString>("required");
        QTest::addColumn<bool>("grants");
        QTest::newRow("Google") << "https://mail.google.com/" << "https://mail.google.com/" << true;
        // A user can leave the mail permission out on Google's consent page, and the answer then
        // holds a token that is useless for mail.
        QTest::newRow("Google, mail unticked") << "https://www.googleapis.com/auth/userinfo.email" << "https://mail.google.com/" << false;
        // The required name is shorter than the granted address, so it is matched against the end
        // of each granted scope.
        QTest::newRow("Microsoft") << "https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/User.Read"
                                   << "IMAP.AccessAsUser.All" << true;
        QTest::newRow("Microsoft, other case") << "https://outlook.office.com/imap.accessasuser.all" << "IMAP.AccessAsUser.All" << true;
        // A server may leave the scope out when it grants what was asked for, so an empty text
        // counts as granted.
        QTest::newRow("no scope named") << "" << "IMAP.AccessAsUser.All" << true;
        QTest::newRow("nothing required") << "x" << "" << true;
    }
    void grantedScopes()
    {
        QFETCH(QString, granted);
        QFETCH(QString, required);
        QFETCH(bool, grants);
        QCOMPARE(oauth::scope_grants(granted, required), grants);
    }

    void freshness()
    {
        // A fixed time is passed in, so the result doesn't depend on the clock.
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-01-01T12:00:00Z"), Qt::ISODate);
        // One second more than the margin is enough, while exactly the margin, tried next, is not:
        // the comparison is strict.
        oauth::AccessToken t{QStringLiteral("a"), now.addSecs(oauth::kFreshMarginSecs + 1)};
        QVERIFY(oauth::lives_past(t, now));
        t.expiresAt = now.addSecs(oauth::kFreshMarginSecs);
        QVERIFY(!oauth::lives_past(t, now));
        t.expiresAt = now.addSecs(-10);
        QVERIFY(!oauth::lives_past(t, now));
        // An invalid time, as in a token without a known expiry, counts as expired and leads to a
        // refresh.
        t.expiresAt = QDateTime();
        QVERIFY(!oauth::lives_past(t, now));
    }

    void providers()
    {
        QCOMPARE(oauth::provider_for_server(QStringLiteral("outlook.office365.com"))->key, QStringLiteral("microsoft"));
        // Host names ignore letter case, so the lookup has to do so too.
        QCOMPARE(oauth::provider_for_server(QStringLiteral("IMAP.gmail.com"))->key, QStringLiteral("google"));
        QVERIFY(!oauth::provider_for_server(QStringLiteral("imap.qq.com")));
        // The name begins with Gmail's host but belongs to another domain; a match by prefix would
        // start a Google sign-in for it.
        QVERIFY(!oauth::provider_for_server(QStringLiteral("imap.gmail.com.evil.example")));
        const oauth::Provider ms = oauth::microsoft_provider();
        // offline_access is the scope that makes Microsoft issue a refresh token.
        QCOMPARE(ms.scope, QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All offline_access"));
        QVERIFY(ms.authorizeUrl.startsWith(QStringLiteral("https://login.microsoftonline.com/common/")));
        QCOMPARE(oauth::google_provider().scope, QStringLiteral("https://mail.google.com/"));
        for (const oauth::Provider &p : {ms, oauth::google_provider()}) {
            QVERIFY(oauth::is_https_address(p.authorizeUrl));
            QVERIFY(oauth::is_https_address(p.tokenUrl));
            // The built-in IDs are placeholders, which is why a sign-in needs an ID from the
            // configuration.
            QVERIFY2(oauth::is_placeholder_client_id(p.clientId), "set at release, not in the source tree");
        }
    }

    void clientIdFromConfiguration()
    {
        QTemporaryDir dir;
        // Just a path so far: the first check runs while the file doesn't exist.
        const QString cfg = dir.filePath(QStringLiteral("Sorvadel_config.json"));
        const oauth::Provider google = oauth::google_provider();
        // No file, no key: the built-in values, and not a word on standard error.
        testenv::StderrCapture quiet;
        QCOMPARE(oauth::with_configured_client(google, SettingsStore(cfg)).clientId, google.clientId);
        QFile f(cfg);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\n    \"language\": \"English\"\n}");
        f.close();
        QCOMPARE(oauth::with_configured_client(google, SettingsStore(cfg)).clientId, google.clientId);
        // Neither a missing file nor a missing key is an error, so nothing may have been printed
        // up to here.
        QCOMPARE(quiet.finish(), QString());

        // The same QFile is opened again after its close; Truncate removes the shorter text of the
        // first part.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The blanks around the Google ID test trimming, and the number in place of the Microsoft
        // ID tests a value of the wrong type.
        f.write("{\n    \"oauth_google_client_id\": \" 123.apps.example \",\n"
                "    \"oauth_google_client_secret\": \"not-secret\",\n"
                "    \"oauth_microsoft_client_id\": 5\n}");
        f.close();
        testenv::StderrCapture cap;
        const SettingsStore settings(cfg);
        const oauth::Provider g = oauth::with_configured_client(google, settings);
        QCOMPARE(g.clientId, QStringLiteral("123.apps.example"));
        QCOMPARE(g.clientSecret, QStringLiteral("not-secret"));
        QVERIFY(!oauth::is_placeholder_client_id(g.clientId));
        const oauth::Provider m = oauth::with_configured_client(oauth::microsoft_provider(), settings);
        QCOMPARE(m.clientId, oauth::microsoft_provider().clientId); // a number is no ID
        // The number causes one line on standard error; the two valid Google values cause none.
        QCOMPARE(cap.errorLines().size(), 1);
        // The key is built around the provider's own key, here "microsoft", so each provider has
        // its own entry in the file.
        QCOMPARE(oauth::client_id_config_key(m), std::string("oauth_microsoft_client_id"));
    }
};

// Nothing here opens a browser or a window, so the test runs without a display.
QTEST_GUILESS_MAIN(TestOAuthProtocol)
#include "TestOAuthProtocol.moc"
