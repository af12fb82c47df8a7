#pragma once
// What an extraction run reports: the progress before each scanned message,
// each value the first time it is found, and how the run ended. Kinds and
// numbers only; the window and the command line word them.
#include "mail/imap/imaperror.h"

#include <QString>
#include <optional>
#include <vector>

// What a message shows for a header it lacks: in the searched text, the
// results table, the copies and the exports.
inline QString header_or_none(const std::optional<QString> &header)
{
    return header ? *header : QStringLiteral("None");
}

struct ProgressInfo {
    QString subject;  // first 30 code points of the Subject text + "..." ("None..." without a Subject)
    std::optional<QString> from;  // whole header texts; empty: the message has no such header
    std::optional<QString> to;
    int id = 0;       // 1-based position of the message in its label
    int total = 0;    // messages in the label
    // Where the run stands, for the progress bar.
    int labelIndex = 0;   // 1-based index of the current label
    int labelCount = 0;
    int found = 0;        // values reported so far in the run
    qint64 bytesDone = 0;   // full sizes of the label's messages up to this one, this one included
    qint64 bytesTotal = 0;  // full sizes of all the label's messages; 0 when the server gave none
    qint64 bytesRead = 0;   // bytes read from the connection in the run so far (compressed while compressing)
};

// What makes a found value a contact, over the run so far: how many
// messages read hold it, when the first and the last of them were sent (the
// Date header, else the INTERNALDATE; ms since the epoch, UTC), and for an
// e-mail address the display name written with it most often (empty: none).
struct ValueFigures {
    int messages = 0;
    std::optional<qint64> firstSeen;
    std::optional<qint64> lastSeen;
    QString name;
};

// A value's figures as they changed, by its place in the run's order of
// first occurrence (0 for the first value reported).
struct FiguresUpdate {
    int index = 0;
    ValueFigures figures;
};

struct FoundItem {
    QString data;
    QString label;    // the label as shown
    std::optional<QString> subject;  // header texts of the message; empty: no such header
    std::optional<QString> from;
    std::optional<QString> to;
    std::optional<QString> cc;
    std::optional<QString> bcc;
    QString body;     // first 150 code points of the body text + "..."
    ValueFigures figures;  // as they stood when the value was first found
};

// How a run ended.
enum class RunEnd {
    Completed,       // every checked label was gone through (LabelEnd says how each went)
    Stopped,         // the user stopped it
    LoginFailed,     // connecting or logging in failed; `failure` says why
    ConnectionLost,  // the connection ended after the login (lost, timed out, unreadable); `failure`
    ProviderLimit,   // the provider would not go on (a daily cap, a rate limit); `providerText`
};

enum class LabelState {
    Read,     // every message of the label was gone through
    Partly,   // the run ended inside the label
    NotRead,  // the run ended before the label
    Refused,  // the server would not open or search it; `serverText` is its answer
};

struct LabelEnd {
    QString label;                 // as shown
    QString name;                  // as SELECT sends it
    LabelState state = LabelState::NotRead;
    int scanned = 0;               // messages scanned in it
    std::optional<int> total;      // its messages, once it was searched
    QString serverText;            // Refused: the server's answer, when it gave one
    // The server opens it read-only: it was read, nothing in it was marked or deleted.
    bool readOnly = false;
    // With deletion on: the server refused to remove what the run had
    // flagged \Deleted there (the flags stay).
    bool expungeRefused = false;
    int deleted = 0;               // messages the server removed there on the run's EXPUNGE
    std::optional<quint32> messageLimit;  // the server shows at most this many of its messages
};

struct FinishResult {
    RunEnd end = RunEnd::Completed;
    std::optional<imap::Failure> failure;  // LoginFailed, ConnectionLost: why
    QString providerText;   // ProviderLimit: the provider's own words
    bool loggedIn = false;  // the login had succeeded
    int scanned = 0;        // messages scanned in the run
    int total = 0;          // messages in the labels that were searched
    qint64 bytesFull = 0;   // full sizes of the scanned messages
    qint64 bytesRead = 0;   // bytes read from the connection (what the link carried)
    // Messages not read whole (shorter than the server announced, too
    // large, or unreadable): never marked, never deleted.
    int notWhole = 0;
    bool deleteAfter = false;  // the run removed what it read
    int deleted = 0;        // messages the server removed on the run's EXPUNGE
    std::vector<LabelEnd> labels;  // one per checked label, in order
    bool resumable = false;        // what is left can be continued later

    // The run closed as it should: every label gone through, or stopped on request.
    bool ok() const { return end == RunEnd::Completed || end == RunEnd::Stopped; }
};
