#include "mail/extract/driver.h"

#include "mail/extract/labelscan.h"
#include "mail/imap/signin.h"
#include "utils/diag.h"

#include <algorithm>
#include <exception>

namespace extract {

namespace {

class Run {
public:
    Run(const Settings &s, Sink &sink, const std::atomic<bool> &stop) : m_run(s, sink, stop) {}

    FinishResult go();

private:
    void logIn();
    // Before the login (a local file): the journal and what it holds of
    // this run. False when the run may only continue an unfinished run and
    // the journal holds none it can trust.
    bool openJournal();
    // After the login: the rows of the run continued, or a new journal.
    void startJournal();
    void scanLabels();
    void leave();
    // The provider would not let the run go on: it ends at once, with what
    // the provider said; nothing more is sent.
    void providerLimit(const imap::ProviderAnswer &answer);
    // A completed run's journal goes; what ended early stays to be continued.
    void endJournal();

    RunState m_run;
    Journal::State m_journalState = Journal::State::None;
    bool m_continuing = false;  // an unfinished run of this identity goes on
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
    // A throttle or a limit may answer any command, SELECT and SEARCH too.
    m_run.pace.watchPlainCommands(true);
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

bool Run::openJournal()
{
    const Settings &s = m_run.settings;
    const bool mustContinue = s.resume && s.resumeOnly;
    const QString path = s.journalPath.isEmpty() ? Journal::defaultPath() : s.journalPath;
    if (path.isEmpty()) {
        m_run.journalFailed = true;
        return !mustContinue;
    }
    m_run.journal = std::make_unique<Journal>(path, s.journalKey);
    m_run.journal->holdFor(kJournalHoldMs);
    const Journal::Opened o = m_run.journal->open(run_identity(s));
    if (o.setAside != Journal::Fault::None) diag::error("extract journal", QStringLiteral("set aside as ") + o.setAsidePath);
    m_journalState = o.state;
    m_continuing = s.resume && o.state == Journal::State::Unfinished;
    if (m_continuing || !mustContinue) return true;
    diag::out(QStringLiteral("no unfinished run of these choices to continue"));
    m_run.journal.reset();
    return false;
}

void Run::startJournal()
{
    if (!m_run.journal) return;
    if (m_continuing) {
        // The rows found so far come first, in order, and count as reported.
        const ResumeState &rs = m_run.journal->resumeState();
        m_run.marks = rs.labels;
        for (const QByteArray &identity : rs.seen) m_run.scanned.emplace(identity, ScannedMessage());
        for (size_t i = 0; i < rs.found.size(); ++i) {
            const FoundItem &f = rs.found[i];
            m_run.filter.admit(f.data);
            m_run.book.restore(f.figures, rs.names[i]);
            m_run.sink.found(f);
        }
        diag::out(QStringLiteral("continuing: %1 rows found before").arg(rs.found.size()));
        return;
    }
    if (m_journalState == Journal::State::Unusable || !m_run.journal->begin(run_identity(m_run.settings))) m_run.dropJournal();
}

void Run::scanLabels()
{
    const Settings &s = m_run.settings;
    for (int li = 0; li < s.labels.size(); ++li) {
        if (m_run.stop) break;
        LabelEnd &le = m_run.result.labels[size_t(li)];
        if (size_t(li) < m_run.marks.size() && m_run.marks[size_t(li)].done) {
            // Read to its end by the run continued here.
            le.state = LabelState::Read;
            le.scanned = m_run.marks[size_t(li)].scanned;
            le.total = le.scanned;
            m_run.result.scanned += le.scanned;
            m_run.result.total += le.scanned;
            continue;
        }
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
    // Leaving is not slowed down, nor taken for the provider's limit.
    m_run.pace.watchPlainCommands(false);
    // Nothing is expunged on the way out: the mailbox is left with UNSELECT
    // where the server offers it, else by the LOGOUT itself (CLOSE would
    // expunge); both go together.
    if (const std::optional<imap::Failure> refused = c.unselectAndLogout())
        diag::error("extract unselect", refused->text);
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

void Run::endJournal()
{
    FinishResult &result = m_run.result;
    if (!m_run.journal) return;
    if (result.end != RunEnd::Completed) m_run.flushJournal();
    if (!m_run.journal) return;
    if (result.end == RunEnd::Completed) {
        if (!m_run.journal->remove()) diag::error("extract journal", m_run.journal->error());
        m_run.journal.reset();
        return;
    }
    result.resumable = result.end != RunEnd::LoginFailed && !m_run.journalFailed;
}

FinishResult Run::go()
{
    FinishResult &result = m_run.result;
    result.deleteAfter = m_run.settings.deleteAfter;
    for (const QString &label : m_run.settings.labels) {
        LabelEnd le;
        le.label = displayName(label);
        le.name = label;
        result.labels.push_back(le);
    }
    // Nothing to continue where only continuing was asked: nothing is sent.
    if (!openJournal()) {
        result.end = RunEnd::NothingToResume;
        return result;
    }
    try {
        logIn();
        startJournal();
        scanLabels();
        leave();
        const bool allGone = std::all_of(result.labels.begin(), result.labels.end(), [](const LabelEnd &l) {
            return l.state == LabelState::Read || l.state == LabelState::Refused;
        });
        result.end = allGone ? RunEnd::Completed : RunEnd::Stopped;
    } catch (const ProviderStop &p) {
        providerLimit(p.answer);
    } catch (const StoppedAtOnce &) {
        // What was scanned and not yet marked is scanned again by a
        // continued run; the journal says where.
        result.bytesRead = m_run.client.bytesReceived();
        m_run.client.abort();
        result.end = RunEnd::Stopped;
    } catch (const imap::ImapError &e) {
        const bool gone = result.loggedIn && connectionGone(e.kind());
        // A connection the provider ended after its limit is that limit.
        const std::optional<imap::ProviderAnswer> limit = gone ? m_run.pace.limitIn(e.failure()) : std::nullopt;
        if (limit) {
            providerLimit(*limit);
        } else {
            result.bytesRead = m_run.client.bytesReceived();
            m_run.client.abort();
            result.failure = e.failure();
            if (gone) diag::error("extract", e);
            result.end = gone ? RunEnd::ConnectionLost : RunEnd::LoginFailed;
        }
    } catch (...) {
        result.bytesRead = m_run.client.bytesReceived();
        m_run.client.abort();
        result.end = RunEnd::LoginFailed;
    }
    m_run.reportFigures(true);
    endJournal();
    return result;
}

} // namespace

RunIdentity run_identity(const Settings &s)
{
    RunIdentity id;
    id.account = s.endpoint.account;
    id.host = s.endpoint.host;
    id.port = s.endpoint.port;
    id.labels = s.labels;
    id.fields = s.fields;
    id.kind = s.kind;
    id.deleteAfter = s.deleteAfter;
    id.since = s.since;
    id.before = s.before;
    return id;
}

FinishResult run(const Settings &settings, Sink &sink, const std::atomic<bool> &stop)
{
    Run r(settings, sink, stop);
    return r.go();
}

} // namespace extract
