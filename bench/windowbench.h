#pragma once
// What the window benchmarks share: a main window that answers its own
// questions, and a watch on the window's event loop.
#include "app/mymainform.h"
#include "utils/globals.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

namespace bench {

// The main window with its message boxes, questions, save dialog and browser
// answered without a person.
class QuietWindow : public MyMainForm {
public:
    QString saveName;
    QString saveFilter;
    int messages = 0;
    QString lastMessage;

protected:
    void message(QMessageBox::Icon, const QString &, const QString &text) override
    {
        ++messages;
        lastMessage = text;
    }
    QMessageBox::StandardButton question(const QString &, const QString &) override { return QMessageBox::No; }
    int choose(QMessageBox::Icon, const QString &, const QString &text, const QStringList &, int defaultIndex,
               int) override
    {
        ++messages;
        lastMessage = text;
        return defaultIndex;
    }
    QString askSaveFileName(const QString &, const QString &, const QString &, QString *selected) override
    {
        if (selected && !saveFilter.isEmpty()) *selected = saveFilter;
        return saveName;
    }
    void openUrl(const QString &) override {}
    bool openFolder(const QString &) override { return true; }
};

// CPU time of the calling thread, in milliseconds.
inline qint64 threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How late a 10 ms timer of the window's thread fires at worst: the longest
// time a user would find the window frozen; and the share of it that the
// window's thread spent working (the rest it waited for a processor: on a
// busy machine, other programs' share).
struct LoopWatch {
    QElapsedTimer last;
    qint64 worst = 0;
    qint64 worstCpu = 0;
    qint64 cpu = threadCpuMs();
    QTimer tick;
    LoopWatch()
    {
        tick.setInterval(10);
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 late = last.restart() - 10;
            const qint64 now = threadCpuMs();
            if (late > worst) {
                worst = late;
                worstCpu = now - cpu;
            }
            cpu = now;
        });
        last.start();
        tick.start();
    }
};

// A configuration file of its own in `dir` (no first-run step) and a site
// check that reaches nothing, set before the window is built.
inline void useQuietConfig(const QTemporaryDir &dir)
{
    g_cfg = dir.filePath(QStringLiteral("Sorvadel_config.json"));
    QFile cfg(g_cfg);
    cfg.open(QIODevice::WriteOnly);
    cfg.write("{\"firstrun\": false}");
    cfg.close();
    MyMainForm::s_feedUrl = QStringLiteral("https://127.0.0.1:9/");
    MyMainForm::s_versionUrl = QStringLiteral("https://127.0.0.1:9/");
}

} // namespace bench
