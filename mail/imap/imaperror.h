#pragma once
// Why a connection or a command failed, as a small set of kinds with their
// details, so that callers decide by kind and a window can name the cause in
// the user's language. The diagnostic text (ImapError::what()) is the line
// printed on standard error and is never shown as such.
#include "mail/imap/provideranswers.h"

#include <QByteArray>
#include <QList>
#include <QSslError>
#include <QString>
#include <optional>
#include <stdexcept>

namespace imap {

enum class ErrorKind {
    HostNotFound,        // the server's or the proxy's name does not resolve
    ConnectionRefused,   // nothing listens there, or the peer refused the connection
    TimedOut,            // no answer within the connection's time limit
    TlsFailed,           // the TLS handshake failed; tlsErrors says why when verification failed
    ProxyRefused,        // the proxy answered in its protocol and refused the tunnel
    ProxyBadReply,       // the proxy answered something that is not its protocol, or closed
    ProxyAuthRefused,    // the proxy wants a user name and password, or refused the ones given
                         // (detail: "sent" when they were given)
    ProxyInvalid,        // the proxy settings cannot be used; detail says which ("address", "port", "type")
    NoGreeting,          // the connection opened but no OK greeting came (not IMAP over TLS, BYE)
    LoginRefused,        // LOGIN (or AUTHENTICATE with a password) refused; detail is the server's response text
    SignInRefused,       // AUTHENTICATE with a browser sign-in token refused; detail is the server's
                         // response text, saslChallenge the error challenge it sent before
    ConnectionLost,      // the connection broke after it was open
    ProtocolError,       // the server broke the protocol (unknown tag, unreadable reply, a size limit)
    CommandRefused,      // a command the caller needs was answered NO or BAD; detail is the server's text
    CannotSend,          // an argument cannot be put into a command (detail names the argument)
    NotConnected,        // no open connection, or no mailbox selected for a command that needs one
};

// The end of the connection a failure is about.
enum class Peer { Server, Proxy };

struct Failure {
    ErrorKind kind = ErrorKind::ConnectionLost;
    Peer peer = Peer::Server;
    QString detail;                       // see ErrorKind
    QList<QSslError::SslError> tlsErrors; // TlsFailed: what certificate verification found
    // NoGreeting: what ended the wait for the greeting (TimedOut,
    // ConnectionLost, ProtocolError); absent when a greeting came that is not
    // OK (detail is then its text).
    std::optional<ErrorKind> cause;
    QString proxy;                        // Peer::Proxy: the proxy as "address:port"
    // What the provider meant by the answer that ended it (too many
    // connections at login, a rate limit before the connection closed ...).
    ProviderSignal provider = ProviderSignal::None;
    QByteArray saslChallenge;             // SignInRefused: the server's error challenge as sent
                                          // (base64 of a JSON object), when one came
    QString text;                         // the diagnostic line

    static Failure of(ErrorKind kind, const QString &text, const QString &detail = QString(),
                      Peer peer = Peer::Server);
};

// A short name of the kind for diagnostics and tests ("connection lost").
const char *kindName(ErrorKind kind);

class ImapError : public std::runtime_error {
public:
    explicit ImapError(Failure f);
    ImapError(ErrorKind kind, const QString &text, const QString &detail = QString());
    const Failure &failure() const { return m_failure; }
    ErrorKind kind() const { return m_failure.kind; }

private:
    Failure m_failure;
};

} // namespace imap
