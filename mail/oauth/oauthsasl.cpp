#include "mail/oauth/oauthsasl.h"

#include "mail/oauth/oauthprotocol.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace oauth {

namespace {

constexpr int kMaxChallenge = 64 * 1024;

bool hasControl(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

void checkUser(const QString &user)
{
    if (user.isEmpty()) throw std::invalid_argument("the account name is empty");
    if (hasControl(user)) throw std::invalid_argument("the account name holds a control character");
}

void checkToken(const QString &token)
{
    if (!is_b64token(token))
        throw std::invalid_argument("the access token holds characters a bearer token cannot have");
}

// RFC 5801 saslname: "," and "=" escaped as =2C and =3D.
QByteArray saslname(const QString &user)
{
    QByteArray out;
    for (const char c : user.toUtf8()) {
        if (c == ',') out += "=2C";
        else if (c == '=') out += "=3D";
        else out += c;
    }
    return out;
}

bool hasCapability(const QStringList &caps, const char *name)
{
    for (const QString &c : caps)
        if (c.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
    return false;
}

} // namespace

SaslChoice choose_sasl(const QStringList &capabilities)
{
    SaslChoice c;
    if (hasCapability(capabilities, "AUTH=OAUTHBEARER")) c.mechanism = SaslMechanism::OAuthBearer;
    else if (hasCapability(capabilities, "AUTH=XOAUTH2")) c.mechanism = SaslMechanism::XOAuth2;
    c.initialResponse = c.mechanism != SaslMechanism::None && hasCapability(capabilities, "SASL-IR");
    return c;
}

QByteArray sasl_mechanism_name(SaslMechanism m)
{
    switch (m) {
    case SaslMechanism::XOAuth2: return QByteArrayLiteral("XOAUTH2");
    case SaslMechanism::OAuthBearer: return QByteArrayLiteral("OAUTHBEARER");
    case SaslMechanism::None: break;
    }
    return QByteArray();
}

QByteArray xoauth2_initial_response(const QString &user, const QString &token)
{
    checkUser(user);
    checkToken(token);
    const QByteArray raw = "user=" + user.toUtf8() + "\x01" "auth=Bearer " + token.toLatin1() + "\x01\x01";
    return raw.toBase64();
}

QByteArray oauthbearer_initial_response(const QString &user, const QString &host, int port, const QString &token)
{
    checkUser(user);
    checkToken(token);
    if (hasControl(host)) throw std::invalid_argument("the server name holds a control character");
    QByteArray raw = "n,a=" + saslname(user) + ",\x01";
    if (!host.isEmpty()) raw += "host=" + host.toUtf8() + "\x01";
    if (port > 0) raw += "port=" + QByteArray::number(port) + "\x01";
    raw += "auth=Bearer " + token.toLatin1() + "\x01\x01";
    return raw.toBase64();
}

QByteArray sasl_initial_response(SaslMechanism m, const QString &user, const QString &host, int port,
                                 const QString &token)
{
    switch (m) {
    case SaslMechanism::XOAuth2: return xoauth2_initial_response(user, token);
    case SaslMechanism::OAuthBearer: return oauthbearer_initial_response(user, host, port, token);
    case SaslMechanism::None: break;
    }
    throw std::invalid_argument("no token mechanism was chosen");
}

QByteArray sasl_error_acknowledgement(SaslMechanism m)
{
    return m == SaslMechanism::OAuthBearer ? QByteArray("\x01").toBase64() : QByteArray();
}

SaslFailure read_sasl_failure(const QByteArray &challenge)
{
    SaslFailure f;
    const QByteArray text = challenge.trimmed();
    if (text.isEmpty() || text.size() > kMaxChallenge) return f;
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return f;
    const nlohmann::json j = nlohmann::json::parse(decoded.decoded.constData(),
                                                   decoded.decoded.constData() + decoded.decoded.size(),
                                                   nullptr, false);
    if (!j.is_object()) return f;
    const auto text_of = [&j](const char *key) -> QString {
        const auto it = j.find(key);
        if (it == j.end()) return QString();
        if (it->is_string()) return QString::fromStdString(it->get<std::string>());
        if (it->is_number_integer()) return QString::number(it->get<long long>());
        return QString();
    };
    const QString status = text_of("status");
    if (status.isEmpty()) return f;
    f.status = status;
    f.scope = text_of("scope");
    const QString s = status.toLower();
    if (s == QLatin1String("invalid_token") || s == QLatin1String("401")) f.kind = SaslFailureKind::InvalidToken;
    else if (s == QLatin1String("insufficient_scope") || s == QLatin1String("403")) f.kind = SaslFailureKind::InsufficientScope;
    else if (s == QLatin1String("invalid_request") || s == QLatin1String("400")) f.kind = SaslFailureKind::InvalidRequest;
    else f.kind = SaslFailureKind::Other;
    return f;
}

} // namespace oauth
