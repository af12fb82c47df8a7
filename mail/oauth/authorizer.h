#pragma once
// What the window asks of browser sign-in, on the application thread. One
// operation at a time, each ending in exactly one `finished`:
//
//   requestToken(provider, account)
//       A fresh access token (one that lives a few more minutes): the one in
//       memory, or one refreshed with the refresh token kept in memory or in
//       the credential store. With none stored it ends in SignInRequired; a
//       refresh token the provider refuses (invalid_grant) is forgotten and
//       it ends in SignInExpired. The login and every extraction run call it.
//
//   signIn(provider, account)
//       The installed-application flow of RFC 8252: a placeholder client ID
//       ends at once in NotConfigured (no browser opens); otherwise the
//       loopback listener starts, the authorization address (https only,
//       with PKCE S256, a random state and the account as login hint) is
//       handed to the "open URL" function, and after the browser's answer
//       the code is exchanged at the token endpoint. The refresh token goes
//       to the credential store, the access token stays in memory.
//       `waitingForBrowser` tells the window to show that it waits (with a
//       way to cancel); after the time-out it ends in TimedOut.
//
//   cancel()
//       Ends the running operation at once with Cancelled.
//
// The token requests run on a thread of their own (the window never
// freezes) and go the route set last (the proxy the mail connection uses).
#include "mail/oauth/loopbacklistener.h"
#include "mail/oauth/oauthtokens.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace oauth {

struct Outcome {
    bool ok = false;
    AccessToken token;  // when ok
    Error error;        // otherwise
};

class Authorizer : public QObject {
    Q_OBJECT
public:
    using OpenUrl = std::function<bool(const QUrl &)>;

    // How long sign-in waits for the browser.
    static constexpr int kSignInTimeoutMs = 5 * 60 * 1000;

    explicit Authorizer(QObject *parent = nullptr);
    ~Authorizer() override;

    // The browser: QDesktopServices::openUrl unless replaced (tests).
    void setOpenUrl(OpenUrl openUrl);
    void setTimeoutMs(int ms);
    void setRoute(const netstate::Route &route) { m_route = route; }
    // The pages the browser gets after the sign-in (English unless set).
    void setLoopbackPages(const LoopbackPages &pages) { m_listener.setPages(pages); }

    // false (and nothing starts) while another operation runs.
    bool requestToken(const Provider &provider, const QString &account);
    bool signIn(const Provider &provider, const QString &account);
    void cancel();
    bool busy() const { return m_busy; }
    // At exit: the running operation ends without a report, and token
    // requests still on the network are left to end on their own (never
    // awaited). The object is unusable afterwards.
    void abandon();

Q_SIGNALS:
    void waitingForBrowser();
    void finished(const oauth::Outcome &outcome);

private:
    struct Job;
    // Starts an operation; false when it already ended (no account, no
    // client ID), its `finished` then follows from the event loop.
    bool begin(const Provider &provider, const QString &account, bool refreshing);
    void end(const Outcome &outcome);
    void fail(const Error &error);
    void failLater(const Error &error);
    void onAnswered(const RedirectOutcome &answer);
    void runTokenRequest(std::function<TokenSet(const std::atomic<bool> *)> request);
    void onTokenRequestDone(const std::shared_ptr<Job> &job);

    OpenUrl m_openUrl;
    netstate::Route m_route;
    int m_timeoutMs = kSignInTimeoutMs;
    bool m_busy = false;
    bool m_refreshing = false;
    quint64 m_generation = 0;  // results of an ended operation are dropped
    Provider m_provider;
    QString m_account;
    QString m_verifier;
    QString m_redirectUri;
    QString m_loadedRefreshToken;  // as read from the credential store
    LoopbackListener m_listener;
    QTimer m_timer;
    QList<QThread *> m_threads;    // token requests still running, ended ones too
    std::shared_ptr<Job> m_job;    // the running operation's request
};

} // namespace oauth

Q_DECLARE_METATYPE(oauth::Outcome)
