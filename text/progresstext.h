#pragma once
// Where a run stands and what the table holds, in the user's language: the
// status line of the message being read, the caption of the progress bar
// (the label's megabytes or messages, with the time left), the summary
// beside it (all three from the figures of a RunProgress), and the counts
// line of the results. Pure functions of their inputs and the current
// translation.
#include "session/runprogress.h"

#include <QString>

// "Processing... 3/10 | Subject:Hello... | From:a@b.c | To:None"; empty
// until a report is shown.
QString progress_status_line(const ProgressView &view);
// "12.50 of 100.00 MB · about 01:10 left", or "3 / 10" without sizes;
// empty while the bar has no measure.
QString progress_bar_text(const ProgressView &view);
// "Label 1/2 · 5 found · 00:03"
QString progress_summary(const ProgressView &view);
// "mm:ss", or "h:mm:ss" from an hour on.
QString clock_text(qint64 ms);

// The labels checked before a run and the messages they hold, as far as
// the server counted them (`allCounted` false: some said nothing).
QString labels_checked_text(int labels, qint64 messages, bool allCounted);

// What the results hold and what Copy and Export take: the checked rows
// that are shown (`taken`). `checked` counts the hidden ones too.
QString counts_text(int found, int checked, int shown, int taken);
