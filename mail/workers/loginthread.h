#pragma once
#include "mail/imap/endpoint.h"
#include "mail/workers/signaltypes.h"

#include <QThread>

#include <atomic>

// Logs in, lists every folder with its message count and reports the label
// names, counts and which can be opened.
class LoginThread : public QThread {
    Q_OBJECT
public:
    explicit LoginThread(QObject *parent = nullptr) : QThread(parent) {}

    imap::Endpoint endpoint;  // server, account, credential (app password or sign-in token), proxy
    // Set from another thread: the login gives up soon after, closing its
    // connection, and reports a failure of kind Cancelled. Cleared by the
    // owner before each start.
    std::atomic<bool> cancel{false};

Q_SIGNALS:
    void finisedsign(const LoginResult &result);

protected:
    void run() override;
};
