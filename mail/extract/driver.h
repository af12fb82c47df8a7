#pragma once
// One extraction run, from the connection to the final report, on the calling
// thread: no Qt thread, no event loop, no widget. The worker thread
// (mail/workers/extractthread.h) is a thin adapter that hands its inputs over
// and turns the reports into signals; tests and the benchmark call run()
// directly.
//
// The run keeps a journal (journal.h) of how far each label got and the rows
// found, written after each batch of marks; it goes when the run completes.
// With `resume` an unfinished run of the same identity is continued: its
// rows are reported first, in order, and each label goes on after the last
// message scanned (from the start when its UIDVALIDITY changed); with
// `resumeOnly` as well, a journal without such a run ends the run before it
// connects.
//
// After the login, COMPRESS=DEFLATE where the server offers it (and is not on
// this machine). Per label
// (labelscan.h): SELECT, UID SEARCH ALL, the message sizes and identities,
// then a window of messages kept in flight and read lean or whole
// (messagereader.h), scanned strictly in the SEARCH order whatever order
// their answers come in; a message scanned in an earlier label (the same
// X-GM-MSGID or EMAILID) is not fetched again. Only the scanned ones are
// marked \Seen (and \Deleted with deletion on) by batched UID STORE.
#include "mail/extract/journal.h"
#include "mail/extract/matchers.h"
#include "mail/extract/runreport.h"
#include "mail/extract/searchtext.h"
#include "mail/imap/endpoint.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <atomic>

namespace extract {

// Messages asked for ahead of the scan: enough to keep a link of 50-100 ms
// round trip busy at a thousand messages a second and more; in FETCH
// commands of kDefaultGroup messages, which spares the server a command per
// message. Memory is bounded by the byte budget, not by the window
// (bench/README.md has the measurements).
constexpr int kDefaultWindow = 512;
constexpr int kDefaultGroup = 32;
// Message bytes fetched and not yet scanned at most (one larger message
// still goes, alone).
constexpr qint64 kDefaultByteBudget = 16ll << 20;
// Messages below this size are read whole: lean reading pays from here on
// (bench/README.md has the measurements).
constexpr qint64 kDefaultWholeBelow = 4 << 10;

struct Settings {
    imap::Endpoint endpoint;  // the server, the account and its credential, the proxy
    QStringList labels;  // names as SELECT sends them
    matchers::DataKind kind = matchers::DataKind::Email;
    searchtext::Fields fields;
    bool deleteAfter = false;  // flag scanned messages \Deleted and remove them
    // Only the messages sent in this span (the server chooses them by the
    // Date header: SENTSINCE, SENTBEFORE); since inclusive, before
    // exclusive, a null date leaves that end open.
    QDate since;
    QDate before;
    int window = kDefaultWindow;  // messages asked for and not yet scanned
    int group = kDefaultGroup;    // messages asked for with one FETCH
    qint64 byteBudget = kDefaultByteBudget;
    // Multipart messages read without the parts the search never reads;
    // off: every message whole (for diagnosis).
    bool leanReading = true;
    qint64 wholeBelow = kDefaultWholeBelow;
    // COMPRESS=DEFLATE where the server offers it: off, for servers not on
    // this machine (on a loopback connection it only costs time), always.
    enum class Compression { Off, Remote, Always };
    Compression compression = Compression::Remote;
    // Continue the unfinished run of the same account, server, labels,
    // fields and kind that the run journal holds (its values first, then
    // what is left); with none to continue, the run starts from the start.
    bool resume = false;
    // With `resume`: a journal without such a run (none, another run's, or
    // one that cannot be trusted or used) ends the run at once, before it
    // connects, as RunEnd::NothingToResume, instead of a start from the start.
    bool resumeOnly = false;
    // The run's journal; empty: Journal::defaultPath().
    QString journalPath;
    // The key a deleting run's journal is kept with (Journal::storedKey(),
    // which the caller reads: the credential store wants the application's
    // thread); without one a deleting run keeps no journal.
    QByteArray journalKey;
};

// Where a run's reports go, on the thread that runs it: the progress of each
// scanned message before its values, each value the first time it is found.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void progress(const ProgressInfo &info) = 0;
    virtual void found(const FoundItem &item) = 0;
    // Values' figures that changed since they were reported (found() or
    // an earlier call), at most every few hundred milliseconds and at the
    // end of each label.
    virtual void figures(const std::vector<FiguresUpdate> &changed) { (void)changed; }
};

// The whole run; always ends with its FinishResult, which says how it ended
// (kinds and numbers, no wording). `stop` is read before each label and each
// message and may be set from any thread.
FinishResult run(const Settings &settings, Sink &sink, const std::atomic<bool> &stop);

// What a run is known by in its journal: the account and server it reads
// and its choices. One place, so that a window asking whether a run can be
// continued and the run itself mean the same one.
RunIdentity run_identity(const Settings &settings);

} // namespace extract
