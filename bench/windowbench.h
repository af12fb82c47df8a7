#pragma once
// What the window benchmarks share: a main window that answers its own
// questions, and a watch on the window's event loop.
#include "app/mymainform.h"
#include "utils/globals.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace bench {

// The main window with its message boxes, questions, save dialog and browser
// answered without a person.
class QuietWindow : public MyMainForm {
public:
    QString saveName;
    QString saveFilter;
    int messages = 0;

protected:
    void message(QMessageBox::Icon, const QString &, const QString &) override { ++messages; }
    QMessageBox::StandardButton question(const QString &, const QString &) override { return QMessageBox::No; }
    QString askSaveFileName(const QString &, const QString &, QString *selected) override
    {
        if (selected && !saveFilter.isEmpty()) *selected = saveFilter;
        return saveName;
    }
    void openUrl(const QString &) override {}
};

// How late a 10 ms timer of the window's thread fires at worst: what a user
// would feel as a frozen window.
struct LoopWatch {
    QElapsedTimer last;
    qint64 worst = 0;
    QTimer tick;
    LoopWatch()
    {
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [this] { worst = qMax(worst, last.restart() - 10); });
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
