#include "mail/extract/pace.h"

#include "utils/diag.h"

namespace extract {

namespace {

// A refusal's text without its response code ("[OVERQUOTA] Account
// exceeded ..." -> "Account exceeded ...").
QString withoutCode(const QString &text)
{
    const QString t = text.trimmed();
    if (!t.startsWith(QLatin1Char('['))) return t;
    const int end = t.indexOf(QLatin1Char(']'));
    return end < 0 ? t : t.mid(end + 1).trimmed();
}

} // namespace

void Pace::start(imap::Pipeline::Limits full)
{
    m_full = full;
    m_backoff.emplace(full.maxInFlight);
    m_client.setLimits(full);
}

bool Pace::answered(const imap::Result &r)
{
    const bool tagged = r.outcome == imap::Outcome::Ok || r.outcome == imap::Outcome::No || r.outcome == imap::Outcome::Bad;
    if ((tagged || r.outcome == imap::Outcome::Lost) && r.provider.endsRun()) throw ProviderStop{r.provider};
    if (!m_backoff || !tagged) return false;
    if (r.provider.signal != imap::ProviderSignal::Throttled) {
        const int inFlight = m_backoff->calm();
        if (inFlight != m_client.limits().maxInFlight) m_client.setLimits({inFlight, m_full.byteBudget});
        return false;
    }
    ++m_throttles;
    const imap::Backoff::Step step = m_backoff->throttled(r.provider);
    diag::out(QStringLiteral("throttled (%1): pausing %2 ms, %3 in flight")
                  .arg(r.provider.text).arg(step.pauseMs).arg(step.inFlight));
    m_client.setLimits({step.inFlight, m_full.byteBudget});
    // What is in flight still comes in during the pause.
    m_client.pause(step.pauseMs, [this] { return bool(m_stop); });
    // Sent again while stopped, a refusal would come back at once, and
    // again: the run would hammer the server until it gave in.
    return r.outcome != imap::Outcome::Ok && !m_stop;
}

void Pace::watchPlainCommands(bool on)
{
    if (on) m_client.setReplyCheck([this](const imap::Result &r) { return answered(r); });
    else m_client.setReplyCheck({});
}

std::optional<imap::ProviderAnswer> Pace::limitIn(const imap::Failure &f) const
{
    imap::ProviderAnswer a;
    a.signal = f.provider;
    if (!a.endsRun()) return std::nullopt;
    const imap::ProviderAnswer &alert = m_client.mailbox().alert;
    if (alert.signal == f.provider) return alert;
    a.text = withoutCode(f.detail);
    return a;
}

void Pace::failed(const imap::Failure &f)
{
    if (const std::optional<imap::ProviderAnswer> limit = limitIn(f)) throw ProviderStop{*limit};
}

} // namespace extract
