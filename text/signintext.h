#pragma once
// Browser sign-in in the user's language: the box text of a sign-in that
// ended without a token, why a mail server refused a token, and the pages
// the browser shows after the sign-in. Pure functions of their inputs and
// the current translation.
#include "mail/oauth/loopbacklistener.h"
#include "mail/oauth/oauthsasl.h"
#include "mail/oauth/oauthtokens.h"

#include <QString>

QString sign_in_error_text(const oauth::Error &e);
QString sasl_failure_text(const oauth::SaslFailure &f);
oauth::LoopbackPages loopback_pages();
