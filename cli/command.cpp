#include "cli/command.h"

#include "cli/clitext.h"
#include "cli/exitcodes.h"
#include "cli/helptext.h"
#include "cli/output.h"
#include "cli/progressline.h"
#include "cli/stopsignals.h"
#include "mail/imap/imaperror.h"
#include "mail/imap/serverchoice.h"
#include "mail/imap/utf7.h"
#include "session/accountmemory.h"
#include "session/connection.h"
#include "session/session.h"
#include "text/exporttext.h"
#include "text/failuretext.h"
#include "text/runtext.h"
#include "text/signintext.h"
#include "utils/confighelp.h"
#include "utils/settingsstore.h"

#include <QEventLoop>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace cli {

namespace {

void printErr(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// The first line of the password file ("-": standard input), without its
// line end; blanks are part of a password. Empty and the reason in `error`
// when it cannot be read or holds none.
QString readPasswordFile(const QString &path, QString *error)
{
    QFile f;
    const bool opened = path == QLatin1String("-") ? f.open(stdin, QIODevice::ReadOnly) : (f.setFileName(path), f.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = tr_("The password file “{}” cannot be read: {}", {path, f.errorString()});
        return QString();
    }
    QByteArray bytes = f.readLine();
    while (bytes.endsWith('\n') || bytes.endsWith('\r')) bytes.chop(1);
    const QString password = QString::fromUtf8(bytes);
    bytes.fill('\0');
    if (password.isEmpty()) *error = tr_("The password file “{}” holds no password.", {path});
    return password;
}

bool trustCaFile(const QString &path)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certs.isEmpty()) return false;
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(c);
    return true;
}

bool sameText(const QString &a, const QString &b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// The window's proxy as its settings name it, user included, without its
// password (nothing is read from the credential store: configured_proxy
// reads the password only for a proxy with a user, so it is asked without
// one). Throws imap::ImapError as configured_proxy does.
std::optional<netstate::Proxy> windowProxy(const SettingsStore &stored)
{
    SettingsStore withoutUser(stored);
    withoutUser.setProxyUser(QString());
    std::optional<netstate::Proxy> p = configured_proxy(withoutUser);
    if (p) p->user = stored.proxyUser();
    return p;
}

bool sameProxy(const netstate::Proxy &a, const netstate::Proxy &b)
{
    return a.kind == b.kind && sameText(a.host, b.host) && a.port == b.port && a.user == b.user;
}

class CommandRun : public QObject {
public:
    CommandRun(const Arguments &args, const SettingsStore &stored)
        : m_args(args), m_stored(stored), m_settings(stored),
          m_line(stderr, !args.quiet, ::isatty(STDERR_FILENO) == 1)
    {
        // Deletion only when asked for here: the window's switch does not
        // reach a script.
        m_settings.setDeleteAfterExtract(args.deleteAfter);
    }

    int run();

private:
    // Checks what the command line alone could not; an exit status when
    // something is wrong, else none.
    std::optional<int> prepare();
    // The proxy of --proxy and --proxy-password-file into m_proxy; an exit
    // status when there is none to use.
    std::optional<int> chooseProxy();
    // The way the account signs in, and its password; an exit status when
    // there is none.
    std::optional<int> chooseCredential();
    int startLabels();
    int startExtract();
    int notStarted(const StartResult &r);
    void loginEnded(const LoginOutcome &o);
    void runEnded(const RunOutcome &o);
    void signInFailed(const oauth::Error &e);
    void signalled(int signo, int count);
    void end(int status) { m_loop.exit(status); }
    bool browser() const { return m_account.way == SignInWay::Browser; }

    const Arguments &m_args;
    const SettingsStore &m_stored;
    SettingsStore m_settings;  // the run's copy, never saved
    ProgressLine m_line;
    std::unique_ptr<Session> m_session;
    // The proxy in place of the window's settings: none (the settings
    // apply), or --proxy's ("none": directly) or the window's with the
    // password of --proxy-password-file.
    std::optional<std::optional<netstate::Proxy>> m_proxy;
    Account m_account;
    std::unique_ptr<ResultSink> m_sink;
    FileSink *m_file = nullptr;
    int m_found = 0;
    bool m_full = false;  // the file holds no more: the run was stopped
    int m_signal = 0;     // the signal that stopped the run
    QEventLoop m_loop;
};

int CommandRun::run()
{
    if (const std::optional<int> status = prepare()) return *status;
    m_session = std::make_unique<Session>(m_settings);
    m_session->authorizer()->setLoopbackPages(loopback_pages());
    m_session->connectWorkers();
    if (m_proxy) m_session->setProxyOverride(*m_proxy);
    if (const std::optional<int> status = chooseCredential()) return *status;

    oauth::Authorizer *auth = m_session->authorizer();
    auth->setOpenUrl([this](const QUrl &url) {
        m_line.say(tr_("To sign in, open this address in a browser on this computer:") + QLatin1Char('\n') +
                   url.toString(QUrl::FullyEncoded));
        return true;
    });
    connect(m_session.get(), &Session::signInStepChanged, this, [this](SignInStep step) {
        if (step == SignInStep::Browser) m_line.say(tr_("Waiting for the sign-in in the browser (Ctrl+C cancels)..."));
    });
    connect(m_session.get(), &Session::signInFailed, this, [this](const oauth::Error &e) { signInFailed(e); });
    StopSignals stopSignals;
    connect(&stopSignals, &StopSignals::received, this, &CommandRun::signalled);

    const int started = m_args.command == Command::Labels ? startLabels() : startExtract();
    if (started >= 0) return started;
    return m_loop.exec();
}

std::optional<int> CommandRun::prepare()
{
    const QString hostText = m_args.host.isEmpty() ? m_stored.provider() : m_args.host;
    m_account.host = choose_server(hostText.trimmed());
    m_account.name = m_args.user.isEmpty() ? m_stored.account().trimmed() : m_args.user;
    if (m_account.host.isEmpty()) return usage_error(tr_("No server: give --host (the window has none stored)."));
    if (m_account.name.isEmpty()) return usage_error(tr_("No account: give --user (the window has none stored)."));
    if (!m_args.caFile.isEmpty() && !trustCaFile(m_args.caFile))
        return usage_error(tr_("No certificate could be read from “{}”.", {m_args.caFile}));
    if (const std::optional<int> status = chooseProxy()) return *status;
    if (m_args.command != Command::Extract) return std::nullopt;
    if (m_args.output.isEmpty()) {
        m_sink = std::make_unique<StreamSink>(m_args.format, stdout);
        m_sink->setKind(m_args.kind);
        return std::nullopt;
    }
    const ExportTarget target = output_target(m_args.output);
    if (!format_holds_kind(target.format, m_args.kind)) return usage_error(address_book_refused_text());
    QString why;
    if (!can_write(target.path, &why)) return usage_error(why);
    auto file = std::make_unique<FileSink>(target);
    m_file = file.get();
    m_sink = std::move(file);
    m_sink->setKind(m_args.kind);
    return std::nullopt;
}

std::optional<int> CommandRun::chooseProxy()
{
    if (m_args.proxy.given) m_proxy = m_args.proxy.proxy;
    if (m_args.proxyPasswordFile.isEmpty()) {
        netstate::Proxy *p = m_proxy && *m_proxy ? &**m_proxy : nullptr;
        if (!p || p->user.isEmpty() || p->kind == netstate::ProxyKind::Socks4) return std::nullopt;
        // The password the window stored belongs to the window's proxy: it
        // is never sent to another.
        std::optional<netstate::Proxy> window;
        try {
            window = windowProxy(m_stored);
        } catch (const imap::ImapError &) {
        }
        if (window && sameProxy(*window, *p)) {
            p->password = get_proxy_password();
            return std::nullopt;
        }
        printErr(tr_("No password for the proxy user {} at {}: give --proxy-password-file FILE (the password the window stored belongs to its own proxy).",
                     {p->user, p->host}) +
                 QLatin1Char('\n'));
        return kExitLoginFailed;
    }
    if (!m_args.proxy.given) {
        try {
            m_proxy = windowProxy(m_stored);
        } catch (const imap::ImapError &) {
            return std::nullopt;  // the session says what is wrong with the settings
        }
    }
    netstate::Proxy *p = m_proxy && *m_proxy ? &**m_proxy : nullptr;
    if (!p || p->user.isEmpty())
        return usage_error(tr_("--proxy-password-file is for a proxy with a user name: give one in --proxy (USER@HOST:PORT) or in the window's proxy settings."));
    if (p->kind == netstate::ProxyKind::Socks4)
        return usage_error(tr_("--proxy-password-file: a SOCKS4 proxy takes a user name but no password."));
    QString why;
    p->password = readPasswordFile(m_args.proxyPasswordFile, &why);
    if (p->password.isEmpty()) return usage_error(why);
    return std::nullopt;
}

std::optional<int> CommandRun::chooseCredential()
{
    if (!m_args.passwordFile.isEmpty()) {
        QString why;
        m_account.appPassword = readPasswordFile(m_args.passwordFile, &why);
        if (m_account.appPassword.isEmpty()) return usage_error(why);
        return std::nullopt;
    }
    const std::optional<oauth::Provider> provider = m_session->signInProvider(m_account.host);
    const AccountMemory memory(m_settings);
    // The window signs this account in through the browser.
    if (provider && memory.signInWay(provider->key, m_account.name) == SignInWay::Browser) {
        m_account.way = SignInWay::Browser;
        return std::nullopt;
    }
    // The one password the window stores belongs to its own account and
    // server: it is never sent to another.
    if (sameText(m_account.name, m_stored.account()) && sameText(m_account.host, choose_server(m_stored.provider().trimmed()))) {
        m_account.appPassword = get_apppass(m_stored);
        if (!m_account.appPassword.isEmpty()) return std::nullopt;
    }
    if (provider) {
        m_account.way = SignInWay::Browser;
        return std::nullopt;
    }
    printErr(tr_("No password for {} on {}: give --password-file, or log in once with the window, which stores the password.",
                 {m_account.name, m_account.host}) +
             QLatin1Char('\n'));
    return kExitLoginFailed;
}

int CommandRun::notStarted(const StartResult &r)
{
    if (r.reason == NotStarted::ProxySettings) {
        printErr(failure_box_text(tr_(login_failed_text(browser())), r.failure, m_account.host) + QLatin1Char('\n'));
        return kExitLoginFailed;
    }
    // The arguments and the credential were checked before: what is left
    // is a fault of this program.
    printErr(QStringLiteral("sorvadel-cli: the session did not start (%1)\n").arg(int(r.reason)));
    return kExitFailed;
}

int CommandRun::startLabels()
{
    connect(m_session.get(), &Session::loginEnded, this, &CommandRun::loginEnded);
    const StartResult r = m_session->logIn(m_account);
    return r.started() ? -1 : notStarted(r);
}

void CommandRun::loginEnded(const LoginOutcome &o)
{
    if (!o.result.ok) {
        m_line.say(failure_box_text(tr_(login_failed_text(browser())), o.result.failure, o.account.host));
        end(kExitLoginFailed);
        return;
    }
    QByteArray out;
    for (int i = 0; i < o.result.labels.size(); ++i)
        out += (i < o.result.display.size() ? o.result.display.at(i) : o.result.labels.at(i)).toUtf8() + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    end(std::fflush(stdout) == 0 ? kExitCompleted : kExitFailed);
}

int CommandRun::startExtract()
{
    RunRequest request;
    for (const QString &label : m_args.labels) request.labels << QString::fromLatin1(imap::encodeMailboxName(label));
    request.shown = m_args.labels;
    request.kind = m_args.kind;
    request.fields = m_args.fields;
    request.since = m_args.since;
    request.before = m_args.before;
    request.resume = m_args.resume;
    connect(m_session.get(), &Session::progress, &m_line, &ProgressLine::report);
    connect(m_session.get(), &Session::found, this, [this](const FoundItem &item) {
        if (m_full) return;
        if (!m_sink->add(item)) {
            m_full = true;
            m_session->stop();
            return;
        }
        m_line.setFound(++m_found);
    });
    connect(m_session.get(), &Session::figuresChanged, this, [this](const FiguresUpdates &changed) { m_sink->figures(changed); });
    connect(m_session.get(), &Session::runEnded, this, &CommandRun::runEnded);
    const StartResult r = m_session->extract(m_account, request);
    if (!r.started()) return notStarted(r);
    m_line.start();
    return -1;
}

void CommandRun::runEnded(const RunOutcome &o)
{
    const FinishResult &r = o.result;
    m_line.finish();
    int status = kExitCompleted;
    switch (r.end) {
    case RunEnd::Completed: {
        const bool refused = std::any_of(r.labels.begin(), r.labels.end(), [](const LabelEnd &l) { return l.state == LabelState::Refused; });
        status = refused ? kExitLabelRefused : kExitCompleted;
        break;
    }
    case RunEnd::Stopped: status = kExitSignalBase + (m_signal ? m_signal : SIGINT); break;
    case RunEnd::LoginFailed: status = kExitLoginFailed; break;
    case RunEnd::ConnectionLost:
    case RunEnd::ProviderLimit: status = kExitResumable; break;
    }
    QString why;
    const bool saved = !r.loggedIn || m_sink->finish(&why);
    if (!saved) status = kExitFailed;
    const RunEndBox box = run_end_box(r, browser(), o.account.host);
    if (!m_full && (box.error || status == kExitLabelRefused || !m_args.quiet)) m_line.say(box.text);
    if (!saved) m_line.say(why);
    if (r.resumable) m_line.say(tr_("To continue, run the same command again with --resume."));
    end(status);
}

void CommandRun::signInFailed(const oauth::Error &e)
{
    if (e.kind == oauth::ErrorKind::Cancelled) {
        end(kExitSignalBase + (m_signal ? m_signal : SIGINT));
        return;
    }
    m_line.say(sign_in_error_text(e));
    end(kExitLoginFailed);
}

// A first signal while a run goes on stops it as the Stop button does (a
// sign-in it waits for is cancelled); anything else, or a second one, ends
// the program at once.
void CommandRun::signalled(int signo, int count)
{
    if (count == 1 && m_session && m_session->state() == SessionState::Extracting) {
        m_signal = signo;
        m_line.say(tr_("Stopping after the current message (Ctrl+C again ends at once)..."));
        m_session->stop();
        return;
    }
    StopSignals::endAsSignalled(signo);
}

} // namespace

int usage_error(const QString &message)
{
    printErr(QStringLiteral("sorvadel-cli: ") + message + QLatin1Char('\n') + usage_text());
    return kExitUsage;
}

int run_command(const Arguments &args, const SettingsStore &stored)
{
    CommandRun run(args, stored);
    return run.run();
}

} // namespace cli
