#pragma once
// Where a run stands, in figures and without widgets: the report on the
// status line (the message being read), the bar (the current label's
// bytes, else its messages) with the time left, and what the summary beside
// it says (label, values found, time since the start). The window binds a
// status bar, a progress bar and a label to it and the command line prints
// a line from it, both through the wording of text/progresstext.h.
//
// Thousands of reports a second may arrive: the view follows at most every
// kIntervalMs, the last report always shown; while a run goes on the
// summary and the time left are brought up to date once a second.
#include "mail/extract/runreport.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

struct ProgressView {
    bool running = false;
    std::optional<ProgressInfo> shown;  // the report on the status line; none until the first
    ProgressInfo last;      // the latest report: the bar's measure, the summary's label
    int found = 0;          // values found so far
    qint64 elapsedMs = 0;   // since the run started
    std::optional<qint64> leftMs;  // the time the rest of the label takes, once it can be told
    int barMaximum = 0;     // 0 (with barValue 0): no measure yet, a busy bar
    int barValue = 0;
};

// The time the rest of the label takes at the pace so far: from a second
// on, while some but not all of it is read.
std::optional<qint64> time_left_ms(qint64 spentMs, qint64 done, qint64 total);

class RunProgress : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kIntervalMs = 50;

    explicit RunProgress(QObject *parent = nullptr);

    void start();
    void report(const ProgressInfo &info);
    void setFound(int found);
    // The view brought up to date with the last report now, whatever the
    // pace (a reader that prints a line when a label starts).
    void flush();
    // The run ended: the clocks stop, the view is no longer running.
    void finish();

    const ProgressView &view() const { return m_view; }

Q_SIGNALS:
    // A new report is shown (view().shown), and the rest of the view.
    void shownChanged();
    void changed();

private:
    void show();
    void refresh();

    ProgressView m_view;
    ProgressInfo m_last;
    bool m_pending = false;
    QElapsedTimer m_elapsed;
    QElapsedTimer m_labelClock;     // since the first report of the current label
    QElapsedTimer m_shown;          // since the view last showed a report
    QTimer m_throttle;
    QTimer m_tick;
};
