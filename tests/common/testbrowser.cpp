#include "common/testbrowser.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

void TestBrowser::open(const QUrl &url)
{
    opened.append(url);
    if (stayAway) return;
    QUrl target = url;
    QUrlQuery q(target);
    if (!behaviour.isEmpty()) q.addQueryItem(QStringLiteral("sorvadel_test"), behaviour);
    if (expires) q.addQueryItem(QStringLiteral("sorvadel_test_expires"), QString::number(expires));
    target.setQuery(q);
    QNetworkRequest req(target);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *consent = m_nam.get(req);
    connect(consent, &QNetworkReply::finished, this, [this, consent] {
        consent->deleteLater();
        const QUrl location = consent->header(QNetworkRequest::LocationHeader).toUrl();
        if (location.isEmpty()) {
            pageStatus = -consent->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            return;
        }
        QNetworkRequest back(location);
        back.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *answer = m_nam.get(back);
        connect(answer, &QNetworkReply::finished, this, [this, answer] {
            answer->deleteLater();
            page = answer->readAll();
            pageStatus = answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (pageStatus == 0) pageStatus = -1; // no answer at all
        });
    });
}
