#pragma once
#include "mail/extract/driver.h"
#include "mail/workers/signaltypes.h"

#include <QThread>
#include <atomic>

// Scans every message of the given labels and reports the values it finds:
// the extraction driver (mail/extract/driver.h) run on its own thread, its
// reports turned into signals.
class ExtractThread : public QThread {
    Q_OBJECT
public:
    explicit ExtractThread(QObject *parent = nullptr) : QThread(parent) {}

    imap::Endpoint endpoint;     // server, account, credential (app password or sign-in token), proxy
    QStringList labels;          // names as SELECT sends them
    matchers::DataKind kind = matchers::DataKind::Email;
    searchtext::Fields fields;   // which fields are searched
    bool delafterextract = false;
    QByteArray journalKey;       // a deleting run's journal key (extract::Settings::journalKey)
    QDate since;                 // the span of sending dates (extract::Settings)
    QDate before;
    bool resume = false;         // continue the unfinished run of the same choices (extract::Settings::resume)
    bool resumeOnly = false;     // and end at once when there is none (extract::Settings::resumeOnly)
    int window = extract::kDefaultWindow;  // messages asked for ahead of the scan
    int group = extract::kDefaultGroup;    // messages asked for with one FETCH
    bool leanReading = true;               // off: every message whole (configuration key lean_reading)
    extract::Settings::Compression compression = extract::Settings::Compression::Remote;

    std::atomic<bool> needstop{false};

    // Starts a run afresh: a stop asked of an earlier run is forgotten here,
    // on the starting thread, so that a Stop given before the worker's first
    // step still stops this run.
    void launch()
    {
        needstop = false;
        start();
    }

Q_SIGNALS:
    void finisedsign(const FinishResult &result);
    void updateitemsign(const FoundItem &item);
    // Figures of values reported before, as they changed (extract::Sink::figures).
    void figuressign(const FiguresUpdates &changed);
    void processitemsign(const ProgressInfo &info);

protected:
    void run() override;
};
