#pragma once
// How an extraction run ended, in the user's language: the box shown when a
// run ends, made from the run's typed result alone (its kind, its numbers,
// the failure), never from a diagnostic text. Pure functions of their inputs
// and the current translation.
#include "mail/extract/runreport.h"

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

// `browserSignIn`: the run logged in with a sign-in token; `server` is the
// host it used (the failure's cause names it).
RunEndBox run_end_box(const FinishResult &result, bool browserSignIn, const QString &server);
