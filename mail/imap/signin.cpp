#include "mail/imap/signin.h"

#include "mail/imap/imapcodec.h"
#include "mail/oauth/oauthsasl.h"

#include <stdexcept>
#include <utility>

namespace imap {

namespace {

// A secret wiped when it goes out of scope, whatever the outcome.
struct Wiped {
    QByteArray &secret;
    ~Wiped() { secret.fill('\0'); }
};

// RFC 4616: authorization identity (empty: the same), authentication
// identity and password in UTF-8, separated by NUL, base64-encoded.
QByteArray plainResponse(const QString &account, const QString &password)
{
    for (const auto &[value, what] : {std::pair{account, "account name"}, std::pair{password, "app password"}})
        if (value.contains(QChar(0)))
            throw ImapError(ErrorKind::CannotSend,
                            QStringLiteral("AUTHENTICATE PLAIN: %1 holds NUL and cannot be sent").arg(QLatin1String(what)),
                            QLatin1String(what));
    QByteArray message = '\0' + account.toUtf8() + '\0' + password.toUtf8();
    QByteArray out = message.toBase64();
    message.fill('\0');
    return out;
}

// An app password: LOGIN where both go as quoted strings (or atoms), the way
// every server takes them. Otherwise AUTHENTICATE PLAIN where the server
// offers it, since PLAIN defines its strings as UTF-8; else LOGIN with
// literals of the UTF-8 bytes, which a server compares as they come.
QByteArray logInWithPassword(Client &client, const QString &account, const QString &password)
{
    if ((!needsLiteral(account) && !needsLiteral(password)) || !client.hasCapability("AUTH=PLAIN"))
        return client.login(account, password, true);
    QByteArray first = plainResponse(account, password);
    const Wiped wiped{first};
    return client.authenticate("PLAIN", first, QByteArray(), ErrorKind::LoginRefused);
}

QByteArray signIn(Client &client, const QString &host, quint16 port, const QString &account,
                  const Credential &credential)
{
    if (!credential.isToken()) return logInWithPassword(client, account, credential.secret());

    QStringList caps;
    for (const QByteArray &cap : client.capability()) caps << QString::fromLatin1(cap);
    const oauth::SaslChoice choice = oauth::choose_sasl(caps);
    if (choice.mechanism == oauth::SaslMechanism::None)
        throw ImapError(Failure::of(ErrorKind::SignInRefused,
                                    QStringLiteral("AUTHENTICATE: the server offers neither OAUTHBEARER nor XOAUTH2")));
    QByteArray first;
    try {
        first = oauth::sasl_initial_response(choice.mechanism, account, host, port, credential.secret());
    } catch (const std::invalid_argument &e) {
        // The message names what is wrong, never the token.
        throw ImapError(ErrorKind::CannotSend, QStringLiteral("AUTHENTICATE: %1").arg(QString::fromUtf8(e.what())),
                        QStringLiteral("sign-in"));
    }
    const Wiped wiped{first};
    return client.authenticate(oauth::sasl_mechanism_name(choice.mechanism), first,
                               oauth::sasl_error_acknowledgement(choice.mechanism));
}

QByteArray logInAt(Client &client, const QString &host, quint16 port, const QString &account,
                   const Credential &credential)
{
    const QByteArray ok = signIn(client, host, port, account, credential);
    client.identify();
    return ok;
}

} // namespace

QByteArray log_in(Client &client, const QString &host, const QString &account, const Credential &credential)
{
    return logInAt(client, host, kImapsPort, account, credential);
}

QByteArray log_in(Client &client, const Endpoint &endpoint)
{
    return logInAt(client, endpoint.host, endpoint.port, endpoint.account, endpoint.credential);
}

} // namespace imap
