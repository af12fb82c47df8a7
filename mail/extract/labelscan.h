#pragma once
// One label of an extraction run: SELECT, UID SEARCH ALL, the sizes (and the
// messages' identity across folders, where the server gives one), the
// messages read in SEARCH order (messagereader.h) and scanned, the scanned
// ones marked \Seen (and \Deleted with deletion on) by batched UID STORE,
// and the deletion. The run (driver.cpp) goes through its labels with one
// LabelScan each; what the labels share is the RunState.
#include "mail/extract/contacts.h"
#include "mail/extract/driver.h"
#include "mail/extract/journal.h"
#include "mail/extract/messagereader.h"
#include "mail/extract/pace.h"
#include "mail/imap/imapclient.h"

#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace extract {

// Scanned messages marked with one UID STORE at most, and the longest they
// wait for it.
constexpr int kMarkBatch = 200;
constexpr qint64 kMarkFlushMs = 1000;
// UID STOREs in flight beside the fetches.
constexpr int kMarkSlots = 4;
// After Stop, answers still to come up to this many bytes are read (and
// dropped), so that what was scanned is marked; beyond it the connection is
// closed at once: IMAP cannot take back a FETCH that went out.
constexpr qint64 kStopDrainBytes = 256 << 10;

// Thrown when Stop closes the connection at once (see kStopDrainBytes).
struct StoppedAtOnce {};

// The figures of the values go to the sink at most this often while a run goes on.
constexpr qint64 kFiguresEveryMs = 250;

// What the progress shows of a message scanned in an earlier label, for its
// copies in later ones (From and To cut to this many code points).
struct ScannedMessage {
    QString subject;
    std::optional<QString> from;
    std::optional<QString> to;
};
constexpr int kRememberedHeaderLength = 100;

// What the labels of one run share.
struct RunState {
    RunState(const Settings &s, Sink &k, const std::atomic<bool> &st)
        : settings(s), sink(k), stop(st), pace(client, st), filter(s.kind)
    {
    }

    const Settings &settings;
    Sink &sink;
    const std::atomic<bool> &stop;
    imap::Client client;
    Pace pace;
    searchtext::RunFilter filter;  // the values reported so far
    contacts::FigureBook book;     // their figures, by the filter's index
    QElapsedTimer figuresShown;    // since the figures last went to the sink
    // The figures changed since they last went to the sink: now, or once
    // kFiguresEveryMs has passed.
    void reportFigures(bool now);
    FinishResult result;
    bool uidplus = false;          // deletion removes only what the run flagged
    // The server shows at most this many messages of a folder (MESSAGELIMIT
    // without UIDONLY enabled).
    std::optional<quint32> messageLimit;
    // The FETCH item that names a message across folders ("X-GM-MSGID",
    // "EMAILID"), or empty; and the messages scanned so far by it.
    QByteArray identityItem;
    std::unordered_map<QByteArray, ScannedMessage> scanned;

    // The run's journal while it can be kept (a failure ends its use, never
    // the run), and where the labels of a continued run stood.
    std::unique_ptr<Journal> journal;
    bool journalFailed = false;
    std::vector<LabelMark> marks;
    void record(JournalBatch batch);
    // What the journal holds is written now.
    void flushJournal();
    // The journal failed: the run goes on without it, and cannot be continued.
    void dropJournal();
};

// The name shown in the results: modified UTF-7 undone, the name as given
// when it is not valid modified UTF-7.
QString displayName(const QString &label);

// After these the connection is gone: the run cannot go on.
bool connectionGone(imap::ErrorKind k);

// The UID SEARCH keys of a run: every message, or those sent in the span
// (since inclusive, before exclusive; a null date leaves that end open).
QByteArray searchCriteria(const QDate &since, const QDate &before);

class LabelScan {
public:
    // The label at `index` of the run's labels, from its first message.
    LabelScan(RunState &run, int index);

    // The whole label. Throws ImapError when the server refuses it (the run
    // goes on with the next) or the connection is gone.
    void run();

private:
    bool selectAndSearch();
    void querySizes(const std::vector<quint32> &uids);
    // Waits for a command; one refused by a throttle goes again (`again`
    // makes it anew) after the pause.
    imap::Result waitPaced(imap::CommandId id, const std::function<imap::Command()> &again);
    void scanMessages();
    void onRead(const MessageReader::Read &r);
    void scanTexts(const MessageReader::Read &r, const ProgressInfo &where);
    // A message gone through (scanned here or before): counted, its bytes
    // too, and marked when `markIt` (it was read whole) and the label is not
    // read-only.
    void countScanned(quint32 uid, qint64 size, bool markIt);
    void flushMarks();
    // Where the label stands, and the figures changed since the journal last heard of them.
    void takeBatch(JournalBatch &batch);
    QByteArray markFlags() const;
    // The last marks, the deletion, and the label's end in the journal.
    void finishMarks();
    void settleStore();
    // Where the journal says the label stood; the UIDs of the SEARCH left to scan.
    std::vector<quint32> resumePoint(std::vector<quint32> uids);
    // What the run flagged goes; false when the server refused it.
    bool expungeFlagged();
    bool expungeOwnOnly();
    // Others' \Deleted flags taken away (m_unflagged) given back.
    void giveBackUnflagged();
    // \Deleted added to (or taken from) the messages of one command; false when refused.
    bool changeFlags(const std::vector<quint32> &uids, bool add);

    ProgressInfo progressAt(int position) const;

    RunState &m_run;
    const int m_index;
    const QString m_label;  // as SELECT sends it
    const QString m_shown;  // as the results show it
    LabelEnd &m_end;
    std::vector<MessageRef> m_messages;
    qint64 m_bytesTotal = 0;
    qint64 m_bytesDone = 0;
    int m_perCommand = imap::kMaxMessagesPerCommand;  // messages one command names at most
    std::vector<quint32> m_toMark;
    // UID STOREs in flight, each with the journal's record of what its
    // batch scanned (written once the server has answered it).
    struct Store {
        imap::CommandId id = 0;
        std::vector<quint32> uids;
        std::optional<JournalBatch> batch;
    };
    std::deque<Store> m_stores;
    std::vector<quint32> m_flagged;  // marked with \Deleted by this run (or the run continued here)
    std::vector<quint32> m_flaggedToRecord;  // of these, not yet in the journal
    std::vector<quint32> m_unflagged;  // others' \Deleted flags taken away and not yet given back
    bool m_readOnly = false;           // opened read-only: nothing is marked
    // Messages of the label scanned by an earlier run (a continued run
    // starts after them); the UID of the last message passed; what was
    // found since the last batch of marks.
    int m_offset = 0;
    quint32 m_passed = 0;
    quint32 m_recordedTo = 0;  // m_passed when the journal last got a batch
    JournalBatch m_batch;
    QElapsedTimer m_sinceMark;
};

} // namespace extract
