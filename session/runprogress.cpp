/*
 * Turns a stream of progress reports into a view that listeners read after a signal. report()
 * keeps the latest report and either shows it or leaves it to the throttle timer, while a
 * one-second tick refreshes the clocks between reports. start() must come first, because it resets
 * the view and starts the elapsed clock.
 */
#include "session/runprogress.h"

std::optional<qint64> time_left_ms(qint64 spentMs, qint64 done, qint64 total)
{
    // Outside these bounds there is no estimate, which also rules out dividing by zero. For 25 of
    // 100 done in 2000 ms, the result is 2000 * 75 / 25 = 6000 ms.
    if (done <= 0 || done >= total || spentMs < 1000) return std::nullopt;
    return qint64(double(spentMs) * double(total - done) / double(done));
}

RunProgress::RunProgress(QObject *parent) : QObject(parent)
{
    m_throttle.setSingleShot(true);
    connect(&m_throttle, &QTimer::timeout, this, &RunProgress::show);
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &RunProgress::refresh);
}

void RunProgress::start()
{
    m_view = ProgressView{};
    m_view.running = true;
    m_last = ProgressInfo{};
    m_pending = false;
    m_shown.invalidate();
    m_labelClock.invalidate();
    m_elapsed.start();
    m_tick.start();
    refresh();
}

void RunProgress::report(const ProgressInfo &info)
{
    if (info.labelIndex != m_last.labelIndex) m_labelClock.start();  // the time left is per label
    m_last = info;
    m_pending = true;
    // Before anything was shown, the full interval counts as passed. A report 20 ms after the last
    // display waits 30 ms, and later ones replace it meanwhile.
    const qint64 since = m_shown.isValid() ? m_shown.elapsed() : kIntervalMs;
    if (since >= kIntervalMs)
        show();
    else if (!m_throttle.isActive())
        m_throttle.start(int(kIntervalMs - since));
}

void RunProgress::setFound(int found)
{
    // No signal is sent here; listeners see the number at the next changed().
    m_view.found = found;
}

void RunProgress::flush()
{
    m_pending = true;
    show();
}

void RunProgress::finish()
{
    show();  // the last report, if it waits
    m_tick.stop();
    refresh();
    m_view.running = false;
    Q_EMIT changed();
}

void RunProgress::show()
{
    m_throttle.stop();
    if (!m_pending) return;
    m_pending = false;
    m_shown.start();
    m_view.shown = m_last;
    Q_EMIT shownChanged();
    refresh();
}

void RunProgress::refresh()
{
    const ProgressInfo &p = m_last;
    m_view.last = p;
    if (p.bytesTotal > 0) {
        const qint64 spent = m_labelClock.isValid() ? m_labelClock.elapsed() : 0;
        m_view.barMaximum = 1000;
        // Scaled to thousandths to fit an int: 300 of 1200 bytes gives 250.
        m_view.barValue = int(qBound<qint64>(0, p.bytesDone * 1000 / p.bytesTotal, 1000));
        m_view.leftMs = time_left_ms(spent, p.bytesDone, p.bytesTotal);
    } else if (p.total > 0) {
        m_view.barMaximum = p.total;
        m_view.barValue = p.id;
        m_view.leftMs.reset();
    } else {
        m_view.barMaximum = m_view.barValue = 0;
        m_view.leftMs.reset();
    }
    m_view.elapsedMs = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
    Q_EMIT changed();
}
