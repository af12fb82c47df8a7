#pragma once
// Why a login failed, in the user's language: the texts a failed login (and
// an extraction that ends before or during its login) adds below the box's
// first line. Made from the connection layer's typed failure alone, never
// from its diagnostic text, so that what a user reads does not depend on
// how a diagnostic is worded. Pure functions of their inputs and the
// current translation.
#include "mail/imap/endpoint.h"
#include "mail/imap/imaperror.h"

#include <QString>
#include <optional>

// Why, in plain words, with one short next step where the cause suggests
// one; paragraphs separated by a blank line. `server` and `port` are the mail
// server's host and port as the login used them (the host names what a
// certificate should carry and tells whether a provider's own advice
// applies). Empty when the failure says nothing a user could act on.
QString failure_cause(const imap::Failure &f, const QString &server, quint16 port = imap::kImapsPort);

// The box text: `firstLine` and the cause, a blank line between them
// (firstLine alone when there is no failure or nothing to add). Where the
// connection itself failed (the server or the proxy not reached, TLS, no
// greeting) the cause comes first: the login never got to be tried.
bool leads_with_cause(const imap::Failure &f);
QString failure_box_text(const QString &firstLine, const std::optional<imap::Failure> &f, const QString &server,
                         quint16 port = imap::kImapsPort);
