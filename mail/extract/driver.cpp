#include "mail/extract/driver.h"

#include "mail/extract/labelscan.h"
#include "mail/imap/signin.h"
#include "utils/diag.h"

#include <algorithm>
#include <exception>

namespace extract {

namespace {

using imap::ErrorKind;

// After these the connection is gone: the run cannot go on.
bool connectionGone(ErrorKind k)
{
    return k == ErrorKind::ConnectionLost || k == ErrorKind::TimedOut || k == ErrorKind::ProtocolError;
}

class Run {
public:
    Run(const Settings &s, Sink &sink, const std::atomic<bool> &stop) : m_run(s, sink, stop) {}

    FinishResult go();

private:
    void logIn();
    void scanLabels();
    void leave();
    // The provider would not let the run go on: it ends at once, with what
    // the provider said; nothing more is sent.
    void providerLimit(const imap::ProviderAnswer &answer);

    RunState m_run;
};

void Run::logIn()
{
    const Settings &s = m_run.settings;
    imap::Client &c = m_run.client;
    diag::out(QStringLiteral("server= ") + s.endpoint.host);
    m_run.pace.start({qMax(1, s.window) + kMarkSlots, s.byteBudget});
    c.open(s.endpoint);
    imap::log_in(c, s.endpoint);
    m_run.result.loggedIn = true;
    const bool compress = s.compression == Settings::Compression::Always
                          || (s.compression == Settings::Compression::Remote && !c.serverOnThisMachine());
    if (compress && c.compress()) diag::out(QStringLiteral("compressing"));
    m_run.uidplus = s.deleteAfter && c.hasCapability("UIDPLUS");
    // UIDONLY (RFC 9586) lifts the limit on the messages a folder shows;
    // without it the end names the limit for the labels it may have cut.
    const bool uidonly = c.hasCapability("UIDONLY") && c.enable({"UIDONLY"}).contains("UIDONLY");
    if (!uidonly) m_run.messageLimit = imap::messageLimit(c.capability());
    // One identity for a message in every folder: Gmail's, or RFC 8474's.
    if (c.hasCapability("X-GM-EXT-1")) m_run.identityItem = "X-GM-MSGID";
    else if (c.hasCapability("OBJECTID")) m_run.identityItem = "EMAILID";
}

void Run::scanLabels()
{
    const Settings &s = m_run.settings;
    for (int li = 0; li < s.labels.size(); ++li) {
        if (m_run.stop) break;
        LabelEnd &le = m_run.result.labels[size_t(li)];
        try {
            LabelScan(m_run, li).run();
        } catch (const imap::ImapError &e) {
            if (connectionGone(e.kind())) throw;
            m_run.pace.failed(e.failure());  // the provider's limit ends the run
            diag::error("extract label", QStringLiteral("%1: %2").arg(s.labels.at(li), QString::fromUtf8(e.what())));
            le.state = LabelState::Refused;
            le.serverText = e.failure().detail;
        } catch (const std::exception &e) {
            diag::error("extract label", QStringLiteral("%1: %2").arg(s.labels.at(li), QString::fromUtf8(e.what())));
            le.state = LabelState::Refused;
        }
    }
}

void Run::leave()
{
    imap::Client &c = m_run.client;
    // Nothing is expunged on the way out: the mailbox is left with UNSELECT
    // where the server offers it, else by the LOGOUT itself (CLOSE would
    // expunge).
    if (c.hasSelection()) {
        try {
            if (c.hasCapability("UNSELECT")) c.unselect();
        } catch (const imap::ImapError &e) {
            if (connectionGone(e.kind())) throw;
            diag::error("extract unselect", e);
        }
    }
    c.logout();
    m_run.result.bytesRead = c.bytesReceived();
}

void Run::providerLimit(const imap::ProviderAnswer &answer)
{
    FinishResult &result = m_run.result;
    diag::error("extract", QStringLiteral("the provider ends the run (%1): %2")
                               .arg(QLatin1String(imap::signalName(answer.signal)), answer.text));
    result.bytesRead = m_run.client.bytesReceived();
    m_run.client.abort();
    result.end = RunEnd::ProviderLimit;
    result.providerText = answer.text;
}

FinishResult Run::go()
{
    FinishResult &result = m_run.result;
    for (const QString &label : m_run.settings.labels) {
        LabelEnd le;
        le.label = displayName(label);
        result.labels.push_back(le);
    }
    try {
        logIn();
        scanLabels();
        leave();
        const bool allGone = std::all_of(result.labels.begin(), result.labels.end(), [](const LabelEnd &l) {
            return l.state == LabelState::Read || l.state == LabelState::Refused;
        });
        result.end = allGone ? RunEnd::Completed : RunEnd::Stopped;
    } catch (const ProviderStop &p) {
        providerLimit(p.answer);
    } catch (const imap::ImapError &e) {
        if (result.loggedIn && connectionGone(e.kind())) {
            try {
                m_run.pace.failed(e.failure());
            } catch (const ProviderStop &p) {
                providerLimit(p.answer);
                return result;
            }
        }
        result.bytesRead = m_run.client.bytesReceived();
        m_run.client.abort();
        result.failure = e.failure();
        if (result.loggedIn && connectionGone(e.kind())) {
            diag::error("extract", e);
            result.end = RunEnd::ConnectionLost;
        } else {
            result.end = RunEnd::LoginFailed;
        }
    } catch (...) {
        result.bytesRead = m_run.client.bytesReceived();
        m_run.client.abort();
        result.end = RunEnd::LoginFailed;
    }
    return result;
}

} // namespace

FinishResult run(const Settings &settings, Sink &sink, const std::atomic<bool> &stop)
{
    Run r(settings, sink, stop);
    return r.go();
}

} // namespace extract
