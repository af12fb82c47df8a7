#pragma once
#include "mail/imap/signin.h"
#include "mail/workers/records.h"

#include <QThread>

// Logs in, lists every folder and reports the label names.
class LoginThread : public QThread {
    Q_OBJECT
public:
    explicit LoginThread(QObject *parent = nullptr) : QThread(parent) {}

    QString account;
    imap::Credential credential;  // the app password, or the access token of a browser sign-in
    QString server;

Q_SIGNALS:
    void finisedsign(const LoginResult &result);

protected:
    void run() override;
};
