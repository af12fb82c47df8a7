#include "mail/workers/siteinfocheckthread.h"

#include "mail/web/feedparser.h"
#include "mail/web/siteinfo.h"
#include "mail/web/weblinks.h"
#include "utils/diag.h"
#include "utils/globals.h"
#include "utils/url2json.h"

#include <exception>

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
    // Nothing is retried and a failure stays silent for the user.
    try {
        const QVector<DocLink> docs = parse_feed(url2string(m_feedUrl, route, &cancel));
        const QString fetched = url2string(m_versionUrl, route, &cancel);
        SiteInfo info;
        info.need_upgrade = version_needs_upgrade(fetched, version);
        info.serverversion = fetched;
        info.doclist = docs;
        Q_EMIT successsign(info);
    } catch (const std::exception &e) {
        diag::error("site info check", e);
        Q_EMIT failsign(QString::fromUtf8(e.what()));
    } catch (...) {
        const QString why = QStringLiteral("unknown failure");
        diag::error("site info check", why);
        Q_EMIT failsign(why);
    }
    Q_EMIT finisedsign();
}
