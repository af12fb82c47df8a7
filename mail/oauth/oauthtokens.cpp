#include "mail/oauth/oauthtokens.h"

#include "utils/confighelp.h"
#include "utils/diag.h"
#include "utils/url2json.h"

#include <QHash>
#include <QMutex>

namespace oauth {

namespace {

const char *kindName(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::NotConfigured: return "not configured";
    case ErrorKind::NoAccount: return "no account";
    case ErrorKind::InsecureEndpoint: return "not an https address";
    case ErrorKind::ListenFailed: return "no loopback listener";
    case ErrorKind::BrowserFailed: return "browser could not be opened";
    case ErrorKind::Denied: return "access denied";
    case ErrorKind::AuthorizationFailed: return "authorization failed";
    case ErrorKind::StateMismatch: return "state mismatch";
    case ErrorKind::TimedOut: return "timed out (minutes)";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::SignInRequired: return "sign-in required";
    case ErrorKind::SignInExpired: return "sign-in expired";
    case ErrorKind::TokenRefused: return "token request refused";
    case ErrorKind::BadTokenAnswer: return "unreadable token answer";
    case ErrorKind::ScopeNotGranted: return "mail scope not granted";
    case ErrorKind::Network: return "token endpoint not reached";
    }
    return "failed";
}

QString memoryKey(const Provider &p, const QString &account)
{
    return p.key + QLatin1Char('/') + account.trimmed().toLower();
}

QMutex g_memoryLock;
QHash<QString, TokenSet> g_memory;

TokenSet requestTokens(const Provider &p, const Params &form, bool refreshing, const netstate::Route &route,
                       const std::atomic<bool> *cancel)
{
    if (!is_https_address(p.tokenUrl))
        throw Failure(make_error(ErrorKind::InsecureEndpoint, {p.tokenUrl}));
    HttpAnswer answer;
    try {
        answer = url2post_form(p.tokenUrl, form, route, cancel);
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
    return Error{kind, values};
}

QString diagnostic_text(const Error &e)
{
    QString out = QStringLiteral("sign-in: ") + QLatin1String(kindName(e.kind));
    if (!e.values.isEmpty()) out += QStringLiteral(": ") + e.values.join(QStringLiteral(", "));
    return out;
}

Failure::Failure(Error e) : std::runtime_error(diagnostic_text(e).toStdString()), m_error(std::move(e)) {}

bool lives_past(const AccessToken &t, const QDateTime &nowUtc, qint64 marginSecs)
{
    return !t.token.isEmpty() && t.expiresAt.isValid() && nowUtc.secsTo(t.expiresAt) > marginSecs;
}

TokenSet exchange_code(const Provider &p, const QString &code, const QString &redirectUri,
                       const QString &verifier, const netstate::Route &route, const std::atomic<bool> *cancel)
{
    return requestTokens(p, code_exchange_form(code, redirectUri, verifier, p.clientId, p.clientSecret),
                         false, route, cancel);
}

TokenSet refresh_tokens(const Provider &p, const QString &refreshToken, const netstate::Route &route,
                        const std::atomic<bool> *cancel)
{
    TokenSet t = requestTokens(p, refresh_form(refreshToken, p.clientId, p.clientSecret,
                                               p.scopeOnRefresh ? p.scope : QString()),
                               true, route, cancel);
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
