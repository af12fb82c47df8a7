#pragma once
// One person's work with one mailbox, without widgets: the sign-in (an app
// password or a browser sign-in's token), the login that lists the labels,
// the extraction runs, their states and how each ended. The window binds its
// widgets to a Session; the command line drives the same object.
//
//   LoggedOut --logIn--> LoggingIn --loginFinished ok--> LoggedIn
//       ^                    |  not ok                      |  extract
//       +--------------------+ <------ logOut ------------- +
//                                                           v
//       LoggedIn <--runFinished-- Stopping <--stop-- Extracting
//                <--runFinished---------------------------+
//
// A run may also start from LoggedOut (the command line lists no labels);
// it returns to the state it started from. Every login and every run gets
// its own Endpoint, built from the settings at that moment: the proxy they
// name and the time-out (a first connection waits longer than later ones).
//
// The workers report through the handlers below (loginFinished,
// runFinished, progressReported, itemFound, figuresReported): connectWorkers() wires them, or
// the owner calls them from slots of its own. Each outcome is a typed
// signal; text/ words it.
#include "mail/extract/matchers.h"
#include "mail/extract/searchtext.h"
#include "mail/imap/endpoint.h"
#include "mail/oauth/authorizer.h"
#include "mail/oauth/oauthproviders.h"
#include "mail/workers/signaltypes.h"
#include "session/sessiontypes.h"

#include <QDate>
#include <QObject>
#include <QStringList>

#include <optional>

class ExtractThread;
class LoginThread;
class SettingsStore;

// Who logs in, where and how.
struct Account {
    QString host;         // the IMAP server's host
    QString name;         // the account name as typed
    SignInWay way = SignInWay::AppPassword;
    QString appPassword;  // for SignInWay::AppPassword
    quint16 port = imap::kImapsPort;  // the server's port (IMAP over TLS)
};

// What a run reads and looks for.
struct RunRequest {
    QStringList labels;   // names as SELECT sends them, in the order to read them
    QStringList shown;    // the same as the user reads them (printed when the run starts)
    matchers::DataKind kind = matchers::DataKind::Email;
    searchtext::Fields fields;
    // Only the messages sent in this span, as their Date headers say (the
    // server chooses them): since inclusive, before exclusive; a null date
    // leaves that end open.
    QDate since;
    QDate before;
    // This run keeps every message on the server, also where the settings
    // delete them after extracting.
    bool keepMail = false;
    // Continue the unfinished run of the same account, server, labels,
    // fields, kind and span (extract::Settings::resume).
    bool resume = false;

    // Something to read: a label and a field.
    bool complete() const { return !labels.isEmpty() && fields.any(); }
    // A span that holds at least one day (or has an open end).
    bool spanHoldsADay() const { return since.isNull() || before.isNull() || since < before; }
};

// What the run journal holds for an Extract with some account and choices.
struct UnfinishedRun {
    bool found = false;    // an unfinished run of the same choices: continue it or start over
    QString setAsidePath;  // the journal could not be trusted and was set aside there (say so once)
};

// Why a login or a run did not start; nothing changed then.
enum class NotStarted {
    No,                   // it started
    Busy,                 // another login or run goes on
    NoAccountOrPassword,  // an app-password login without account or password
    NoLabel,
    NoField,
    EmptySpan,            // the span ends before it starts: no message could be in it
    NoSignIn,             // browser sign-in where the server's provider offers none
    ProxySettings,        // the proxy settings cannot be used: `failure` says which
};

struct StartResult {
    NotStarted reason = NotStarted::No;
    std::optional<imap::Failure> failure;
    bool started() const { return reason == NotStarted::No; }
};

// How a login ended.
struct LoginOutcome {
    LoginResult result;
    Account account;      // as the login used it (without the password)
};

// How a run ended.
struct RunOutcome {
    FinishResult result;
    Account account;      // as the run used it (without the password)
};

class Session : public QObject {
    Q_OBJECT
public:
    explicit Session(SettingsStore &settings, QObject *parent = nullptr);
    ~Session() override;

    SessionState state() const { return m_state; }
    SignInStep signInStep() const { return m_signInStep; }
    // The account whose labels were listed last (or are being listed).
    const Account &loginAccount() const { return m_loginAccount; }

    LoginThread *loginThread() const { return m_login; }
    ExtractThread *extractThread() const { return m_run; }
    oauth::Authorizer *authorizer() const { return m_authorizer; }

    // Wires the workers' signals to the handlers below (queued).
    void connectWorkers();

    // The provider that offers browser sign-in for this host, with the
    // application (client) ID the settings give; none for other servers.
    std::optional<oauth::Provider> signInProvider(const QString &host) const;

    StartResult logIn(const Account &account);
    // Back to LoggedOut from LoggedIn; nothing is sent (a browser sign-in
    // stays stored).
    void logOut();
    // Sets the run's inputs (also when it then does not start: the checks
    // come after), then starts it from LoggedIn or LoggedOut.
    StartResult extract(const Account &account, const RunRequest &request);
    // Before an Extract: whether an unfinished run of the same account,
    // server, labels, fields, kind and span can be continued (RunRequest::resume).
    UnfinishedRun unfinishedRun(const Account &account, const RunRequest &request) const;
    // Start over: the unfinished run's journal goes.
    bool forgetUnfinishedRun() const;
    // A run asks its worker to stop before its next message; a run still
    // waiting for its token ends at once.
    void stop();
    // Ends the wait for the browser (or a token) of a login or a run.
    void cancelSignIn();
    // Gives up a login under way: its browser sign-in as cancelSignIn()
    // does, or its connection, which the worker closes within moments.
    // Back to LoggedOut at once; the abandoned login's report is dropped and
    // no loginEnded comes for it.
    void cancelLogin();
    // At exit: every worker asked to stop, none awaited; their reports are
    // dropped. The session is unusable afterwards.
    void abandon();

    // The time-out of every connection opened from now on, in place of the
    // usual ones (tests that meet a stalled peer); none: the usual ones.
    void setTimeoutOverride(std::optional<int> ms) { m_timeoutOverride = ms; }
    int connectionTimeoutMs() const;

    // Every connection opened from now on goes through this proxy (none:
    // directly) instead of the one the settings name, with its user and
    // password when it has them (the command line's --proxy);
    // clearProxyOverride() goes back to the settings.
    void setProxyOverride(const std::optional<netstate::Proxy> &proxy) { m_proxyOverride = proxy; }
    void clearProxyOverride() { m_proxyOverride.reset(); }

public Q_SLOTS:
    // The workers' reports.
    void loginFinished(const LoginResult &result);
    void runFinished(const FinishResult &result);
    void progressReported(const ProgressInfo &info);
    void itemFound(const FoundItem &item);
    void figuresReported(const FiguresUpdates &changed);

Q_SIGNALS:
    void stateChanged(SessionState state);
    void signInStepChanged(SignInStep step);
    // Emitted after the state changed (LoggedIn, or LoggedOut when not ok).
    void loginEnded(const LoginOutcome &outcome);
    // A browser sign-in ended without a token (Cancelled when the user
    // cancelled); the login or run it was for did not start.
    void signInFailed(const oauth::Error &error, bool forRun);
    void progress(const ProgressInfo &info);
    void found(const FoundItem &item);
    // Figures of values found before, as they changed, by the values'
    // indexes in the order found (RowFeed::addFigures takes them).
    void figuresChanged(const FiguresUpdates &changed);
    // Emitted after the state went back (to LoggedIn, or LoggedOut).
    void runEnded(const RunOutcome &outcome);

private:
    struct SignInAttempt {
        oauth::Provider provider;
        QString account;
        bool forRun = false;       // a token for a run, else for the login
        bool refreshed = false;    // a refused token was followed by a fresh request
        bool fromBrowser = false;  // the token came from a sign-in in the browser
    };

    void setState(SessionState state);
    void setSignInStep(SignInStep step);
    // The endpoint of this account at this moment; throws imap::ImapError
    // for proxy settings that cannot be used.
    imap::Endpoint endpointFor(const Account &account) const;
    netstate::Route route(const std::optional<netstate::Proxy> &proxy) const;
    StartResult beginWith(const Account &account, bool forRun);
    void beginSignIn(const oauth::Provider &provider, const QString &account, bool forRun);
    void signInFinished(const oauth::Outcome &outcome);
    bool retryRefusedToken(const std::optional<imap::Failure> &failure);
    void startLogin(const imap::Credential &credential);
    void startRun(const imap::Credential &credential);
    bool dropAttempt();

    SettingsStore &m_settings;
    LoginThread *m_login = nullptr;
    ExtractThread *m_run = nullptr;
    oauth::Authorizer *m_authorizer = nullptr;
    SessionState m_state = SessionState::LoggedOut;
    SessionState m_stateBeforeRun = SessionState::LoggedIn;
    SignInStep m_signInStep = SignInStep::None;
    Account m_loginAccount;  // without the password
    Account m_runAccount;    // without the password
    std::optional<SignInAttempt> m_attempt;
    bool m_connectedOnce = false;  // a login reached the server: later connections wait less
    std::optional<int> m_timeoutOverride;
    std::optional<std::optional<netstate::Proxy>> m_proxyOverride;
    bool m_abandoned = false;
    int m_loginReportsToDrop = 0;  // reports of cancelled logins still to come
};

Q_DECLARE_METATYPE(SessionState)
Q_DECLARE_METATYPE(SignInStep)
Q_DECLARE_METATYPE(LoginOutcome)
Q_DECLARE_METATYPE(RunOutcome)
