/*
 * Writes what the user reads around a run: the question before one that deletes, the box when one
 * ends, and the notice about a journal set aside. run_end_box picks a first line by how the run
 * ended and puts details() below it, except where the login failed or there was nothing to resume.
 * details() in turn adds the labels' lines through labelLines(). First line and details share the
 * scanned count, so a change to either must keep it from being shown twice.
 */
#include "text/runtext.h"

#include "text/failuretext.h"
#include "text/wording.h"
#include "utils/translating.h"

#include <QLocale>

// Each text one literal: the translation check reads them from here.
const char *const kLoginFailedText = "Login failed. Make sure IMAP is enabled and the app password is correct.";
// The header's extern declarations give both constants external linkage. A const at namespace
// scope would otherwise stay local to this translation unit, and other users of the names would
// fail to link.
const char *const kSignInLoginFailedText = "Login failed. Make sure IMAP is enabled for the account.";

const char *login_failed_text(bool browserSignIn)
{
    return browserSignIn ? kSignInLoginFailedText : kLoginFailedText;
}

namespace {

const char *const kCompletedText = "The process has been completed.";
const char *const kBytesText = "{} of messages, {} downloaded";
// This text and the two after it each take the scanned count as their single placeholder;
// connectionLostText() fills whichever it picks the same way.
const char *const kConnectionLostText = "The connection to the mail server was lost. Messages scanned: {}. The values found until then stay in the table.";
const char *const kTimedOutText = "The mail server stopped answering within the time limit. Messages scanned: {}. The values found until then stay in the table.";
const char *const kProtocolErrorText = "The mail server sent an answer that could not be read, so the connection was closed. Messages scanned: {}. The values found until then stay in the table.";



// A size as the end shows it: KB below a megabyte, MB with one decimal
// below ten, whole MB below a gigabyte, GB with one decimal beyond.
QString sizeText(qint64 bytes)
{
    // Units are steps of 1024: 1,572,864 bytes give 1.5 MB, 52,428,800 give 50 MB and
    // 1,610,612,736 give 1.5 GB.
    const double kb = double(bytes) / 1024.0, mb = kb / 1024.0, gb = mb / 1024.0;
    // The floor of 1 keeps small sizes from showing 0 KB: 200 bytes give 1 KB.
    if (mb < 1) return tr_("{} KB", {QLocale().toString(qMax(1.0, kb), 'f', 0)});
    if (mb < 10) return tr_("{} MB", {QLocale().toString(mb, 'f', 1)});
    if (gb < 1) return tr_("{} MB", {QLocale().toString(mb, 'f', 0)});
    return tr_("{} GB", {QLocale().toString(gb, 'f', 1)});
}

// One line for each label that was not read to its end, in order, and for
// each whose messages stayed although the run deletes.
QStringList labelLines(const std::vector<LabelEnd> &labels, bool deleting)
{
    QStringList out;
    for (const LabelEnd &l : labels) {
        const QString name = one_line(l.label);
        switch (l.state) {
        // Read adds no line of its own, yet the checks after the switch still apply: a label read
        // to its end may be read-only, keep its marked messages or be cut short by a limit.
        case LabelState::Read: break;
        case LabelState::NotRead: out << tr_("“{}” was not read.", {name}); break;
        case LabelState::Partly:
            out << tr_("“{}”: messages scanned: {} of {}.", {name, QString::number(l.scanned), QString::number(l.total.value_or(l.scanned))});
            break;
        case LabelState::Refused:
            out << sentences({tr_("“{}” could not be opened.", {name}), server_answered(l.serverText)});
            break;
        }
        if (deleting && l.readOnly) out << tr_("“{}” opens read-only on the server: its messages were kept.", {name});
        if (l.expungeRefused)
            out << tr_("“{}”: the server refused to remove the messages read; they stay marked for deletion.", {name});
        if (l.messageLimit)
            out << tr_("“{}”: the server shows at most {} of its messages; the label may hold more.",
                       {name, QString::number(*l.messageLimit)});
    }
    return out;
}

// Below the first line: the counts, the labels, whether it can go on.
QString details(const FinishResult &r)
{
    QStringList lines;
    // Both zero means no message was reached, and a line saying 0 of 0 would tell nothing.
    const bool counted = r.total > 0 || r.scanned > 0;
    if (r.end == RunEnd::ConnectionLost) {
        // The first line gave the messages scanned.
        if (r.total > 0) lines << tr_("Messages in the labels searched: {}.", {QString::number(r.total)});
    } else if (counted && r.end != RunEnd::Stopped) {
        // A stopped run has this sentence in its first line already.
        lines << tr_("Messages scanned: {} of {}.", {QString::number(r.scanned), QString::number(r.total)});
    }
    // How much less came down the link than the messages hold.
    if (r.bytesFull > 0) lines << tr_(kBytesText, {sizeText(r.bytesFull), sizeText(r.bytesRead)});
    // Shown even when 0 were removed, as long as the login succeeded; without a login the deletion
    // never began.
    if (r.deleteAfter && r.loggedIn) lines << tr_("Messages removed from the server: {}.", {QString::number(r.deleted)});
    if (r.notWhole > 0)
        lines << (r.deleteAfter ? tr_("Messages that could not be read whole and were kept on the server: {}.", {QString::number(r.notWhole)})
                                : tr_("Messages that could not be read whole: {}.", {QString::number(r.notWhole)}));
    lines << labelLines(r.labels, r.deleteAfter);
    if (r.resumable)
        lines << tr_("What is left can be continued: start the extraction again with the same account and choices.");
    return lines.join(QLatin1Char('\n'));
}

QString paragraphs(const QString &first, const QString &rest)
{
    return rest.isEmpty() ? first : first + QStringLiteral("\n\n") + rest;
}

QString providerLimitText(const FinishResult &r)
{
    const QString words = one_line(r.providerText);
    return words.isEmpty() ? tr_("The mail provider would not let the run go on.")
                           : tr_("The mail provider would not let the run go on: “{}”", {words});
}

// A login refused for too many connections is no wrong password: say so,
// with the server's words, instead of the password advice.
QString tooManyConnectionsText(const imap::Failure &f)
{
    return sentences({tr_("The mail server refused the login because the account has too many connections open, counting every mail program that uses it. Close some of them, or try again later."),
                   server_answered(f.detail)});
}

QString connectionLostText(const FinishResult &r)
{
    // A result without a failure record counts as a plain lost connection, as does any kind but
    // TimedOut and ProtocolError.
    const imap::ErrorKind kind = r.failure ? r.failure->kind : imap::ErrorKind::ConnectionLost;
    const char *text = kind == imap::ErrorKind::TimedOut        ? kTimedOutText
                       : kind == imap::ErrorKind::ProtocolError ? kProtocolErrorText
                                                                : kConnectionLostText;
    // Translation comes before filling, because the lookup needs the literal with its {} still in
    // place.
    return utils::fill(tr_(text), {QString::number(r.scanned)});
}

} // namespace

RunEndBox run_end_box(const FinishResult &result, bool browserSignIn, const QString &server, quint16 port)
{
    switch (result.end) {
    case RunEnd::Completed:
        return {false, paragraphs(tr_(kCompletedText), details(result))};
    case RunEnd::Stopped: {
        // Not the completed process: what was left unread is said first.
        QString first = tr_("Stopped by you.");
        // The same condition as counted in details(), which skips this line for a stopped run; the
        // two have to change together or the count is lost or doubled.
        if (result.total > 0 || result.scanned > 0)
            first += QLatin1Char(' ') + tr_("Messages scanned: {} of {}.", {QString::number(result.scanned), QString::number(result.total)});
        return {false, paragraphs(first, details(result))};
    }
    // TooManyConnections is tested before the general path because failure_box_text() would
    // explain a refused login with the provider's password advice. A result without a failure
    // gives the first line alone.
    case RunEnd::LoginFailed:
        // Before or during the login: the cause below the usual first line.
        if (result.failure && result.failure->provider == imap::ProviderSignal::TooManyConnections)
            return {true, paragraphs(tr_(login_failed_text(browserSignIn)), tooManyConnectionsText(*result.failure))};
        return {true, failure_box_text(tr_(login_failed_text(browserSignIn)), result.failure, server, port)};
    case RunEnd::ConnectionLost:
        return {true, paragraphs(connectionLostText(result), details(result))};
    case RunEnd::ProviderLimit:
        break;
    case RunEnd::NothingToResume:
        // Only continuing was asked: nothing was sent.
        return {true, tr_("There is no unfinished run of this account, server and these choices to continue; nothing was read.")};
    }
    return {true, paragraphs(providerLimitText(result), details(result))};
}

QString delete_question_text(const QStringList &labels, qint64 messages, bool allCounted, bool withinSpan)
{
    constexpr int kNamed = 10;
    QStringList names;
    // Twelve labels give ten quoted names and "and 2 more"; exactly ten give no suffix.
    for (int i = 0; i < labels.size() && i < kNamed; ++i) names << QStringLiteral("“%1”").arg(one_line(labels.at(i)));
    QString list = names.join(QStringLiteral(", "));
    if (labels.size() > kNamed) list += QLatin1Char(' ') + tr_("and {} more", {QLocale().toString(labels.size() - kNamed)});
    const QString count = QLocale().toString(messages);
    // A partial count without a span is a lower bound, hence "or more", and a full count with a
    // span is an upper bound, hence "at most". A partial count with a span bounds nothing, and a
    // partial zero says nothing, so these cases give no number.
    const QString removed =
        withinSpan ? (allCounted ? tr_("Messages that will be removed from the server: those sent in the chosen span, at most {}.", {count})
                                 : tr_("Every message of these labels sent in the chosen span will be removed from the server."))
        : allCounted   ? tr_("Messages that will be removed from the server: {}.", {count})
        : messages > 0 ? tr_("Messages that will be removed from the server: {} or more.", {count})
                       : tr_("Every message of these labels will be removed from the server.");
    return tr_("Deleting is on in the Settings: every message this run reads is removed from the mail server for good.") +
           QStringLiteral("\n\n") + tr_("Labels: {}", {list}) + QLatin1Char('\n') + removed;
}

QString journal_set_aside_text(const extract::Journal::Opened &opened)
{
    if (opened.setAside == extract::Journal::Fault::None) return QString();
    return journal_set_aside_path_text(opened.setAsidePath);
}

QString journal_set_aside_path_text(const QString &path)
{
    // Does not test the path, so call it only when a journal was set aside.
    return tr_("The journal of an unfinished run could not be used and was set aside as “{}”.", {path});
}
