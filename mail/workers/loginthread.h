#pragma once
#include "mail/imap/endpoint.h"
#include "mail/workers/signaltypes.h"

#include <QThread>

// Logs in, lists every folder and reports the label names.
class LoginThread : public QThread {
    Q_OBJECT
public:
    explicit LoginThread(QObject *parent = nullptr) : QThread(parent) {}

    imap::Endpoint endpoint;  // server, account, credential (app password or sign-in token), proxy

Q_SIGNALS:
    void finisedsign(const LoginResult &result);

protected:
    void run() override;
};
