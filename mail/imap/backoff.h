#pragma once
// How a run slows down when a provider throttles it and speeds up again: a
// pure policy over the signals it is given, without clock or socket. On a
// throttle it pauses (the server's suggested time where it names one,
// capped; otherwise a pause that doubles with each throttle in a row, up to
// a ceiling) and lowers the number of commands in flight (halved, or down to
// one when the server refused the command, since Microsoft's servers close
// the connection after about ten refusals). Every kCalmToGrow commands
// without a throttle allow one more in flight, up to the full number, and
// shorten the next growing pause by one step.
#include "mail/imap/provideranswers.h"

namespace imap {

class Backoff {
public:
    static constexpr qint64 kFirstPauseMs = 1000;
    static constexpr qint64 kMaxGrowingPauseMs = 60 * 1000;
    // Microsoft suggests about five minutes; a longer suggestion is cut here.
    static constexpr qint64 kMaxSuggestedPauseMs = 10 * 60 * 1000;
    static constexpr int kCalmToGrow = 32;

    struct Step {
        qint64 pauseMs = 0;  // wait this long before sending anything more
        int inFlight = 1;    // then keep at most this many commands in flight
    };

    explicit Backoff(int fullInFlight);

    // A throttle signal came (answer.signal is Throttled).
    Step throttled(const ProviderAnswer &answer);
    // A command ended without one; returns the in-flight limit from now on.
    int calm();

    int inFlight() const { return m_inFlight; }
    int streak() const { return m_streak; }

private:
    int m_full;
    int m_inFlight;
    int m_streak = 0;  // throttles not yet made up for by calm commands
    int m_calm = 0;    // calm commands since the last throttle or growth
};

} // namespace imap
