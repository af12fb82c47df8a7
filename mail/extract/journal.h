#pragma once
// The journal of an extraction run: what a run that ends early (a provider's
// cap, a lost connection, Stop, the program closed) needs to be continued
// later with the same values found in the same order as one uninterrupted
// run. One SQLite file in the user data folder, readable by its owner only,
// holding the run's identity (account, server, labels in order, fields,
// kind, whether it deletes, its time span; never a password or token), per
// label its UIDVALIDITY and how far it was scanned, the identities of the
// messages read whole (so that a continued run reads no message twice), the
// rows found, in order (a message's texts stored once, however many values
// it gave), and for a deleting run the messages it flagged \Deleted and has
// not yet seen expunged, and the \Deleted flags of others it took away for
// an EXPUNGE and has not yet given back.
//
// A deleting run acts on what the journal says (it flags a copy of a
// message read before, it expunges what it flagged before): its journal is
// kept only with a key (the credential store holds it), and every record a
// continued run would act on carries a MAC under that key, bound to the
// journal's own random nonce. A file whose MACs do not check out is set
// aside like a damaged one.
//
// A new journal is written under another name and renamed into place once
// whole, and every later record is one transaction, so a crash leaves either
// the last complete record or no journal. A file that is damaged, written by
// something else, or of another format is never trusted: it is set aside
// (renamed) and the caller is told, and nothing here throws.
//
// A Journal and its database connection belong to the thread that made it.
#include "mail/extract/contacts.h"
#include "mail/extract/matchers.h"
#include "mail/extract/runreport.h"
#include "mail/extract/searchtext.h"

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

namespace extract {

// What makes two runs the same run.
struct RunIdentity {
    QString account;
    QString host;
    int port = 993;
    QStringList labels;  // in order, as SELECT sends them
    searchtext::Fields fields;
    matchers::DataKind kind = matchers::DataKind::Email;
    bool deleteAfter = false;
    // The messages' sending dates: since (inclusive), before (exclusive); null: open.
    QDate since;
    QDate before;
};

// Where a label stands.
struct LabelMark {
    std::optional<quint32> uidValidity;  // none until the label was opened
    // Every message of the label up to this UID, in SEARCH order, was
    // gone through (0: none).
    quint32 scannedTo = 0;
    int scanned = 0;    // messages scanned in the label
    bool done = false;  // the label was read to its end (and expunged, when deleting)
    // A deleting run's: UIDs it flagged \Deleted and has not seen expunged,
    // and UIDs of others' \Deleted messages whose flag it took away and has
    // not given back.
    std::vector<quint32> flagged;
    std::vector<quint32> unflagged;
};

// A value's figures (the name shown comes from the names, when they are read
// back) and the names written with it, by its index. Only the
// names whose counts changed since the value's last batch come (all of them
// in its first): laid over the names before, in order, they give them all.
struct JournalFigures {
    int index = 0;
    ValueFigures figures;
    std::vector<contacts::FigureBook::NameCount> names;
};
// Names as a batch gives them laid over those before: a count replaces the
// earlier one, a new name goes at the end.
void mergeNames(std::vector<contacts::FigureBook::NameCount> &names, std::vector<contacts::FigureBook::NameCount> changed);

// An unfinished run as the journal holds it.
struct ResumeState {
    std::vector<LabelMark> labels;  // one per label of the identity, in order
    QSet<QByteArray> seen;          // identities of the messages read whole
    // The rows found, in order, each with its figures as they last stood;
    // `names` holds each row's names as counted so far.
    std::vector<FoundItem> found;
    std::vector<std::vector<contacts::FigureBook::NameCount>> names;
};

// One batch of progress in one label, written as one transaction.
struct JournalBatch {
    int label = 0;             // index into the identity's labels
    quint32 scannedTo = 0;     // the label's position after the batch
    int scanned = 0;           // messages scanned in the label after the batch
    bool labelDone = false;    // read to its end, and expunged when deleting
    bool expunged = false;     // what the run had flagged in the label went: its flagged UIDs are cleared
    std::vector<QByteArray> seen;  // identities of the messages the batch read whole (X-GM-MSGID, EMAILID)
    std::vector<FoundItem> found;  // rows found in the batch, in order
    std::vector<quint32> flagged;  // messages the server confirmed flagged \Deleted
    std::vector<JournalFigures> figures;  // values whose figures changed, as they stand now
};

// How long a run holds its batches before writing them together: a batch
// of marks comes every few dozen milliseconds on a fast link, and a value
// found in many messages changes its figures in most of them.
constexpr qint64 kJournalHoldMs = 250;

class Journal {
public:
    enum class State {
        None,        // no journal (or it was set aside)
        Unfinished,  // an unfinished run of this identity: resumeState() holds it
        OtherRun,    // an unfinished run of another identity (begin() replaces it)
        Unusable,    // it cannot be read or written here (no folder, no access, no key for a deleting run): error()
    };
    // Why a file was set aside.
    enum class Fault { None, Damaged, Foreign, Newer };
    struct Opened {
        State state = State::None;
        Fault setAside = Fault::None;  // not None: the file was renamed to setAsidePath
        QString setAsidePath;
    };
    // How a label's opening went with the journal's mark: first opened,
    // opened before with the same UIDVALIDITY, or with another one (its
    // marks are reset); Failed: the journal could not be read or written.
    enum class LabelStart { Fresh, Continue, StartedOver, Failed };

    // The file's format; a file of another one is set aside (newer: as newer).
    static constexpr int kFormat = 4;
    static constexpr int kKeyBytes = 32;

    // "Sorvadel_journal.sqlite" in the user data folder; empty when there is
    // no user data folder.
    static QString defaultPath();
    // The key of deleting runs' journals from the credential store, made
    // and stored there the first time; empty when the store cannot be used.
    static QByteArray storedKey();
    // A new random key.
    static QByteArray newKey();

    // `key`: the MAC key (kKeyBytes), needed for a deleting run's journal.
    explicit Journal(const QString &path, const QByteArray &key = QByteArray());
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Looks at the file for an unfinished run of `id`. With `readRows`
    // false only whether there is one (the file checked as thoroughly, its
    // rows, identities and MACs not read: what a question before a run needs).
    Opened open(const RunIdentity &id, bool readRows = true);
    // After open() gave Unfinished: the run as it stands.
    const ResumeState &resumeState() const { return m_resume; }

    // Starts the journal of a new run, replacing whatever was there.
    bool begin(const RunIdentity &id);
    // The label was opened with this UIDVALIDITY: a label opened before with
    // another one starts over (its marks and flagged UIDs are reset; what it
    // found stays).
    LabelStart labelOpened(int label, quint32 uidValidity);
    // A batch is written as one transaction, or with holdFor() held and
    // written with the batches that follow it, in one transaction, at most
    // every so many milliseconds; a batch that ends a label (labelDone,
    // expunged) is written at once with what is held. False when the batch
    // cannot be taken (no such label, flagged UIDs of a label never opened)
    // or a write failed.
    bool record(JournalBatch batch);
    // Held batches are written at most every `ms` milliseconds (0, the
    // default: each at once). A crash loses at most what was held, and the
    // journal still holds a state the run passed through: a continued run
    // reads the messages since again and finds the same values in the same
    // order. What is held is written before any other change, by flush(),
    // and when the Journal goes.
    void holdFor(qint64 ms) { m_holdMs = ms; }
    bool flush();
    // Before others' \Deleted flags are taken away for an EXPUNGE; after
    // they were given back (all of the label's).
    bool noteUnflagged(int label, const std::vector<quint32> &uids);
    bool clearUnflagged(int label);
    // The run completed, or the user starts over: the journal goes.
    bool remove();

    bool isOpen() const { return m_db != nullptr; }
    // What failed last (for diagnostics).
    QString error() const { return m_error; }

private:
    struct Statements;
    bool connect(const QString &file, bool create);
    void disconnect();
    Opened setAside(Fault fault);
    bool fail(const QString &what);
    bool failDb(const char *what);
    bool exec(const char *sql);
    bool prepareWriting();
    bool writeBatch(const JournalBatch &batch);
    QByteArray mac(const QByteArray &what) const;
    bool keyed() const { return m_deleting; }

    QString m_path;
    QByteArray m_key;
    sqlite3 *m_db = nullptr;
    std::unique_ptr<Statements> m_st;
    QByteArray m_nonce;      // the open journal's
    bool m_deleting = false; // the open journal is a deleting run's: its records carry MACs
    std::vector<std::optional<quint32>> m_validity;  // per label, as recorded
    qint64 m_holdMs = 0;
    QElapsedTimer m_sinceWrite;         // since held batches were last written
    std::vector<JournalBatch> m_held;
    quint32 m_flushes = 0;
    // Per value: the flush that last wrote its figures, and where that flush holds them.
    struct FlushedFigures {
        quint32 flush = 0;
        quint32 place = 0;
    };
    std::vector<FlushedFigures> m_figuresFlushed;
    QByteArray m_found, m_figures;          // a write's records, their room kept from one to the next
    ResumeState m_resume;
    QString m_error;
};

} // namespace extract
