/*
 * Queues found values and changed figures, then hands both to the model in batches. One
 * single-shot timer drives the turns: each appends rows first and then applies figures, starting
 * the timer again if rows remain. Figures for a row still queued are written into the queued item,
 * the others wait in a map by index. flush() runs the same path without the time limit or the wait
 * between figures.
 */
#include "session/rowfeed.h"

#include "session/resultsmodel.h"

#include <QElapsedTimer>

#include <iterator>
#include <vector>

RowFeed::RowFeed(ResultsModel *model, QObject *parent) : QObject(parent), m_model(model)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { append(int(m_pending.size()), true); });
}

void RowFeed::add(const FoundItem &item)
{
    m_pending.push_back(item);
    ++m_received;
    if (!m_timer.isActive()) m_timer.start(kFirstDelayMs);
}

void RowFeed::addFigures(const std::vector<FiguresUpdate> &updates)
{
    const int inTable = m_model->appendedCount();
    for (const FiguresUpdate &u : updates) {
        // Indexes follow the order found, so the queue must keep that order. With 100 rows
        // appended, index 103 is m_pending[3].
        const int waiting = u.index - inTable;
        if (waiting >= 0 && waiting < int(m_pending.size()))
            m_pending[size_t(waiting)].figures = u.figures;
        else if (u.index >= 0 && u.index < inTable)
            m_figures[u.index] = u.figures;
    }
    // A timer already running is left alone, since its turn applies figures too. If figures last
    // went in 100 ms ago, the wait is 150 ms.
    if (!m_figures.empty() && !m_timer.isActive())
        m_timer.start(m_sinceFigures.isValid() ? int(qMax<qint64>(0, kMsBetweenFigures - m_sinceFigures.elapsed())) : kFirstDelayMs);
}

void RowFeed::applyFigures(bool now)
{
    if (m_figures.empty()) return;
    if (!now && m_sinceFigures.isValid() && m_sinceFigures.elapsed() < kMsBetweenFigures) {
        if (!m_timer.isActive()) m_timer.start(int(kMsBetweenFigures - m_sinceFigures.elapsed()));
        return;
    }
    m_sinceFigures.start();
    std::vector<FiguresUpdate> updates;
    updates.reserve(m_figures.size());
    for (auto &f : m_figures) updates.push_back(FiguresUpdate{f.first, std::move(f.second)});
    m_figures.clear();
    m_model->updateFigures(updates.data(), int(updates.size()));
}

void RowFeed::flush()
{
    append(int(m_pending.size()), false);
}

void RowFeed::clear()
{
    m_pending.clear();
    m_figures.clear();
    m_sinceFigures.invalidate();
    m_timer.stop();
    m_received = 0;
}

void RowFeed::append(int limit, bool timeBound)
{
    QElapsedTimer turn;
    turn.start();
    const bool early = m_model->foundCount() < 200;
    int left = qMin(limit, int(m_pending.size()));
    // The clock is read only between steps, so a step once begun is finished even past the limit.
    // A limit of 1200 rows takes steps of 500, 500 and 200.
    while (left > 0 && (!timeBound || turn.elapsed() < kMsPerTurn)) {
        const int count = qMin(left, kRowsPerStep);
        std::vector<FoundItem> batch(std::make_move_iterator(m_pending.begin()),
                                     std::make_move_iterator(m_pending.begin() + count));
        m_pending.erase(m_pending.begin(), m_pending.begin() + count);
        m_model->append(batch.data(), count);
        left -= count;
    }
    applyFigures(!timeBound);
    if (!m_pending.empty()) m_timer.start(kMsBetweenTurns);  // more waiting
    if (early) Q_EMIT earlyRowsAdded();
}
