#include "app/runtext.h"

#include "app/failuretext.h"
#include "utils/translating.h"

#include <QLocale>

// Each text one literal: the translation check reads them from here.
const char *const kLoginFailedText = "Login failed. Make sure IMAP is enabled and the app password is correct.";
const char *const kSignInLoginFailedText = "Login failed. Make sure IMAP is enabled for the account.";

const char *login_failed_text(bool browserSignIn)
{
    return browserSignIn ? kSignInLoginFailedText : kLoginFailedText;
}

namespace {

const char *const kCompletedText = "The process has been completed.";
const char *const kBytesText = "{} of messages, {} downloaded";
const char *const kConnectionLostText = "The connection to the mail server was lost. Messages scanned: {}. The values found until then stay in the table.";
const char *const kTimedOutText = "The mail server stopped answering within the time limit. Messages scanned: {}. The values found until then stay in the table.";
const char *const kProtocolErrorText = "The mail server sent an answer that could not be read, so the connection was closed. Messages scanned: {}. The values found until then stay in the table.";

QString tr_(const char *english)
{
    return translating.convert(QString::fromUtf8(english));
}

// A size as the end line shows it: KB below a megabyte, MB with one decimal
// below ten, whole MB below a gigabyte, GB with one decimal beyond.
QString sizeText(qint64 bytes)
{
    const double kb = double(bytes) / 1024.0, mb = kb / 1024.0, gb = mb / 1024.0;
    if (mb < 1) return utils::fill(tr_("{} KB"), {QLocale().toString(qMax(1.0, kb), 'f', 0)});
    if (mb < 10) return utils::fill(tr_("{} MB"), {QLocale().toString(mb, 'f', 1)});
    if (gb < 1) return utils::fill(tr_("{} MB"), {QLocale().toString(mb, 'f', 0)});
    return utils::fill(tr_("{} GB"), {QLocale().toString(gb, 'f', 1)});
}

QString connectionLostText(const FinishResult &r)
{
    const imap::ErrorKind kind = r.failure ? r.failure->kind : imap::ErrorKind::ConnectionLost;
    const char *text = kind == imap::ErrorKind::TimedOut        ? kTimedOutText
                       : kind == imap::ErrorKind::ProtocolError ? kProtocolErrorText
                                                                : kConnectionLostText;
    return utils::fill(tr_(text), {QString::number(r.scanned)});
}

} // namespace

RunEndBox run_end_box(const FinishResult &result, bool browserSignIn, const QString &server)
{
    switch (result.end) {
    case RunEnd::Completed:
    case RunEnd::Stopped:
        if (result.bytesFull <= 0) return {false, tr_(kCompletedText)};
        // How much less came down the link than the messages hold.
        return {false, tr_(kCompletedText) + QStringLiteral("\n\n")
                           + utils::fill(tr_(kBytesText), {sizeText(result.bytesFull), sizeText(result.bytesRead)})};
    case RunEnd::LoginFailed:
        // Before or during the login: the cause below the usual first line.
        return {true, failure_box_text(tr_(login_failed_text(browserSignIn)), result.failure, server)};
    case RunEnd::ConnectionLost:
    case RunEnd::ProviderLimit:
        break;
    }
    return {true, connectionLostText(result)};
}
