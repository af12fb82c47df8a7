#pragma once
#include "mail/workers/signaltypes.h"
#include "utils/netstate.h"

#include <QThread>

#include <atomic>

// Fetches the maker's documents feed and version file once.
class SiteInfoCheckThread : public QThread {
    Q_OBJECT
public:
    explicit SiteInfoCheckThread(QObject *parent = nullptr);
    SiteInfoCheckThread(const QString &feedUrl, const QString &versionUrl, QObject *parent = nullptr);

    netstate::Route route;          // the proxy and time-out of both requests
    std::atomic<bool> cancel{false};  // ends a request within about a second

Q_SIGNALS:
    void successsign(const SiteInfo &info);
    void failsign(const QString &reason);
    void finisedsign();

protected:
    void run() override;

private:
    QString m_feedUrl;
    QString m_versionUrl;
};
