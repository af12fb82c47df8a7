#include "mail/oauth/oauthprotocol.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSet>

#include <nlohmann/json.hpp>

#include <optional>

namespace oauth {

namespace {

bool isAlnum(ushort c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

QByteArray randomBytes(int n)
{
    // QRandomGenerator::system() draws from the operating system's
    // cryptographic source (getrandom, /dev/urandom, RtlGenRandom ...).
    QByteArray out(n, '\0');
    QRandomGenerator *g = QRandomGenerator::system();
    for (int i = 0; i < n; i += 4) {
        const quint32 v = g->generate();
        for (int k = 0; k < 4 && i + k < n; ++k) out[i + k] = char((v >> (8 * k)) & 0xff);
    }
    return out;
}

QString percent(const QString &s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

bool isPrintableAscii(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    return true;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Status";
    }
}

// A query parameter value: "+" is a blank, %XX a byte, the bytes UTF-8.
QString decodeComponent(const QByteArray &raw)
{
    QByteArray bytes = raw;
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

} // namespace

bool is_b64token(const QString &token)
{
    int i = 0;
    const int n = token.size();
    for (; i < n; ++i) {
        const ushort c = token[i].unicode();
        if (!(isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/')) break;
    }
    if (i == 0) return false;
    for (; i < n; ++i)
        if (token[i] != QLatin1Char('=')) return false;
    return true;
}

QString base64url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString make_code_verifier() { return base64url(randomBytes(32)); }

QString code_challenge_s256(const QString &verifier)
{
    return base64url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

QString make_state() { return base64url(randomBytes(16)); }

bool is_https_address(const QString &address)
{
    const QUrl u(address, QUrl::StrictMode);
    return u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty()
        && u.userInfo().isEmpty();
}

QUrl authorization_url(const AuthorizationRequest &r)
{
    Params p{
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("client_id"), r.clientId},
        {QStringLiteral("redirect_uri"), r.redirectUri},
        {QStringLiteral("scope"), r.scope},
        {QStringLiteral("state"), r.state},
        {QStringLiteral("code_challenge"), r.codeChallenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    };
    if (!r.loginHint.isEmpty()) p.append({QStringLiteral("login_hint"), r.loginHint});
    p.append(r.extra);
    QString query;
    for (const auto &kv : p) {
        if (!query.isEmpty()) query += QLatin1Char('&');
        query += percent(kv.first) + QLatin1Char('=') + percent(kv.second);
    }
    QUrl url(r.endpoint);
    // The endpoint's own query (a tenant's policy, say) stays in front.
    const QString own = url.query(QUrl::FullyEncoded);
    url.setQuery(own.isEmpty() ? query : own + QLatin1Char('&') + query, QUrl::StrictMode);
    return url;
}

RequestHead read_request_head(const QByteArray &received)
{
    RequestHead h;
    int end = received.indexOf("\r\n\r\n");
    const int lfEnd = received.indexOf("\n\n");
    if (end < 0 || (lfEnd >= 0 && lfEnd < end)) end = lfEnd;
    if (end < 0) {
        h.status = received.size() > kMaxRequestHead ? RequestHead::TooLarge : RequestHead::Incomplete;
        return h;
    }
    if (end > kMaxRequestHead) {
        h.status = RequestHead::TooLarge;
        return h;
    }
    int lineEnd = received.indexOf('\n');
    QByteArray line = received.left(lineEnd);
    if (line.endsWith('\r')) line.chop(1);
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || !parts[2].startsWith("HTTP/1.")) {
        h.status = RequestHead::Malformed;
        return h;
    }
    h.status = RequestHead::Complete;
    h.method = parts[0];
    h.target = parts[1];
    return h;
}

RedirectOutcome judge_redirect(const QByteArray &target, const QString &expectedPath,
                               const QString &expectedState)
{
    RedirectOutcome out;
    if (!target.startsWith('/')) return out; // Malformed: only the origin form is ours
    const int q = target.indexOf('?');
    const QByteArray rawPath = q < 0 ? target : target.left(q);
    QByteArray rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
    const int hash = rawQuery.indexOf('#');
    if (hash >= 0) rawQuery.truncate(hash);
    if (QString::fromUtf8(QByteArray::fromPercentEncoding(rawPath)) != expectedPath) {
        out.kind = RedirectOutcome::WrongPath;
        return out;
    }

    QHash<QString, QString> params;
    for (const QByteArray &pair : rawQuery.split('&')) {
        if (pair.isEmpty()) continue;
        const int eq = pair.indexOf('=');
        const QString key = decodeComponent(eq < 0 ? pair : pair.left(eq));
        const QString value = eq < 0 ? QString() : decodeComponent(pair.mid(eq + 1));
        if (params.contains(key)) return out; // Malformed: which one would count?
        params.insert(key, value);
    }

    // The state is checked before anything else the answer says, errors
    // included: an answer to another sign-in decides nothing here.
    const QString state = params.value(QStringLiteral("state"));
    const bool stateOk = params.contains(QStringLiteral("state")) && !expectedState.isEmpty()
        && state.size() == expectedState.size() && state == expectedState;
    if (!stateOk) {
        out.kind = RedirectOutcome::StateMismatch;
        return out;
    }
    if (params.contains(QStringLiteral("error"))) {
        out.kind = RedirectOutcome::Error;
        out.error = params.value(QStringLiteral("error"));
        out.errorDescription = params.value(QStringLiteral("error_description"));
        return out;
    }
    const QString code = params.value(QStringLiteral("code"));
    if (code.isEmpty()) {
        out.kind = RedirectOutcome::NoCode;
        return out;
    }
    out.kind = RedirectOutcome::Code;
    out.code = code;
    return out;
}

QByteArray http_page(int status, const QString &title, const QString &text)
{
    const QByteArray body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>"
        + title.toHtmlEscaped().toUtf8() + "</title></head>\n<body><p>"
        + text.toHtmlEscaped().toUtf8() + "</p></body></html>\n";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
        "Cache-Control: no-store\r\n"
        "Content-Security-Policy: default-src 'none'\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Connection: close\r\n"
        "\r\n" + body;
}

Params code_exchange_form(const QString &code, const QString &redirectUri, const QString &verifier,
                          const QString &clientId, const QString &clientSecret)
{
    Params p{
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("redirect_uri"), redirectUri},
        {QStringLiteral("client_id"), clientId},
        {QStringLiteral("code_verifier"), verifier},
    };
    if (!clientSecret.isEmpty()) p.append({QStringLiteral("client_secret"), clientSecret});
    return p;
}

Params refresh_form(const QString &refreshToken, const QString &clientId, const QString &clientSecret,
                    const QString &scope)
{
    Params p{
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("client_id"), clientId},
    };
    if (!clientSecret.isEmpty()) p.append({QStringLiteral("client_secret"), clientSecret});
    if (!scope.isEmpty()) p.append({QStringLiteral("scope"), scope});
    return p;
}

TokenAnswer read_token_answer(long status, const QByteArray &body)
{
    TokenAnswer a;
    a.status = status;
    const nlohmann::json j = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    const auto text = [&j](const char *key, bool *present = nullptr) -> std::optional<QString> {
        if (present) *present = false;
        if (!j.is_object()) return std::nullopt;
        const auto it = j.find(key);
        if (it == j.end()) return QString();
        if (present) *present = true;
        if (!it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };

    if (status < 200 || status > 299) {
        const std::optional<QString> error = text("error");
        if (error && !error->isEmpty() && isPrintableAscii(*error)) {
            a.kind = TokenAnswer::Refused;
            a.error = error->left(100);
            const std::optional<QString> d = text("error_description");
            if (d && isPrintableAscii(*d)) a.errorDescription = d->left(300);
        } else {
            a.error = QStringLiteral("HTTP status %1").arg(status);
        }
        return a;
    }
    if (!j.is_object()) {
        a.error = QStringLiteral("the answer is not a JSON object");
        return a;
    }
    const std::optional<QString> access = text("access_token");
    if (!access || !is_b64token(*access)) {
        a.error = QStringLiteral("no usable access_token");
        return a;
    }
    bool typed = false;
    const std::optional<QString> type = text("token_type", &typed);
    if (typed && (!type || type->compare(QLatin1String("bearer"), Qt::CaseInsensitive) != 0)) {
        a.error = QStringLiteral("the token is not a bearer token");
        return a;
    }
    const std::optional<QString> refresh = text("refresh_token");
    const std::optional<QString> scope = text("scope");
    if (!refresh || !isPrintableAscii(*refresh) || !scope || !isPrintableAscii(*scope)) {
        a.error = QStringLiteral("refresh_token or scope is not text");
        return a;
    }
    qint64 expires = kDefaultExpiresIn;
    const auto it = j.find("expires_in");
    if (it != j.end()) {
        // A number, or a number in a string as some servers send it.
        if (it->is_number()) {
            const double v = it->get<double>();
            expires = v < 0 ? 0 : v > double(kMaxExpiresIn) ? kMaxExpiresIn : qint64(v);
        } else if (it->is_string()) {
            bool ok = false;
            const qint64 v = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
            if (!ok) {
                a.error = QStringLiteral("expires_in is not a number");
                return a;
            }
            expires = qBound<qint64>(0, v, kMaxExpiresIn);
        } else {
            a.error = QStringLiteral("expires_in is not a number");
            return a;
        }
    }
    a.kind = TokenAnswer::Granted;
    a.accessToken = *access;
    a.refreshToken = *refresh;
    a.scope = *scope;
    a.expiresIn = expires;
    return a;
}

bool scope_grants(const QString &granted, const QString &required)
{
    if (required.isEmpty() || granted.trimmed().isEmpty()) return true;
    const QStringList scopes = granted.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &s : scopes)
        if (s.endsWith(required, Qt::CaseInsensitive)) return true;
    return false;
}

} // namespace oauth
