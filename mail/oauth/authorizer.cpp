#include "mail/oauth/authorizer.h"

#include "utils/abandon.h"

#include <QDesktopServices>
#include <QThread>

namespace oauth {

struct Authorizer::Job {
    std::atomic<bool> cancel{false};
    quint64 generation = 0;
    std::optional<TokenSet> tokens;
    std::optional<Error> error;
};

namespace {
const QString kRedirectPath = QStringLiteral("/");
}

Authorizer::Authorizer(QObject *parent)
    : QObject(parent), m_openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    qRegisterMetaType<oauth::Outcome>();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const int minutes = (m_timeoutMs + 59999) / 60000;
        fail(make_error(ErrorKind::TimedOut, {QString::number(minutes)}));
    });
    connect(&m_listener, &LoopbackListener::answered, this, &Authorizer::onAnswered);
}

Authorizer::~Authorizer()
{
    abandon();
}

void Authorizer::abandon()
{
    m_busy = false;
    ++m_generation;
    m_timer.stop();
    m_listener.close();
    if (m_job) m_job->cancel = true;
    m_job.reset();
    // A request ends within a second of its cancel (curl's progress check);
    // one still running is not awaited: it owns what it uses.
    for (QThread *t : qAsConst(m_threads)) {
        t->disconnect(this);
        if (t->isRunning())
            abandon::thread(t);
        else
            delete t;
    }
    m_threads.clear();
}

void Authorizer::setOpenUrl(OpenUrl openUrl)
{
    m_openUrl = std::move(openUrl);
}

void Authorizer::setTimeoutMs(int ms)
{
    m_timeoutMs = ms;
}

void Authorizer::end(const Outcome &outcome)
{
    m_busy = false;
    ++m_generation;
    m_timer.stop();
    m_listener.close();
    if (m_job) m_job->cancel = true; // a request still running is no longer wanted
    m_job.reset();
    m_verifier.clear();
    Q_EMIT finished(outcome);
}

void Authorizer::fail(const Error &error)
{
    Outcome o;
    o.error = error;
    end(o);
}

void Authorizer::failLater(const Error &error)
{
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, error] {
        if (m_busy && generation == m_generation) fail(error);
    });
}

bool Authorizer::begin(const Provider &provider, const QString &account, bool refreshing)
{
    m_busy = true;
    m_refreshing = refreshing;
    m_provider = provider;
    m_account = account.trimmed();
    m_verifier.clear();
    m_redirectUri.clear();
    m_loadedRefreshToken.clear();
    // Nothing goes out without an account to sign in as and a client ID of
    // the program's own (a placeholder would only earn a browser error page).
    if (m_account.isEmpty()) {
        failLater(make_error(ErrorKind::NoAccount));
        return false;
    }
    if (is_placeholder_client_id(provider.clientId)) {
        failLater(make_error(ErrorKind::NotConfigured,
                             {provider.displayName, QString::fromStdString(client_id_config_key(provider))}));
        return false;
    }
    return true;
}

bool Authorizer::requestToken(const Provider &provider, const QString &account)
{
    if (m_busy) return false;
    if (!begin(provider, account, true)) return true;
    const std::optional<TokenSet> known = remembered_tokens(provider, m_account);
    if (known && lives_past(known->access, QDateTime::currentDateTimeUtc())) {
        const quint64 generation = m_generation;
        const AccessToken token = known->access;
        QTimer::singleShot(0, this, [this, generation, token] {
            if (!m_busy || generation != m_generation) return;
            Outcome o;
            o.ok = true;
            o.token = token;
            end(o);
        });
        return true;
    }
    QString refresh;
    if (known && !known->refreshToken.isEmpty()) {
        refresh = known->refreshToken;
    } else if (const std::optional<QString> stored = load_refresh_token(provider, m_account)) {
        refresh = *stored;
        m_loadedRefreshToken = refresh; // already in the store
    }
    if (refresh.isEmpty()) {
        failLater(make_error(ErrorKind::SignInRequired));
        return true;
    }
    runTokenRequest([provider, refresh, route = m_route](const std::atomic<bool> *cancel) {
        return refresh_tokens(provider, refresh, route, cancel);
    });
    return true;
}

bool Authorizer::signIn(const Provider &provider, const QString &account)
{
    if (m_busy) return false;
    if (!begin(provider, account, false)) return true;
    for (const QString &address : {provider.authorizeUrl, provider.tokenUrl}) {
        if (!is_https_address(address)) {
            failLater(make_error(ErrorKind::InsecureEndpoint, {address}));
            return true;
        }
    }
    m_verifier = make_code_verifier();
    const QString state = make_state();
    QString why;
    if (!m_listener.listen(kRedirectPath, state, &why)) {
        failLater(make_error(ErrorKind::ListenFailed, {why}));
        return true;
    }
    m_redirectUri = m_listener.redirectUri();

    AuthorizationRequest r;
    r.endpoint = provider.authorizeUrl;
    r.clientId = provider.clientId;
    r.redirectUri = m_redirectUri;
    r.scope = provider.scope;
    r.state = state;
    r.codeChallenge = code_challenge_s256(m_verifier);
    r.loginHint = m_account;
    r.extra = provider.extraAuthorizationParams;
    const QUrl url = authorization_url(r);

    m_timer.start(m_timeoutMs);
    const quint64 generation = m_generation;
    Q_EMIT waitingForBrowser();
    if (!m_busy || generation != m_generation) return true; // cancelled from the slot
    if (!m_openUrl(url) && m_busy && generation == m_generation)
        fail(make_error(ErrorKind::BrowserFailed));
    return true;
}

void Authorizer::cancel()
{
    if (m_busy) fail(make_error(ErrorKind::Cancelled));
}

void Authorizer::onAnswered(const RedirectOutcome &answer)
{
    if (!m_busy) return;
    m_timer.stop();
    switch (answer.kind) {
    case RedirectOutcome::StateMismatch:
        fail(make_error(ErrorKind::StateMismatch));
        return;
    case RedirectOutcome::Error:
        if (answer.error == QLatin1String("access_denied")) {
            fail(make_error(ErrorKind::Denied));
        } else {
            const QString why = answer.errorDescription.isEmpty()
                ? answer.error : answer.error + QStringLiteral(": ") + answer.errorDescription;
            fail(make_error(ErrorKind::AuthorizationFailed, {why.left(300)}));
        }
        return;
    case RedirectOutcome::NoCode:
    case RedirectOutcome::WrongPath:
    case RedirectOutcome::Malformed:
        fail(make_error(ErrorKind::AuthorizationFailed, {QStringLiteral("no authorization code")}));
        return;
    case RedirectOutcome::Code:
        break;
    }
    const Provider provider = m_provider;
    const QString code = answer.code;
    const QString redirectUri = m_redirectUri;
    const QString verifier = m_verifier;
    runTokenRequest([provider, code, redirectUri, verifier, route = m_route](const std::atomic<bool> *cancel) {
        return exchange_code(provider, code, redirectUri, verifier, route, cancel);
    });
}

void Authorizer::runTokenRequest(std::function<TokenSet(const std::atomic<bool> *)> request)
{
    auto job = std::make_shared<Job>();
    job->generation = m_generation;
    m_job = job;
    // The request blocks on the network: never on the window's thread. The
    // thread holds only its own copies and the job.
    QThread *thread = QThread::create([job, request = std::move(request)] {
        try {
            job->tokens = request(&job->cancel);
        } catch (const Failure &f) {
            job->error = f.error();
        } catch (const std::exception &e) {
            job->error = make_error(ErrorKind::Network, {QString::fromUtf8(e.what())});
        }
    });
    m_threads.append(thread);
    connect(thread, &QThread::finished, this, [this, thread, job] {
        m_threads.removeOne(thread);
        thread->deleteLater();
        onTokenRequestDone(job);
    });
    thread->start();
}

void Authorizer::onTokenRequestDone(const std::shared_ptr<Job> &job)
{
    if (!m_busy || job->generation != m_generation) return; // ended meanwhile
    if (job->error) {
        if (m_refreshing && job->error->kind == ErrorKind::SignInExpired)
            forget_sign_in(m_provider, m_account); // refused for good: ask for a new sign-in
        fail(*job->error);
        return;
    }
    const TokenSet tokens = *job->tokens;
    remember_tokens(m_provider, m_account, tokens);
    // A new or replaced refresh token goes to the store; when the store
    // cannot be used it still serves this run from memory.
    if (!tokens.refreshToken.isEmpty() && tokens.refreshToken != m_loadedRefreshToken)
        store_refresh_token(m_provider, m_account, tokens.refreshToken);
    Outcome o;
    o.ok = true;
    o.token = tokens.access;
    end(o);
}

} // namespace oauth
