#include "mail/imap/backoff.h"

#include <algorithm>

namespace imap {

Backoff::Backoff(int fullInFlight) : m_full(std::max(1, fullInFlight)), m_inFlight(m_full) {}

Backoff::Step Backoff::throttled(const ProviderAnswer &answer)
{
    m_calm = 0;
    ++m_streak;
    Step s;
    if (answer.backoffMs) {
        s.pauseMs = std::clamp<qint64>(*answer.backoffMs, 0, kMaxSuggestedPauseMs);
    } else {
        s.pauseMs = kFirstPauseMs;
        for (int i = 1; i < m_streak && s.pauseMs < kMaxGrowingPauseMs; ++i) s.pauseMs *= 2;
        s.pauseMs = std::min(s.pauseMs, kMaxGrowingPauseMs);
    }
    const bool refused = answer.status == Status::No || answer.status == Status::Bad;
    m_inFlight = refused ? 1 : std::max(1, m_inFlight / 2);
    s.inFlight = m_inFlight;
    return s;
}

int Backoff::calm()
{
    if (++m_calm >= kCalmToGrow) {
        m_calm = 0;
        if (m_inFlight < m_full) ++m_inFlight;
        if (m_streak > 0) --m_streak;
    }
    return m_inFlight;
}

} // namespace imap
