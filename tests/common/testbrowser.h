#pragma once
// A stand-in for the user's web browser in sign-in tests, installed as the
// https URL handler (QDesktopServices::setUrlHandler(..., "open")).
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

// The user's browser: opens the authorization address, does on the
// provider's page what the test says the user does, follows the redirect to
// the program's listener and keeps the page that came back.
class TestBrowser : public QObject {
    Q_OBJECT
public:
    QString behaviour;  // the test server's sorvadel_test: deny, badstate, nostate, badpath
    int expires = 0;    // access-token lifetime the server grants, 0: its default
    bool stayAway = false; // the user never finishes in the browser
    QList<QUrl> opened;
    int pageStatus = 0;
    QByteArray page;

    void reset()
    {
        behaviour.clear();
        expires = 0;
        stayAway = false;
        opened.clear();
        pageStatus = 0;
        page.clear();
    }

public Q_SLOTS:
    void open(const QUrl &url);

private:
    QNetworkAccessManager m_nam;
};
