#pragma once
// A run's progress on standard error, from the session's RunProgress (the
// same pace and time left as the window) in the same words
// (text/progresstext.h): on a terminal one line rewritten in place;
// otherwise (a log file, a pipe) a plain line when a label starts and
// every few seconds. Every other line the program prints on standard error
// goes through say(), which keeps the two apart.
#include "session/runprogress.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdio>

namespace cli {

class ProgressLine : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kPlainEveryMs = 10000;

    // `shown`: false prints no progress (--quiet); `terminal`: whether `err`
    // is a terminal.
    ProgressLine(std::FILE *err, bool shown, bool terminal, QObject *parent = nullptr);

    void start();
    void report(const ProgressInfo &info);
    void setFound(int found);
    void finish();
    // A line of its own (the progress line is cleared and drawn again).
    void say(const QString &text);

    // Where a run stands, as one line: the label, the values found, the
    // time since the start, the message, and the label's bytes with the
    // time left when the server gave the sizes.
    static QString lineText(const ProgressView &view, const ProgressInfo &last);

private:
    void draw();
    void clear();

    std::FILE *m_err;
    bool m_shown;
    bool m_terminal;
    bool m_drawn = false;
    RunProgress m_progress;
    ProgressInfo m_last;
    QElapsedTimer m_sincePlain;
    int m_plainLabel = 0;
};

} // namespace cli
