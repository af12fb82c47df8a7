#pragma once
#include "mail/extract/driver.h"
#include "mail/imap/signin.h"
#include "mail/workers/records.h"

#include <QThread>
#include <atomic>

// Scans every message of the given labels and reports the values it finds:
// the extraction driver (mail/extract/driver.h) run on its own thread, its
// reports turned into signals.
class ExtractThread : public QThread {
    Q_OBJECT
public:
    explicit ExtractThread(QObject *parent = nullptr) : QThread(parent) {}

    QString account;
    imap::Credential credential;  // the app password, or the access token of a browser sign-in
    QString server;
    QStringList labels;          // names as SELECT sends them
    matchers::DataKind kind = matchers::DataKind::Email;
    searchtext::Fields fields;   // which fields are searched
    bool delafterextract = false;
    int window = extract::kDefaultWindow;  // messages asked for ahead of the scan
    int group = extract::kDefaultGroup;    // messages asked for with one FETCH

    std::atomic<bool> needstop{false};

Q_SIGNALS:
    void finisedsign(const FinishResult &result);
    void updateitemsign(const FoundItem &item);
    void processitemsign(const ProgressInfo &info);

protected:
    void run() override;
};
