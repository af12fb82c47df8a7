#pragma once
#include "mail/workers/records.h"

#include <QThread>
#include <atomic>

// Scans every message of the given labels and reports the values it finds.
class ExtractThread : public QThread {
    Q_OBJECT
public:
    explicit ExtractThread(QObject *parent = nullptr) : QThread(parent) {}

    QString account;
    QString apppass;
    QString server;
    QStringList labels;         // names as SELECT sends them
    QString regex;              // pattern text of the chosen data kind
    bool use_subject = false;
    bool use_from = false;
    bool use_to = false;
    bool use_body = false;
    bool use_cc = false;
    bool use_bcc = false;
    bool delafterextract = false;

    std::atomic<bool> needstop{false};

Q_SIGNALS:
    void finisedsign(const FinishResult &result);
    void updateitemsign(const FoundItem &item);
    void processitemsign(const ProgressInfo &info);

protected:
    void run() override;
};
