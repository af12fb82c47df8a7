/*
 * Formats a run's figures for display without keeping state. The bar text and the summary read
 * view.last while the status line reads view.shown, so the two can speak of different messages.
 */
#include "text/progresstext.h"

#include "utils/translating.h"

#include <QLocale>
#include <QStringList>

namespace {

// A count as the user's locale writes it (digit groups).
QString localNumber(qint64 n)
{
    return QLocale().toString(n);
}

const QString kDot = QStringLiteral(" \u00b7 ");

} // namespace

QString clock_text(qint64 ms)
{
    // Whole seconds, rounded down: 70,000 ms gives 01:10, and 3,725,000 ms gives 1:02:05.
    const qint64 s = ms / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3").arg(s / 3600).arg((s / 60) % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString progress_status_line(const ProgressView &view)
{
    if (!view.shown) return {};
    const ProgressInfo &info = *view.shown;
    return tr_("Processing... {}/{} | Subject:{} | From:{} | To:{}",
               {QString::number(info.id), QString::number(info.total), info.subject, header_or_none(info.from),
                header_or_none(info.to)});
}

QString progress_bar_text(const ProgressView &view)
{
    const ProgressInfo &info = view.last;
    if (view.barMaximum <= 0) return {};
    // Without sizes the bar counts messages, and this early return also leaves out the time left.
    if (info.bytesTotal <= 0) return QStringLiteral("%1 / %2").arg(info.id).arg(info.total);
    const auto mb = [&](qint64 bytes) {
        // The total alone sets the decimals, so both figures match: two below 10 MB, else one, as
        // in 12.5 of 100.0 MB.
        return QLocale().toString(double(bytes) / (1 << 20), 'f', info.bytesTotal < (10 << 20) ? 2 : 1);
    };
    QString text = tr_("{} of {} MB", {mb(info.bytesDone), mb(info.bytesTotal)});
    // Adding 999 rounds up to the next second: 1 ms left shows 00:01, not 00:00.
    if (view.leftMs) text += kDot + tr_("about {} left", {clock_text(*view.leftMs + 999)});
    return text;
}

QString progress_summary(const ProgressView &view)
{
    QStringList parts;
    if (view.last.labelCount > 0)
        parts << tr_("Label {}/{}", {QString::number(view.last.labelIndex), QString::number(view.last.labelCount)});
    parts << tr_("{} found", {QString::number(view.found)});
    parts << clock_text(view.elapsedMs);
    return parts.join(kDot);
}

QString labels_checked_text(int labels, qint64 messages, bool allCounted)
{
    if (allCounted) return tr_("Labels checked: {} · Messages: {}", {localNumber(labels), localNumber(messages)});
    // A partial count of zero would read "0 or more", which tells nothing, so it is left out.
    if (messages > 0) return tr_("Labels checked: {} · Messages: {} or more", {localNumber(labels), localNumber(messages)});
    return tr_("Labels checked: {}", {localNumber(labels)});
}

QString counts_text(int found, int checked, int shown, int taken)
{
    // No row is hidden, so the checked rows are the taken ones and taken is not needed.
    if (shown == found) return tr_("Found: {} · Checked: {} (Copy and Export take these)", {localNumber(found), localNumber(checked)});
    return tr_("Found: {} · Checked: {} · Shown: {} · Copy and Export take the {} checked rows shown",
               {localNumber(found), localNumber(checked), localNumber(shown), localNumber(taken)});
}
