/*
 * Maps the sign-in code's typed results to translated sentences. sign_in_error_text covers the
 * browser and token exchange, sasl_failure_text covers a sign-in the mail server then turned down,
 * and loopback_pages supplies what the browser shows when it comes back.
 */
#include "text/signintext.h"

#include "utils/translating.h"

QString sign_in_error_text(const oauth::Error &e)
{
    using oauth::ErrorKind;
    // The values fill the {} placeholders in order, so their number and order must suit the kind;
    // kinds with a fixed sentence ignore them.
    const QStringList &v = e.values;
    switch (e.kind) {
    case ErrorKind::NotConfigured:
        // Takes two values: the provider first, then the name of the setting that holds the client
        // ID.
        return tr_("Browser sign-in with {} is not set up in this copy of Sorvadel: it has no application (client) ID. Set \"{}\" in the configuration file, or use an app password.", v);
    case ErrorKind::NoAccount: return tr_("Enter the account name before signing in.");
    case ErrorKind::InsecureEndpoint: return tr_("The sign-in address is not a secure https address: {}", v);
    case ErrorKind::ListenFailed: return tr_("Sign-in could not wait for the browser: {}", v);
    case ErrorKind::BrowserFailed: return tr_("The web browser could not be opened for sign-in.");
    case ErrorKind::Denied: return tr_("Sign-in was cancelled in the browser: access to the mailbox was not allowed.");
    case ErrorKind::AuthorizationFailed: return tr_("The sign-in page reported an error: {}", v);
    case ErrorKind::StateMismatch:
        return tr_("The browser's answer did not belong to this sign-in and was refused. Please sign in again.");
    // The minutes arrive ready as text in the values; nothing is worked out here.
    case ErrorKind::TimedOut: return tr_("Sign-in timed out: the browser did not answer within {} minutes.", v);
    case ErrorKind::Cancelled: return tr_("Sign-in was cancelled.");
    case ErrorKind::SignInRequired: return tr_("Please sign in with your browser.");
    case ErrorKind::SignInExpired: return tr_("Your sign-in has expired or was withdrawn. Please sign in again.");
    case ErrorKind::TokenRefused: return tr_("The sign-in server refused the request: {}", v);
    case ErrorKind::BadTokenAnswer: return tr_("The sign-in server's answer could not be read: {}", v);
    case ErrorKind::ScopeNotGranted:
        return tr_("The sign-in did not grant access to mail. Please sign in again and allow access to your mailbox.");
    case ErrorKind::Network: return tr_("The sign-in server could not be reached: {}", v);
    }
    // Only a value without a case above gets here; the switch has no default, so a compiler can
    // warn of a missing one.
    return tr_("Sign-in failed.");
}

QString sasl_failure_text(const oauth::SaslFailure &f)
{
    switch (f.kind) {
    case oauth::SaslFailureKind::InvalidToken:
        return tr_("The mail server did not accept the sign-in: it was refused or has expired. Please sign in again.");
    case oauth::SaslFailureKind::InsufficientScope:
        return tr_("The sign-in does not allow access to this mailbox. Please sign in again and allow access to your mail.");
    case oauth::SaslFailureKind::InvalidRequest: return tr_("The mail server refused the sign-in request.");
    // The status comes from the server's reply and can be of any length, so 40 characters at most
    // are shown.
    case oauth::SaslFailureKind::Other: return tr_("The mail server refused the sign-in (status {}).", {f.status.left(40)});
    // Nothing usable was read, so the general sentence below serves.
    case oauth::SaslFailureKind::Unreadable: break;
    }
    return tr_("The mail server refused the sign-in.");
}

oauth::LoopbackPages loopback_pages()
{
    // The texts are translated at this moment; after a change of language the pages must be made
    // again.
    oauth::LoopbackPages p;
    p.complete = tr_("Sign-in complete. You can close this page and return to Sorvadel.");
    p.notCompleted = tr_("Sign-in was not completed. You can close this page and return to Sorvadel.");
    p.foreign = tr_("This answer does not belong to the sign-in that Sorvadel started. You can close this page and return to Sorvadel.");
    p.badRequest = tr_("Bad request.");
    p.notFound = tr_("Not found.");
    return p;
}
