#include "mail/siteinfocheckthread.h"

#include "mail/weblinks.h"

SiteInfoCheckThread::SiteInfoCheckThread(QObject *parent)
    : SiteInfoCheckThread(url_helpcategoryfeed, url_versioncheck, parent)
{
}

SiteInfoCheckThread::SiteInfoCheckThread(const QString &feedUrl, const QString &versionUrl, QObject *parent)
    : QThread(parent), m_feedUrl(feedUrl), m_versionUrl(versionUrl)
{
}

void SiteInfoCheckThread::run()
{
    Q_EMIT failsign(QStringLiteral("not built yet"));
    Q_EMIT finisedsign();
}
