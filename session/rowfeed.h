#pragma once
// Found values on their way into the results: a run may find tens of
// thousands a second, more than a table can take in one by one. They wait
// here and go in a few hundred at a time, a few milliseconds' worth per
// turn, with room between turns for the rest of the program (painting a
// table takes longer than appending to it).
//
// The values' figures as they change wait here too, by index, the latest
// of each: they go into rows in the same turns, after the rows, so the table
// hears of them once a turn however many arrive.
#include "mail/extract/runreport.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <unordered_map>

class ResultsModel;

class RowFeed : public QObject {
    Q_OBJECT
public:
    static constexpr int kRowsPerStep = 500;
    static constexpr int kMsPerTurn = 6;
    static constexpr int kMsBetweenTurns = 25;
    static constexpr int kFirstDelayMs = 50;  // rows of one burst go in together
    // Figures go into the table at most this often: a sorted table places
    // the changed rows anew, which takes a moment over a million rows.
    static constexpr int kMsBetweenFigures = 250;

    explicit RowFeed(ResultsModel *model, QObject *parent = nullptr);

    void add(const FoundItem &item);
    // New figures of values found before (by their index in the order
    // found, as the run gives them); a value still waiting takes them at once.
    void addFigures(const std::vector<FiguresUpdate> &updates);
    // Everything waiting goes in now (before the rows are read).
    void flush();
    // Drops what waits; the count starts again.
    void clear();
    // Values received since the last clear().
    int received() const { return m_received; }

Q_SIGNALS:
    // Rows went in while the table held fewer than a few hundred (the
    // moment to size a column to its values).
    void earlyRowsAdded();

private:
    void append(int limit, bool timeBound);
    // The figures waiting go in (at most every kMsBetweenFigures unless `now`).
    void applyFigures(bool now);

    ResultsModel *m_model;
    // A deque: a backlog of many thousands neither moves when it grows nor
    // when it is taken in.
    std::deque<FoundItem> m_pending;
    std::unordered_map<int, ValueFigures> m_figures;  // by index: for rows in the table
    QTimer m_timer;
    QElapsedTimer m_sinceFigures;  // since figures last went in
    int m_received = 0;
};
