#pragma once
// An extraction run in the user's language: what the window asks before a
// run that deletes, and the box shown when a run ends, made from the run's
// typed result alone (its kind, its numbers, the failure), never from a
// diagnostic text. Pure functions of their inputs and the current
// translation.
#include "mail/extract/journal.h"
#include "mail/extract/runreport.h"
#include "mail/imap/endpoint.h"

#include <QString>

// The first line of a failed login's box (English; tr_ it where shown): the
// app-password wording, or for a browser sign-in the one without it.
extern const char *const kLoginFailedText;
extern const char *const kSignInLoginFailedText;
const char *login_failed_text(bool browserSignIn);

// The box at the end of a run: whether it reports an error, and its text.
struct RunEndBox {
    bool error = false;
    QString text;
};

// The first line is the usual one (the completed process, a failed login, a
// lost connection) or the provider's refusal with its own words; below it
// what the run got through: messages scanned of the total, how each label
// that was not read to its end went (not read, partly read, refused with the
// server's answer, fewer messages shown than it holds), and whether what is
// left can be continued. `browserSignIn`: the run logged in with a sign-in
// token; `server` and `port` are where it connected (the failure's cause
// names them).
RunEndBox run_end_box(const FinishResult &result, bool browserSignIn, const QString &server,
                      quint16 port = imap::kImapsPort);

// The question before a run that deletes what it reads: the labels (the
// first ten by name) and how many messages will be removed from the server
// (`allCounted` false: the server did not count every label). `withinSpan`:
// the run reads only the messages sent in a span, so the labels' counts are
// no more than a bound.
QString delete_question_text(const QStringList &labels, qint64 messages, bool allCounted, bool withinSpan = false);

// What the window says when the journal of an unfinished run could not be
// used and was set aside (at `setAsidePath`); empty when nothing was.
QString journal_set_aside_text(const extract::Journal::Opened &opened);
QString journal_set_aside_path_text(const QString &path);
