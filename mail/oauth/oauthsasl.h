#pragma once
// The SASL side of browser sign-in, as functions over bytes: which mechanism
// to use with a server, the client's first response for XOAUTH2 and for
// OAUTHBEARER (RFC 7628), and the server's error challenge (base64 of a JSON
// object, sent before the tagged NO) read into a kind (text/signintext.h
// words it).
//
// An exchange that fails goes: C: a AUTHENTICATE XOAUTH2 <response>
//                              S: + <base64 JSON error>
//                              C: <sasl_error_acknowledgement>
//                              S: a NO ...
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace oauth {

enum class SaslMechanism { None, XOAuth2, OAuthBearer };

struct SaslChoice {
    SaslMechanism mechanism = SaslMechanism::None;
    // SASL-IR (RFC 4959): the first response goes on the AUTHENTICATE line
    // instead of waiting for an empty "+" challenge.
    bool initialResponse = false;
};

// OAUTHBEARER where the server offers it, else XOAUTH2, else None; SASL-IR
// where offered. Capability names compare without regard to case.
SaslChoice choose_sasl(const QStringList &capabilities);

// The mechanism's name for the AUTHENTICATE command; empty for None.
QByteArray sasl_mechanism_name(SaslMechanism m);

// The client's first response, base64-encoded, as it goes on the line. The
// user may be any text without control characters (UTF-8 on the wire); the
// token must be an RFC 6750 b64token (letters, digits, "-._~+/", then "=");
// host and port are only sent when given (port > 0). Anything else would
// change the structure of the message and throws std::invalid_argument,
// whose text never holds the token.
QByteArray xoauth2_initial_response(const QString &user, const QString &token);
QByteArray oauthbearer_initial_response(const QString &user, const QString &host, int port,
                                        const QString &token);
QByteArray sasl_initial_response(SaslMechanism m, const QString &user, const QString &host, int port,
                                 const QString &token);

// What the client answers to an error challenge (already base64-encoded):
// nothing for XOAUTH2, the single byte 0x01 for OAUTHBEARER (RFC 7628 3.2.3).
QByteArray sasl_error_acknowledgement(SaslMechanism m);

enum class SaslFailureKind {
    InvalidToken,      // "invalid_token" or "401": refused or expired
    InsufficientScope, // "insufficient_scope" or "403"
    InvalidRequest,    // "invalid_request" or "400"
    Other,             // any other status
    Unreadable,        // not base64 of a JSON object with a status
};

struct SaslFailure {
    SaslFailureKind kind = SaslFailureKind::Unreadable;
    QString status;  // as sent, for Other
    QString scope;   // the scope the server asks for, when it names one
};

// Reads an error challenge: the text after "+ " (surrounding blanks and a
// line end are ignored). At most 64 KiB of it are read.
SaslFailure read_sasl_failure(const QByteArray &challenge);

} // namespace oauth
