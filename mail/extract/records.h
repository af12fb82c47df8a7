#pragma once
// What an extraction run reports: progress before each scanned message, each
// value the first time it is found, and the end of the run.
#include "mail/imap/imaperror.h"

#include <QString>
#include <optional>

struct ProgressInfo {
    QString subject;  // first 30 code points of Subject + "..."
    QString from;
    QString to;
    QString id;       // 1-based position in the label, decimal
    QString total;    // message count of the label, decimal
    // Beyond the status line: where the run stands, for the progress bar.
    int labelIndex = 0;   // 1-based index of the current label
    int labelCount = 0;
    int found = 0;        // values reported so far in the run
    qint64 bytesDone = 0;   // message bytes of the label read so far, this message included
    qint64 bytesTotal = 0;  // message bytes of the whole label; 0 when the server gave no sizes
};

struct FoundItem {
    QString data;
    QString label;
    QString subject;
    QString from;
    QString to;
    QString cc;
    QString bcc;
    QString body;     // first 150 code points of the body text + "..."
};

struct FinishResult {
    QString status;   // "ok" or "bad"
    QString message;  // empty on "ok"; on "bad" the translated text that says what happened
    // Beyond the text: why a "bad" run ended (connecting, logging in, or the
    // connection lost afterwards), and how many messages were scanned.
    std::optional<imap::Failure> failure = std::nullopt;
    int scanned = 0;
    bool loggedIn = false;  // the login had succeeded: a "bad" end came after it
};
