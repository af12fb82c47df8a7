/*
 * Turns a typed connection failure into the sentences a user reads, choosing them by its kind and
 * by which peer failed. failure_box_text asks failure_cause for the explanation, and
 * leads_with_cause settles whether that goes above or below the caller's first line. Inside
 * failure_cause, proxy trouble branches off to proxyCause before the mail server's kinds are
 * looked at. An empty string along this path means there is nothing to add, and the box then shows
 * the first line alone.
 */
#include "text/failuretext.h"

#include "mail/oauth/oauthproviders.h"
#include "text/signintext.h"
#include "text/wording.h"
#include "utils/translating.h"

#include <QStringList>

namespace {

using imap::ErrorKind;


// The non-empty parts joined by `sep`.
QString joined(const QStringList &parts, const QString &sep)
{
    // Empty parts are dropped before joining, so an optional part such as absent provider advice
    // leaves no blank lines behind. Nothing but empty parts gives an empty string.
    QStringList kept;
    for (const QString &p : parts)
        if (!p.isEmpty()) kept << p;
    return kept.join(sep);
}

QString paragraphs(const QStringList &parts)
{
    return joined(parts, QStringLiteral("\n\n"));
}

QString certificateCause(const QList<QSslError::SslError> &errors, const QString &server)
{
    // The errors are first gathered into flags: a chain can report several errors of one group,
    // and each group should give one sentence, in the fixed order below. SelfSignedCertificate
    // with UnableToVerifyFirstCertificate, for instance, sets only authority.
    bool authority = false, expired = false, notYet = false, host = false, revoked = false, other = false;
    for (const QSslError::SslError e : errors) {
        switch (e) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted: authority = true; break;
        case QSslError::CertificateExpired: expired = true; break;
        case QSslError::CertificateNotYetValid: notYet = true; break;
        case QSslError::HostNameMismatch: host = true; break;
        case QSslError::CertificateRevoked: revoked = true; break;
        default: other = true; break;
        }
    }
    QStringList s{tr_("The server's certificate could not be verified.")};
    if (authority)
        s << tr_("It was not issued by a certificate authority that this computer trusts. Sorvadel trusts the certificate authorities of the system's certificate store.");
    if (expired) s << tr_("It has expired.");
    if (notYet) s << tr_("It is not valid yet. Check the date and time of this computer.");
    if (host) s << tr_("It was issued for another name than “{}”.", server);
    if (revoked) s << tr_("It has been revoked.");
    // s starts with one sentence, so a size of 1 means no specific reason was added; this vague
    // one would say nothing beside a specific one.
    if (other && s.size() == 1) s << tr_("It is not valid.");
    return sentences(s);
}

QString proxyCause(const imap::Failure &f)
{
    // What f.detail holds depends on the kind: a keyword naming the bad setting for ProxyInvalid,
    // the name looked up for HostNotFound, the proxy's own words for ProxyRefused, and "sent" for
    // ProxyAuthRefused when credentials were already offered.
    switch (f.kind) {
    case ErrorKind::ProxyInvalid:
        if (f.detail == QLatin1String("port"))
            return tr_("The proxy port in the settings is not valid: it must be a whole number from 1 to 65535.");
        if (f.detail == QLatin1String("address")) return tr_("The proxy address in the settings is not valid.");
        return tr_("The proxy type in the settings is not valid.");
    case ErrorKind::HostNotFound:
        return tr_("The proxy's name “{}” could not be found. Check the proxy address in the settings.", f.detail);
    case ErrorKind::ConnectionRefused:
        return tr_("The proxy at {} refused the connection. Check the proxy address and port in the settings.", f.proxy);
    case ErrorKind::TimedOut:
        return tr_("The proxy at {} did not answer within the time limit. Check the proxy settings.", f.proxy);
    case ErrorKind::ProxyRefused: {
        const QString q = one_line(f.detail);
        return sentences({tr_("The proxy at {} refused to connect to the mail server.", f.proxy),
                          q.isEmpty() ? QString() : tr_("The proxy answered: “{}”", q)});
    }
    case ErrorKind::ProxyBadReply:
        return tr_("The proxy at {} did not answer as a proxy of the chosen type. Check the proxy type in the settings.",
                   f.proxy);
    case ErrorKind::ProxyAuthRefused:
        if (f.detail == QLatin1String("sent"))
            return tr_("The proxy at {} refused the user name and password. Check them in the settings.", f.proxy);
        return tr_("The proxy at {} asks for a user name and password. Enter them in the settings.", f.proxy);
    default: return tr_("The connection through the proxy at {} failed.", f.proxy);
    }
}

// The provider's own advice after a refused password.
QString passwordAdvice(const QString &server)
{
    // The mail server's host name picks the provider. An unknown server, or a provider with
    // neither key below, yields an empty string, which paragraphs() leaves out.
    const std::optional<oauth::Provider> p = oauth::provider_for_server(server);
    if (!p) return QString();
    if (p->key == QLatin1String("google"))
        return tr_("Gmail accepts an app password (Google Account, Security, App passwords; it needs 2-Step Verification) or browser sign-in, which you can choose in the Account box.");
    if (p->key == QLatin1String("microsoft"))
        return tr_("Outlook no longer accepts passwords from mail programs: choose browser sign-in in the Account box.");
    return QString();
}

} // namespace

QString failure_cause(const imap::Failure &f, const QString &server, quint16 port)
{
    // This test has to come first: HostNotFound, ConnectionRefused and TimedOut occur for both
    // peers, and the cases below would blame the mail server for what the proxy did.
    if (f.peer == imap::Peer::Proxy) return proxyCause(f);
    const QString portText = QString::number(port);
    switch (f.kind) {
    case ErrorKind::HostNotFound:
        if (f.detail.isEmpty() && server.isEmpty())
            return tr_("No mail server is given. Choose a provider or type the name of your mail server.");
        return tr_("The server name “{}” could not be found. Check the name and your internet connection.",
                   f.detail.isEmpty() ? server : f.detail);
    case ErrorKind::ConnectionRefused:
        return tr_("The mail server refused the connection on port {} (IMAP over TLS). Check the server name and port.", portText);
    case ErrorKind::TimedOut:
        return tr_("The mail server did not answer within the time limit. Check your internet connection and the server name.");
    case ErrorKind::TlsFailed:
        // Recorded certificate errors name the reason; without them the TLS setup failed some
        // other way, and the text points at the port instead.
        if (!f.tlsErrors.isEmpty()) return certificateCause(f.tlsErrors, server);
        return tr_("A secure connection (TLS) to the server could not be set up. The server may not offer IMAP over TLS on port {}.", portText);
    case ErrorKind::NoGreeting:
        // Three outcomes: the wait for a greeting timed out, it failed for another cause, or no
        // cause is set and f.detail has the server's own refusal. TimedOut is tested first because
        // the next test matches any cause.
        if (f.cause == ErrorKind::TimedOut)
            return tr_("The server accepted the connection but sent no IMAP greeting within the time limit. It may not offer IMAP over TLS on port {}.", portText);
        if (f.cause)
            return tr_("The server accepted the connection but did not greet as an IMAP server does. It may not offer IMAP over TLS on port {}.", portText);
        return sentences({tr_("The server turned the connection away."), server_answered(f.detail)});
    case ErrorKind::LoginRefused:
        return paragraphs({sentences({tr_("The server refused the login."), server_answered(f.detail)}), passwordAdvice(server)});
    case ErrorKind::SignInRefused: {
        // An empty challenge means there is no SASL reason to explain. A challenge read as
        // SaslFailureKind::Unreadable ends in the same general sentence.
        const QString why = f.saslChallenge.isEmpty()
                                ? tr_("The mail server refused the sign-in.")
                                : sasl_failure_text(oauth::read_sasl_failure(f.saslChallenge));
        return sentences({why, server_answered(f.detail)});
    }
    case ErrorKind::ConnectionLost: return tr_("The connection to the server broke off during the login.");
    case ErrorKind::ProtocolError: return tr_("The server sent an answer that could not be read.");
    case ErrorKind::CommandRefused:
        return sentences({tr_("The server refused a command that the login needs."), server_answered(f.detail)});
    // f.detail is a keyword naming the offending field and must match these literals exactly;
    // another value gives no cause.
    case ErrorKind::CannotSend:
        // Any text goes to the server but one holding NUL, which IMAP cannot carry.
        if (f.detail == QLatin1String("account name"))
            return tr_("The account name holds a NUL character, which cannot be sent to a mail server. Type the account name again.");
        if (f.detail == QLatin1String("app password"))
            return tr_("The app password holds a NUL character, which cannot be sent to a mail server. Type the password again.");
        return QString();
    // Repeated for failures whose peer is not marked as Proxy: these kinds concern the proxy
    // whichever peer is recorded.
    case ErrorKind::ProxyRefused:
    case ErrorKind::ProxyBadReply:
    case ErrorKind::ProxyAuthRefused:
    case ErrorKind::ProxyInvalid: return proxyCause(f);
    case ErrorKind::NotConnected:
    case ErrorKind::Cancelled: return QString();  // the user's own doing needs no words
    }
    return QString();
}

QString failure_box_text(const QString &firstLine, const std::optional<imap::Failure> &f, const QString &server,
                         quint16 port)
{
    if (!f) return firstLine;
    const QString cause = failure_cause(*f, server, port);
    if (cause.isEmpty()) return firstLine;
    return leads_with_cause(*f) ? cause + QStringLiteral("\n\n") + firstLine : firstLine + QStringLiteral("\n\n") + cause;
}

bool leads_with_cause(const imap::Failure &f)
{
    // Only the kind counts, so a proxy that timed out leads the box just as a mail server does. A
    // new kind falls to default and goes below the first line until it is listed here.
    switch (f.kind) {
    case ErrorKind::HostNotFound:
    case ErrorKind::ConnectionRefused:
    case ErrorKind::TimedOut:
    case ErrorKind::TlsFailed:
    case ErrorKind::NoGreeting:
    case ErrorKind::ProxyRefused:
    case ErrorKind::ProxyBadReply:
    case ErrorKind::ProxyAuthRefused:
    case ErrorKind::ProxyInvalid:
        return true;
    default:
        return false;
    }
}
