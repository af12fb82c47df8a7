#pragma once
// Tokens of browser sign-in: what can go wrong (a kind and the facts that
// go with it; text/signintext.h words them for the user), the token
// requests, the access tokens kept in memory and the refresh
// tokens kept in the credential store.
//
// No token, code or verifier is ever written to the configuration file,
// standard output or a diagnostic line: messages name addresses and the
// provider's error codes, nothing else.
#include "mail/oauth/oauthproviders.h"
#include "utils/netstate.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <stdexcept>

namespace oauth {

enum class ErrorKind {
    NotConfigured,       // the client ID is a placeholder: nothing was opened
    NoAccount,           // no account name to sign in as
    InsecureEndpoint,    // an authorization or token address that is not https
    ListenFailed,        // no loopback port for the browser's answer
    BrowserFailed,       // the browser could not be opened
    Denied,              // the user did not allow access (access_denied)
    AuthorizationFailed, // another error from the authorization page
    StateMismatch,       // an answer that does not belong to this sign-in
    TimedOut,            // no answer from the browser in time
    Cancelled,           // the user cancelled
    SignInRequired,      // no sign-in stored for the account
    SignInExpired,       // the stored sign-in was refused (invalid_grant): forgotten
    TokenRefused,        // the token endpoint refused otherwise
    BadTokenAnswer,      // an answer that could not be read
    ScopeNotGranted,     // signed in, but mail access was not granted
    Network,             // the token endpoint could not be reached
};

struct Error {
    ErrorKind kind = ErrorKind::Network;
    // What the kind names, in this order: NotConfigured the provider's name
    // and the configuration key of its client ID; InsecureEndpoint the
    // address; ListenFailed, AuthorizationFailed, TokenRefused,
    // BadTokenAnswer and Network the reason (as the system, the page or the
    // server gave it); TimedOut the minutes waited. None for the others.
    QStringList values;
};

Error make_error(ErrorKind kind, const QStringList &values = {});
// One line for standard error (English, no token): the kind and its values.
QString diagnostic_text(const Error &e);

// Carries an Error; what() is its diagnostic text.
class Failure : public std::runtime_error {
public:
    explicit Failure(Error e);
    const Error &error() const { return m_error; }

private:
    Error m_error;
};

struct AccessToken {
    QString token;
    QDateTime expiresAt;  // UTC
};

struct TokenSet {
    AccessToken access;
    QString refreshToken;  // empty when the grant held none
    QString scope;
};

// "A fresh token": one that still lives for a few minutes, so that a login
// that starts now does not meet an expired token.
constexpr qint64 kFreshMarginSecs = 300;
bool lives_past(const AccessToken &t, const QDateTime &nowUtc, qint64 marginSecs = kFreshMarginSecs);

// --- token requests: blocking, any thread, throw Failure. They go the
// route given (the proxy the mail connection uses), over verified https only.

TokenSet exchange_code(const Provider &p, const QString &code, const QString &redirectUri,
                       const QString &verifier, const netstate::Route &route = {},
                       const std::atomic<bool> *cancel = nullptr);
// A refused refresh token (invalid_grant) is SignInExpired; forgetting it is
// the caller's part. A grant without a new refresh token keeps the old one.
TokenSet refresh_tokens(const Provider &p, const QString &refreshToken, const netstate::Route &route = {},
                        const std::atomic<bool> *cancel = nullptr);

// --- the tokens of this run, in memory only (any thread)

void remember_tokens(const Provider &p, const QString &account, const TokenSet &t);
std::optional<TokenSet> remembered_tokens(const Provider &p, const QString &account);
void forget_remembered_tokens(const Provider &p, const QString &account);

// --- the refresh token in the credential store (application thread, like
// the app password): under the program's service, one entry per provider
// and account ("oauth/microsoft/name@example.com", account in lower case).

QString refresh_token_key(const Provider &p, const QString &account);
// The stored token; none when there is no entry or the store cannot be used
// (reported on standard error).
std::optional<QString> load_refresh_token(const Provider &p, const QString &account);
// false when the store cannot be used (reported on standard error).
bool store_refresh_token(const Provider &p, const QString &account, const QString &token);
// Forgets the account's sign-in: the stored entry and the tokens in memory.
void forget_sign_in(const Provider &p, const QString &account);

} // namespace oauth
