#pragma once
// The OAuth 2.0 installed-application flow (RFC 6749, RFC 7636 PKCE,
// RFC 8252 loopback redirect) as functions over text and bytes: the secrets
// of one sign-in, the authorization address, the browser's request to the
// loopback listener and the page it gets back, and the token endpoint's
// answer. Nothing here touches the network, the credential store or a clock.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace oauth {

using Params = QList<QPair<QString, QString>>;

// True for an RFC 6750 b64token: 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" /
// "+" / "/" ) *"=". Access tokens are sent inside SASL messages and HTTP
// headers, so nothing else is accepted from a token endpoint.
bool is_b64token(const QString &token);

// base64url without padding (RFC 7636 appendix A).
QString base64url(const QByteArray &bytes);
// PKCE: a verifier from 32 bytes of the system's cryptographic random source
// (43 characters), its S256 challenge, and a state from 16 such bytes.
QString make_code_verifier();
QString code_challenge_s256(const QString &verifier);
QString make_state();

struct AuthorizationRequest {
    QString endpoint;      // the provider's authorization address
    QString clientId;
    QString redirectUri;
    QString scope;
    QString state;
    QString codeChallenge;
    QString loginHint;     // the account, so the provider offers the right one
    Params extra;          // provider-specific parameters
};

// True for an https address with a host; only those are opened in the
// browser or sent a token request.
bool is_https_address(const QString &address);

// The address to open in the browser: the endpoint with response_type=code,
// client_id, redirect_uri, scope, state, code_challenge,
// code_challenge_method=S256, login_hint (when given) and the extra
// parameters, every value percent-encoded.
QUrl authorization_url(const AuthorizationRequest &r);

// --- the browser's request to the loopback listener

constexpr int kMaxRequestHead = 8 * 1024;

struct RequestHead {
    enum Status { Incomplete, TooLarge, Malformed, Complete } status = Incomplete;
    QByteArray method;
    QByteArray target;    // request-target as sent (origin form: path and query)
};
// Reads what has arrived so far: the request line once the head (up to an
// empty line) is complete. Line ends may be CR LF or LF.
RequestHead read_request_head(const QByteArray &received);

struct RedirectOutcome {
    enum Kind {
        WrongPath,      // another path (a favicon, a probe): 404, keep waiting
        Malformed,      // not a readable query: 400, keep waiting
        StateMismatch,  // the expected path, but no state or another one
        Error,          // the provider reports an error (access_denied ...)
        NoCode,         // the right state but neither code nor error
        Code,           // the authorization code
    } kind = Malformed;
    QString code;
    QString error;             // RFC 6749 error code
    QString errorDescription;
};
// Judges a request-target against the path and state of this sign-in.
// Parameters are percent-decoded ("+" is a blank); a parameter given twice
// makes the query Malformed.
RedirectOutcome judge_redirect(const QByteArray &target, const QString &expectedPath,
                               const QString &expectedState);

// A complete HTTP/1.1 answer with a small HTML page that shows `text`
// (escaped) under the title `title`; the connection closes after it, and the
// page loads nothing and is never cached.
QByteArray http_page(int status, const QString &title, const QString &text);

// --- the token endpoint

// The form of each token request (RFC 6749 4.1.3 with RFC 7636 4.5; 6).
// The client secret is only sent when there is one.
Params code_exchange_form(const QString &code, const QString &redirectUri, const QString &verifier,
                          const QString &clientId, const QString &clientSecret);
Params refresh_form(const QString &refreshToken, const QString &clientId, const QString &clientSecret,
                    const QString &scope);

constexpr qint64 kDefaultExpiresIn = 3600;     // when the answer names no lifetime
constexpr qint64 kMaxExpiresIn = 366 * 24 * 3600;

struct TokenAnswer {
    enum Kind { Granted, Refused, Unreadable } kind = Unreadable;
    // Granted
    QString accessToken;
    QString refreshToken;   // empty when the answer holds none (keep the old one)
    qint64 expiresIn = 0;   // seconds, within 0 .. kMaxExpiresIn
    QString scope;          // empty when the answer names none
    // Refused: the RFC 6749 5.2 error; Unreadable: what was wrong
    QString error;
    QString errorDescription; // printable ASCII only, at most 300 characters
    long status = 0;
};
// Reads a token endpoint's answer. Granted needs a 2xx status, a JSON object
// with a b64token access_token and a token_type of Bearer (any case) when
// one is given; refresh_token and scope must be printable ASCII.
TokenAnswer read_token_answer(long status, const QByteArray &body);

// True when the granted scope (blank-separated) holds a scope ending in
// `required`, compared without regard to case; an empty `required` or an
// empty grant (the answer named none) always passes.
bool scope_grants(const QString &granted, const QString &required);

} // namespace oauth
