/*
 * Shows a run's progress in one of two ways, chosen at construction. On a terminal, changes of the
 * RunProgress object call draw(), which rewrites one line; otherwise report() itself prints plain
 * lines. m_drawn records whether a progress line stands on the terminal, so that say() and
 * finish() can erase it first. start() has to precede the reports, as it resets the label and the
 * timer they are compared with.
 */
#include "cli/progressline.h"

#include "cli/clitext.h"
#include "text/progresstext.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {

namespace {

const QString kDot = QStringLiteral(" \u00b7 ");

// Columns of the terminal; the line stays shorter, so that it never wraps.
int terminalColumns(std::FILE *f)
{
    winsize ws = {};
    if (::ioctl(::fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    // Used when the size cannot be asked for or is given as 0.
    return 80;
}

void put(std::FILE *f, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fflush(f);
}

} // namespace

ProgressLine::ProgressLine(std::FILE *err, bool shown, bool terminal, QObject *parent)
    : QObject(parent), m_err(err), m_shown(shown), m_terminal(terminal)
{
    if (m_shown && m_terminal) connect(&m_progress, &RunProgress::changed, this, &ProgressLine::draw);
}

QString ProgressLine::lineText(const ProgressView &view, const ProgressInfo &last)
{
    QString text = progress_summary(view);
    if (last.total > 0) text += kDot + tr_("message {} of {}", {QString::number(last.id), QString::number(last.total)});
    if (last.bytesTotal > 0) text += kDot + progress_bar_text(view);
    return text;
}

void ProgressLine::start()
{
    m_last = ProgressInfo{};
    m_plainLabel = 0;
    m_sincePlain.start();
    m_progress.start();
}

void ProgressLine::report(const ProgressInfo &info)
{
    m_last = info;
    m_progress.report(info);
    if (!m_shown || m_terminal) return;
    // start() sets m_plainLabel to 0, so the first report with another index prints at once;
    // within the same label the next line waits 10 seconds.
    if (info.labelIndex != m_plainLabel || m_sincePlain.elapsed() >= kPlainEveryMs) {
        m_plainLabel = info.labelIndex;
        m_sincePlain.restart();
        m_progress.flush();  // the view follows reports at its own pace
        put(m_err, lineText(m_progress.view(), m_last) + QLatin1Char('\n'));
    }
}

void ProgressLine::setFound(int found)
{
    m_progress.setFound(found);
}

void ProgressLine::finish()
{
    m_progress.finish();
    clear();
}

void ProgressLine::say(const QString &text)
{
    clear();
    put(m_err, text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n'));
    if (m_progress.view().running) draw();
}

void ProgressLine::draw()
{
    if (!m_shown || !m_terminal || !m_progress.view().running) return;
    QString text = lineText(m_progress.view(), m_last);
    const int room = terminalColumns(m_err) - 1;
    // On 80 columns `room` is 79: a longer text is cut to 78 characters and the ellipsis makes 79.
    if (text.size() > room) text = text.left(qMax(0, room - 1)) + QChar(0x2026);
    // Back to the start of the line, the text, the rest of the line erased.
    put(m_err, QLatin1Char('\r') + text + QStringLiteral("\x1b[K"));
    m_drawn = true;
}

void ProgressLine::clear()
{
    // Only draw() sets m_drawn, and only on a terminal, so no escape sequence reaches a log file
    // through here.
    if (!m_drawn) return;
    put(m_err, QStringLiteral("\r\x1b[K"));
    m_drawn = false;
}

} // namespace cli
