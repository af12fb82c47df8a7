#pragma once
// The journal of an extraction run: what a run that ends early (a provider's
// cap, a lost connection, Stop, the program closed) needs to be continued
// later with the same values found in the same order as one uninterrupted
// run. One SQLite file (Qt SQL) in the user data folder, readable by its
// owner only, holding the run's identity (account, server, labels in order,
// fields, kind; never a password or token), per label its UIDVALIDITY and
// how far it was scanned, the identities of the messages scanned (so that a
// continued run reads no message twice) and the rows found, in order.
//
// A new journal is written under another name and renamed into place once
// whole, and every later record is one transaction, so a crash leaves either
// the last complete record or no journal. A file that is damaged, written by
// something else, or of a newer format is never trusted: it is set aside
// (renamed) and the caller is told, and nothing here throws.
//
// A Journal and its database connection belong to the thread that made it.
#include "mail/extract/matchers.h"
#include "mail/extract/runreport.h"
#include "mail/extract/searchtext.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace extract {

// What makes two runs the same run.
struct RunIdentity {
    QString account;
    QString host;
    int port = 993;
    QStringList labels;  // in order, as SELECT sends them
    searchtext::Fields fields;
    matchers::DataKind kind = matchers::DataKind::Email;

};

// Where a label stands.
struct LabelMark {
    std::optional<quint32> uidValidity;  // none until the label was opened
    // Every message of the label up to this UID, in SEARCH order, was
    // scanned (0: none).
    quint32 scannedTo = 0;
    int scanned = 0;    // messages scanned in the label
    bool done = false;  // the label was read to its end
};

// An unfinished run as the journal holds it.
struct ResumeState {
    std::vector<LabelMark> labels;  // one per label of the identity, in order
    QSet<QByteArray> seen;          // identities of the messages scanned
    std::vector<FoundItem> found;   // the rows found, in order
};

// One batch of progress in one label, written as one transaction.
struct JournalBatch {
    int label = 0;             // index into the identity's labels
    quint32 scannedTo = 0;     // the label's position after the batch
    int scanned = 0;           // messages scanned in the label after the batch
    bool labelDone = false;
    std::vector<QByteArray> seen;  // identities of the messages the batch scanned (X-GM-MSGID, EMAILID)
    std::vector<FoundItem> found;  // rows found in the batch, in order
};

class Journal {
public:
    enum class State {
        None,        // no journal (or it was set aside)
        Unfinished,  // an unfinished run of this identity: resumeState() holds it
        OtherRun,    // an unfinished run of another identity (begin() replaces it)
        Unusable,    // it cannot be read or written here (no driver, no folder, no access): error()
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

    // The file's format; a file of a higher one is set aside as newer.
    static constexpr int kFormat = 1;

    // "Sorvadel_journal.sqlite" in the user data folder; empty when there is
    // no user data folder.
    static QString defaultPath();

    explicit Journal(const QString &path);
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Looks at the file for an unfinished run of `id`. With `readRows`
    // false only whether there is one (the file checked as thoroughly, its
    // rows and identities not read: what a question before a run needs).
    Opened open(const RunIdentity &id, bool readRows = true);
    // After open() gave Unfinished: the run as it stands.
    const ResumeState &resumeState() const { return m_resume; }

    // Starts the journal of a new run, replacing whatever was there.
    bool begin(const RunIdentity &id);
    // The label was opened with this UIDVALIDITY: a label opened before with
    // another one starts over (its marks are reset; what it found stays).
    LabelStart labelOpened(int label, quint32 uidValidity);
    bool record(const JournalBatch &batch);
    // The run completed, or the user starts over: the journal goes.
    bool remove();

    bool isOpen() const { return !m_connection.isEmpty(); }
    // What failed last (for diagnostics).
    QString error() const { return m_error; }

private:
    bool connect(const QString &file);
    void disconnect();
    Opened setAside(Fault fault);
    bool fail(const QString &what);

    QString m_path;
    QString m_connection;  // the QSqlDatabase connection's name while open
    ResumeState m_resume;
    QString m_error;
};

} // namespace extract
