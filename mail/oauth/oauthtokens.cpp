#include "mail/oauth/oauthtokens.h"

#include "utils/confighelp.h"
#include "utils/diag.h"
#include "utils/translating.h"
#include "utils/url2json.h"

#include <QHash>
#include <QMutex>

namespace oauth {

namespace {

const char *messageFor(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::NotConfigured:
        // One literal a text: the translation check reads them so.
        return "Browser sign-in with {} is not set up in this copy of Sorvadel: it has no application (client) ID. Set \"{}\" in the configuration file, or use an app password.";
    case ErrorKind::NoAccount: return "Enter the account name before signing in.";
    case ErrorKind::InsecureEndpoint: return "The sign-in address is not a secure https address: {}";
    case ErrorKind::ListenFailed: return "Sign-in could not wait for the browser: {}";
    case ErrorKind::BrowserFailed: return "The web browser could not be opened for sign-in.";
    case ErrorKind::Denied: return "Sign-in was cancelled in the browser: access to the mailbox was not allowed.";
    case ErrorKind::AuthorizationFailed: return "The sign-in page reported an error: {}";
    case ErrorKind::StateMismatch:
        return "The browser's answer did not belong to this sign-in and was refused. Please sign in again.";
    case ErrorKind::TimedOut: return "Sign-in timed out: the browser did not answer within {} minutes.";
    case ErrorKind::Cancelled: return "Sign-in was cancelled.";
    case ErrorKind::SignInRequired: return "Please sign in with your browser.";
    case ErrorKind::SignInExpired: return "Your sign-in has expired or was withdrawn. Please sign in again.";
    case ErrorKind::TokenRefused: return "The sign-in server refused the request: {}";
    case ErrorKind::BadTokenAnswer: return "The sign-in server's answer could not be read: {}";
    case ErrorKind::ScopeNotGranted:
        return "The sign-in did not grant access to mail. Please sign in again and allow access to your mailbox.";
    case ErrorKind::Network: return "The sign-in server could not be reached: {}";
    }
    return "Sign-in failed.";
}

QString memoryKey(const Provider &p, const QString &account)
{
    return p.key + QLatin1Char('/') + account.trimmed().toLower();
}

QMutex g_memoryLock;
QHash<QString, TokenSet> g_memory;

TokenSet requestTokens(const Provider &p, const Params &form, bool refreshing, const std::atomic<bool> *cancel)
{
    if (!is_https_address(p.tokenUrl))
        throw Failure(make_error(ErrorKind::InsecureEndpoint, {p.tokenUrl}));
    HttpAnswer answer;
    try {
        answer = url2post_form(p.tokenUrl, form, cancel);
    } catch (const TransferCancelled &) {
        throw Failure(make_error(ErrorKind::Cancelled));
    } catch (const std::exception &e) {
        throw Failure(make_error(ErrorKind::Network, {QString::fromUtf8(e.what())}));
    }
    const TokenAnswer a = read_token_answer(answer.status, answer.body);
    if (a.kind == TokenAnswer::Refused) {
        if (refreshing && a.error == QLatin1String("invalid_grant"))
            throw Failure(make_error(ErrorKind::SignInExpired));
        const QString why = a.errorDescription.isEmpty() ? a.error : a.error + QStringLiteral(": ") + a.errorDescription;
        throw Failure(make_error(ErrorKind::TokenRefused, {why}));
    }
    if (a.kind == TokenAnswer::Unreadable)
        throw Failure(make_error(ErrorKind::BadTokenAnswer, {a.error}));
    if (!scope_grants(a.scope, p.mailScope))
        throw Failure(make_error(ErrorKind::ScopeNotGranted));
    TokenSet t;
    t.access.token = a.accessToken;
    t.access.expiresAt = QDateTime::currentDateTimeUtc().addSecs(a.expiresIn);
    t.refreshToken = a.refreshToken;
    t.scope = a.scope;
    return t;
}

} // namespace

Error make_error(ErrorKind kind, const QStringList &values)
{
    return Error{kind, utils::fill(translating.convert(QString::fromUtf8(messageFor(kind))), values)};
}

Failure::Failure(Error e) : std::runtime_error(e.message.toStdString()), m_error(std::move(e)) {}

bool lives_past(const AccessToken &t, const QDateTime &nowUtc, qint64 marginSecs)
{
    return !t.token.isEmpty() && t.expiresAt.isValid() && nowUtc.secsTo(t.expiresAt) > marginSecs;
}

TokenSet exchange_code(const Provider &p, const QString &code, const QString &redirectUri,
                       const QString &verifier, const std::atomic<bool> *cancel)
{
    return requestTokens(p, code_exchange_form(code, redirectUri, verifier, p.clientId, p.clientSecret),
                         false, cancel);
}

TokenSet refresh_tokens(const Provider &p, const QString &refreshToken, const std::atomic<bool> *cancel)
{
    TokenSet t = requestTokens(p, refresh_form(refreshToken, p.clientId, p.clientSecret,
                                               p.scopeOnRefresh ? p.scope : QString()),
                               true, cancel);
    if (t.refreshToken.isEmpty()) t.refreshToken = refreshToken;
    return t;
}

void remember_tokens(const Provider &p, const QString &account, const TokenSet &t)
{
    QMutexLocker l(&g_memoryLock);
    g_memory.insert(memoryKey(p, account), t);
}

std::optional<TokenSet> remembered_tokens(const Provider &p, const QString &account)
{
    QMutexLocker l(&g_memoryLock);
    const auto it = g_memory.constFind(memoryKey(p, account));
    if (it == g_memory.constEnd()) return std::nullopt;
    return *it;
}

void forget_remembered_tokens(const Provider &p, const QString &account)
{
    QMutexLocker l(&g_memoryLock);
    g_memory.remove(memoryKey(p, account));
}

QString refresh_token_key(const Provider &p, const QString &account)
{
    return QStringLiteral("oauth/") + memoryKey(p, account);
}

std::optional<QString> load_refresh_token(const Provider &p, const QString &account)
{
    const KeychainRead r = keychain_read(refresh_token_key(p, account));
    if (r.status == KeychainStatus::Unusable)
        diag::error("oauth", QStringLiteral("credential store cannot be used: %1").arg(r.error));
    if (r.status != KeychainStatus::Ok || r.value.isEmpty()) return std::nullopt;
    return r.value;
}

bool store_refresh_token(const Provider &p, const QString &account, const QString &token)
{
    QString why;
    if (keychain_write(refresh_token_key(p, account), token, &why)) return true;
    diag::error("oauth", QStringLiteral("credential store cannot be used, the sign-in is kept for this run only: %1").arg(why));
    return false;
}

void forget_sign_in(const Provider &p, const QString &account)
{
    forget_remembered_tokens(p, account);
    QString why;
    if (!keychain_delete(refresh_token_key(p, account), &why))
        diag::error("oauth", QStringLiteral("credential store cannot be used: %1").arg(why));
}

} // namespace oauth
