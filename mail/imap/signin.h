#pragma once
// Logging in with what the user has: an app password (LOGIN) or an access
// token of browser sign-in (AUTHENTICATE OAUTHBEARER or XOAUTH2). The
// workers hand a Credential over; which of the two it holds is its type,
// never guessed from the text.
#include "mail/imap/credential.h"
#include "mail/imap/endpoint.h"
#include "mail/imap/imapclient.h"

#include <QString>

namespace imap {

// Logs in on an open connection, then sends ID where the server offers it
// (Client::identify), so that every login names the program. An app
// password goes with LOGIN; one that a quoted string cannot carry (a
// character outside ASCII, CR, LF) goes with AUTHENTICATE PLAIN (RFC 4616,
// UTF-8) where the server offers it, else with LOGIN and literals. A token
// goes with AUTHENTICATE: OAUTHBEARER where the server offers it, else
// XOAUTH2, chosen from the capabilities the server announced before the
// login (in its greeting, else asked for); `host` is the server's name, which
// OAUTHBEARER carries. Returns the text of the server's OK.
//
// Failures throw ImapError: LoginRefused with the server's text when it
// refuses a password; SignInRefused when it refuses a token (with its error
// report, Failure::saslChallenge) or offers neither token mechanism;
// CannotSend when the account, password or token cannot be put into the
// command (a password only when it holds NUL). A refusal that means
// something else than a wrong password (too many connections) says so in
// Failure::provider.
QByteArray log_in(Client &client, const QString &host, const QString &account, const Credential &credential);
// The same with the endpoint's host, port, account and credential.
QByteArray log_in(Client &client, const Endpoint &endpoint);

} // namespace imap
