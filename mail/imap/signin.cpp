#include "mail/imap/signin.h"

#include "mail/oauth/oauthsasl.h"

#include <stdexcept>

namespace imap {

namespace {

QByteArray logInAt(Client &client, const QString &host, quint16 port, const QString &account,
                   const Credential &credential)
{
    if (!credential.isToken()) return client.login(account, credential.secret());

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
    try {
        const QByteArray ok = client.authenticate(oauth::sasl_mechanism_name(choice.mechanism), first,
                                                  oauth::sasl_error_acknowledgement(choice.mechanism));
        first.fill('\0');
        return ok;
    } catch (...) {
        first.fill('\0');
        throw;
    }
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
