#include "session/session.h"

#include "mail/extract/driver.h"
#include "mail/extract/journal.h"
#include "mail/workers/extractthread.h"
#include "mail/workers/loginthread.h"
#include "session/connection.h"
#include "utils/abandon.h"
#include "utils/diag.h"
#include "utils/settingsstore.h"

#include <QThread>

Session::Session(SettingsStore &settings, QObject *parent) : QObject(parent), m_settings(settings)
{
    registerRecordTypes();
    qRegisterMetaType<SessionState>();
    qRegisterMetaType<SignInStep>();
    qRegisterMetaType<LoginOutcome>();
    qRegisterMetaType<RunOutcome>();
    m_login = new LoginThread(this);
    m_run = new ExtractThread(this);
    m_authorizer = new oauth::Authorizer(this);
    connect(m_authorizer, &oauth::Authorizer::waitingForBrowser, this, [this] { setSignInStep(SignInStep::Browser); });
    connect(m_authorizer, &oauth::Authorizer::finished, this, &Session::signInFinished);
}

Session::~Session()
{
    abandon();
}

void Session::connectWorkers()
{
    connect(m_login, &LoginThread::finisedsign, this, &Session::loginFinished, Qt::QueuedConnection);
    connect(m_run, &ExtractThread::finisedsign, this, &Session::runFinished, Qt::QueuedConnection);
    connect(m_run, &ExtractThread::processitemsign, this, &Session::progressReported, Qt::QueuedConnection);
    connect(m_run, &ExtractThread::updateitemsign, this, &Session::itemFound, Qt::QueuedConnection);
    connect(m_run, &ExtractThread::figuressign, this, &Session::figuresReported, Qt::QueuedConnection);
}

void Session::abandon()
{
    if (m_abandoned) return;
    m_abandoned = true;
    // A worker waiting on the network would hold the exit for its whole
    // time-out: each is asked to stop and left to end on its own.
    m_run->needstop = true;
    m_authorizer->disconnect(this);
    m_authorizer->abandon();
    for (QThread *t : {static_cast<QThread *>(m_login), static_cast<QThread *>(m_run)}) {
        t->disconnect();
        if (t->isRunning()) abandon::thread(t);
    }
}

void Session::setState(SessionState state)
{
    if (state == m_state) return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void Session::setSignInStep(SignInStep step)
{
    if (step == m_signInStep) return;
    m_signInStep = step;
    Q_EMIT signInStepChanged(step);
}

int Session::connectionTimeoutMs() const
{
    if (m_timeoutOverride) return *m_timeoutOverride;
    // A first connection may meet a slow start of the network; once a login
    // reached the server, a silence of ten seconds means it is gone.
    return m_connectedOnce ? netstate::kInstalledTimeoutMs : netstate::kInitialTimeoutMs;
}

netstate::Route Session::route(const std::optional<netstate::Proxy> &proxy) const
{
    return netstate::Route{proxy, connectionTimeoutMs()};
}

namespace {
// The server and account alone: what a run is known by.
imap::Endpoint serverOf(const Account &account)
{
    imap::Endpoint e;
    e.host = account.host;
    e.port = account.port;
    e.account = account.name;
    return e;
}
} // namespace

imap::Endpoint Session::endpointFor(const Account &account) const
{
    imap::Endpoint e = serverOf(account);
    e.proxy = m_proxyOverride ? *m_proxyOverride : configured_proxy(m_settings);
    e.timeoutMs = connectionTimeoutMs();
    return e;
}

std::optional<oauth::Provider> Session::signInProvider(const QString &host) const
{
    const std::optional<oauth::Provider> p = oauth::provider_for_server(host);
    if (!p) return std::nullopt;
    return oauth::with_configured_client(*p, m_settings);
}

// The checks both starts share; on success the endpoint's credential is
// still to come (an app password now, or a token after the sign-in).
StartResult Session::beginWith(const Account &account, bool forRun)
{
    imap::Endpoint endpoint;
    try {
        endpoint = endpointFor(account);
    } catch (const imap::ImapError &e) {
        diag::error(forRun ? "extract" : "login", e);
        return {NotStarted::ProxySettings, e.failure()};
    }
    (forRun ? m_run->endpoint : m_login->endpoint) = endpoint;
    if (account.way == SignInWay::Browser && !signInProvider(account.host)) return {NotStarted::NoSignIn, std::nullopt};
    return {};
}

StartResult Session::logIn(const Account &account)
{
    if (m_state != SessionState::LoggedOut) return {NotStarted::Busy, std::nullopt};
    // Browser sign-in needs no password; the sign-in names a missing account.
    if (account.way == SignInWay::AppPassword && (account.name.isEmpty() || account.appPassword.isEmpty()))
        return {NotStarted::NoAccountOrPassword, std::nullopt};
    const StartResult r = beginWith(account, false);
    if (!r.started()) return r;
    m_loginAccount = account;
    m_loginAccount.appPassword.clear();
    if (account.way == SignInWay::Browser) {
        setState(SessionState::LoggingIn);
        beginSignIn(*signInProvider(account.host), account.name, false);
    } else {
        startLogin(imap::Credential::appPassword(account.appPassword));
    }
    return r;
}

void Session::logOut()
{
    if (m_state == SessionState::LoggedIn) setState(SessionState::LoggedOut);
}

StartResult Session::extract(const Account &account, const RunRequest &request)
{
    if (m_state != SessionState::LoggedIn && m_state != SessionState::LoggedOut) return {NotStarted::Busy, std::nullopt};
    StartResult r = beginWith(account, true);
    if (!r.started()) return r;
    m_run->labels = request.labels;
    m_run->kind = request.kind;
    m_run->fields = request.fields;
    m_run->since = request.since;
    m_run->before = request.before;
    m_run->delafterextract = m_settings.deleteAfterExtract() && !request.keepMail;
    // A deleting run keeps its journal only with the key from the
    // credential store, which wants this thread.
    m_run->journalKey = m_run->delafterextract ? extract::Journal::storedKey() : QByteArray();
    m_run->leanReading = m_settings.leanReading();
    m_run->resume = request.resume;
    diag::out(QStringLiteral("labels=[%1]").arg(request.shown.join(QStringLiteral(", "))));
    if (!request.since.isNull() || !request.before.isNull())
        diag::out(QStringLiteral("sent since %1, before %2")
                      .arg(request.since.toString(Qt::ISODate), request.before.toString(Qt::ISODate)));
    if (request.labels.isEmpty()) return {NotStarted::NoLabel, std::nullopt};
    if (!request.fields.any()) return {NotStarted::NoField, std::nullopt};
    if (!request.spanHoldsADay()) return {NotStarted::EmptySpan, std::nullopt};
    m_runAccount = account;
    m_runAccount.appPassword.clear();
    m_stateBeforeRun = m_state;
    setState(SessionState::Extracting);
    // Every run with browser sign-in gets a fresh token first (Stop cancels
    // the wait for it).
    if (account.way == SignInWay::Browser)
        beginSignIn(*signInProvider(account.host), account.name, true);
    else
        startRun(imap::Credential::appPassword(account.appPassword));
    return r;
}

UnfinishedRun Session::unfinishedRun(const Account &account, const RunRequest &request) const
{
    extract::Settings s;
    s.endpoint = serverOf(account);
    s.labels = request.labels;
    s.fields = request.fields;
    s.kind = request.kind;
    s.since = request.since;
    s.before = request.before;
    s.deleteAfter = m_settings.deleteAfterExtract() && !request.keepMail;
    const extract::RunIdentity id = extract::run_identity(s);
    extract::Journal journal(extract::Journal::defaultPath());
    const extract::Journal::Opened o = journal.open(id, false);  // on the window's thread: no rows read
    UnfinishedRun u;
    u.found = o.state == extract::Journal::State::Unfinished;
    if (o.setAside != extract::Journal::Fault::None) u.setAsidePath = o.setAsidePath;
    return u;
}

bool Session::forgetUnfinishedRun() const
{
    return extract::Journal(extract::Journal::defaultPath()).remove();
}

void Session::stop()
{
    if (m_state != SessionState::Extracting) return;
    if (m_signInStep != SignInStep::None) {
        m_authorizer->cancel();  // no worker yet: the run ends at once
        return;
    }
    m_run->needstop = true;
    setState(SessionState::Stopping);
}

void Session::cancelSignIn()
{
    if (m_signInStep != SignInStep::None) m_authorizer->cancel();
}

void Session::cancelLogin()
{
    if (m_state != SessionState::LoggingIn) return;
    if (m_signInStep != SignInStep::None) {
        cancelSignIn();  // no worker yet
        return;
    }
    m_login->cancel = true;
    ++m_loginReportsToDrop;
    m_attempt.reset();
    setState(SessionState::LoggedOut);
}

void Session::startLogin(const imap::Credential &credential)
{
    // Started again at once after a refused token or a cancelled login: the
    // worker may still be on its way out of the login before (a cancelled
    // one ends within moments).
    m_login->wait(5000);
    m_login->cancel = false;
    m_login->endpoint.credential = credential;
    m_login->start();
    setState(SessionState::LoggingIn);
}

void Session::startRun(const imap::Credential &credential)
{
    m_run->wait(5000);  // see startLogin
    m_run->endpoint.credential = credential;
    m_run->start();
}

// A login or run whose token did not come ends before its worker started;
// true when it was a run.
bool Session::dropAttempt()
{
    const bool forRun = m_attempt && m_attempt->forRun;
    m_attempt.reset();
    setSignInStep(SignInStep::None);
    setState(forRun ? m_stateBeforeRun : SessionState::LoggedOut);
    return forRun;
}

void Session::loginFinished(const LoginResult &result)
{
    if (m_abandoned) return;
    if (m_loginReportsToDrop > 0) {  // one report per start, in order
        --m_loginReportsToDrop;
        return;
    }
    if (!result.ok && retryRefusedToken(result.failure)) return;
    m_login->endpoint.credential = imap::Credential();  // the token or password is not kept in the worker
    m_attempt.reset();
    if (result.ok) m_connectedOnce = true;
    setState(result.ok ? SessionState::LoggedIn : SessionState::LoggedOut);
    Q_EMIT loginEnded(LoginOutcome{result, m_loginAccount});
}

void Session::runFinished(const FinishResult &result)
{
    if (m_abandoned) return;
    if (!result.ok() && !result.loggedIn && retryRefusedToken(result.failure)) return;
    m_run->endpoint.credential = imap::Credential();
    m_attempt.reset();
    if (result.loggedIn) m_connectedOnce = true;
    if (m_state == SessionState::Extracting || m_state == SessionState::Stopping) setState(m_stateBeforeRun);
    Q_EMIT runEnded(RunOutcome{result, m_runAccount});
}

void Session::progressReported(const ProgressInfo &info)
{
    Q_EMIT progress(info);
}

void Session::itemFound(const FoundItem &item)
{
    Q_EMIT found(item);
}

void Session::figuresReported(const FiguresUpdates &changed)
{
    if (!m_abandoned) Q_EMIT figuresChanged(changed);
}

// ---- browser sign-in ---------------------------------------------------------

// A token for the login or the run: the one in memory or a refreshed one,
// else a sign-in in the browser. The worker starts when it has come.
void Session::beginSignIn(const oauth::Provider &provider, const QString &account, bool forRun)
{
    m_attempt = SignInAttempt{provider, account, forRun, false, false};
    setSignInStep(SignInStep::Requesting);
    // The token requests go the way the mail connection goes.
    m_authorizer->setRoute(route((forRun ? m_run->endpoint : m_login->endpoint).proxy));
    if (!m_authorizer->requestToken(provider, account)) {
        // Another request still runs (it cannot while a login or run waits
        // for one): nothing is started.
        dropAttempt();
    }
}

void Session::signInFinished(const oauth::Outcome &outcome)
{
    if (!m_attempt || m_signInStep == SignInStep::None) return;
    if (outcome.ok) {
        setSignInStep(SignInStep::None);
        const imap::Credential credential = imap::Credential::accessToken(outcome.token.token);
        if (m_attempt->forRun)
            startRun(credential);
        else
            startLogin(credential);
        return;
    }
    const oauth::ErrorKind kind = outcome.error.kind;
    if ((kind == oauth::ErrorKind::SignInRequired || kind == oauth::ErrorKind::SignInExpired) && !m_attempt->fromBrowser) {
        // No usable stored sign-in: the browser it is. The step becomes
        // Browser when the browser has been asked.
        m_attempt->fromBrowser = true;
        if (m_authorizer->signIn(m_attempt->provider, m_attempt->account)) return;
    }
    Q_EMIT signInFailed(outcome.error, dropAttempt());
}

// The mail server refused the token of this attempt. A token from memory
// may have been withdrawn before its time: one fresh token is fetched and
// the worker started again. A fresh one refused too means the stored
// sign-in does not open this mailbox (another account chosen in the
// browser, IMAP access off): it is forgotten, so that the next login asks
// the browser, and the refusal is reported.
bool Session::retryRefusedToken(const std::optional<imap::Failure> &failure)
{
    if (!m_attempt || !failure || failure->kind != imap::ErrorKind::SignInRefused) return false;
    if (m_attempt->refreshed || m_attempt->fromBrowser) {
        oauth::forget_sign_in(m_attempt->provider, m_attempt->account);
        return false;
    }
    diag::out(QStringLiteral("sign-in: the server refused the token, fetching a fresh one"));
    oauth::forget_remembered_tokens(m_attempt->provider, m_attempt->account);
    m_attempt->refreshed = true;
    setSignInStep(SignInStep::Requesting);
    if (m_authorizer->requestToken(m_attempt->provider, m_attempt->account)) return true;
    setSignInStep(SignInStep::None);
    return false;
}
