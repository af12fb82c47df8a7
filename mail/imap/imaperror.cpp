/*
 * Builds the failure records and the exception that carries them, and gives each kind a short
 * English name for diagnostics.
 */
#include "mail/imap/imaperror.h"

namespace imap {

// Fills only these four fields; the TLS errors, cause, proxy, provider signal and SASL challenge
// keep their defaults until the caller sets them.
Failure Failure::of(ErrorKind kind, const QString &text, const QString &detail, Peer peer)
{
    Failure f;
    f.kind = kind;
    f.text = text;
    f.detail = detail;
    f.peer = peer;
    return f;
}

// Returns string literals, so the pointer stays valid and must not be freed.
const char *kindName(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::HostNotFound: return "host not found";
    case ErrorKind::ConnectionRefused: return "connection refused";
    case ErrorKind::TimedOut: return "timed out";
    case ErrorKind::TlsFailed: return "TLS failed";
    case ErrorKind::ProxyRefused: return "proxy refused";
    case ErrorKind::ProxyBadReply: return "proxy answered something else";
    case ErrorKind::ProxyAuthRefused: return "proxy wants or refused credentials";
    case ErrorKind::ProxyInvalid: return "proxy address or port invalid";
    case ErrorKind::NoGreeting: return "no IMAP greeting";
    case ErrorKind::LoginRefused: return "login refused";
    case ErrorKind::SignInRefused: return "sign-in refused";
    case ErrorKind::ConnectionLost: return "connection lost";
    case ErrorKind::ProtocolError: return "protocol error";
    case ErrorKind::CommandRefused: return "command refused";
    case ErrorKind::CannotSend: return "cannot send";
    case ErrorKind::NotConnected: return "not connected";
    }
    return "unknown";
}

// The base class is initialised before m_failure, so the text is copied for what() before f is
// moved from.
ImapError::ImapError(Failure f) : std::runtime_error(f.text.toStdString()), m_failure(std::move(f)) {}

// The peer is left at Peer::Server here; a failure of the proxy needs the constructor taking a
// Failure.
ImapError::ImapError(ErrorKind kind, const QString &text, const QString &detail)
    : ImapError(Failure::of(kind, text, detail))
{
}

} // namespace imap
