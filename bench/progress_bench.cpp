// Progress benchmark: a worker thread reports messages as fast as a
// pipelined extraction can (thousands a second), each with a few found
// values; how long the window's event loop is ever blocked meanwhile, and
// whether every value still arrives.
//
//   build-bench/progress_bench [MESSAGES]
//
// Runs offscreen. The reference puts every report on screen as it comes
// (status line, bar and text), as the window did before it throttled them.
#include "bench/windowbench.h"
#include "forms/mainform.h"
#include "session/resultsmodel.h"
#include "utils/globals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {

using bench::LoopWatch;
using bench::QuietWindow;

constexpr int kValuesPerMessage = 2;

// Reports like the extraction worker: progress, then the message's new values.
class Producer : public QThread {
    Q_OBJECT
public:
    int messages = 0;
Q_SIGNALS:
    void progress(const ProgressInfo &info);
    void found(const FoundItem &item);

protected:
    void run() override
    {
        for (int i = 1; i <= messages; ++i) {
            ProgressInfo p{QStringLiteral("Order %1 shipped...").arg(i), QStringLiteral("Shop <orders@example.com>"),
                           QStringLiteral("person%1@example.com").arg(i), i,
                           messages, 1, 1, i * kValuesPerMessage, qint64(i) << 14,
                           qint64(messages) << 14};
            Q_EMIT progress(p);
            for (int k = 0; k < kValuesPerMessage; ++k)
                Q_EMIT found(FoundItem{QStringLiteral("p%1.%2@example.com").arg(i).arg(k), QStringLiteral("INBOX"),
                                       p.subject, p.from, p.to, std::nullopt, std::nullopt,
                                       QStringLiteral("body..."), {}});
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int messages = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 50000;
    QTemporaryDir dir;
    bench::useQuietConfig(dir);
    const int values = messages * kValuesPerMessage;

    QuietWindow w;
    w.show();
    w.loginthread_finished(LoginResult{true, {}, {}});
    w.findChild<QProgressBar *>()->show();
    w.findChild<QLabel *>(QStringLiteral("label_progress"))->show();
    QElapsedTimer t;
    {
        Producer producer;
        producer.messages = messages;
        QObject::connect(&producer, &Producer::progress, &w, &MyMainForm::processitemsign, Qt::QueuedConnection);
        QObject::connect(&producer, &Producer::found, &w, &MyMainForm::extractthread_updateitemsign,
                         Qt::QueuedConnection);
        LoopWatch watch;
        t.start();
        producer.start();
        while (w.results()->rowCount() < values)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        producer.wait();
        std::printf("%d reports, %d values (the program):        %6.2f s, window unresponsive at most %lld ms, "
                    "%d rows\n",
                    messages, values, t.elapsed() / 1000.0, static_cast<long long>(watch.worst),
                    w.results()->rowCount());
    }

    // Reference: every report on screen at once; the values into a plain
    // table one by one.
    QMainWindow plainWindow;
    auto *bar = new QProgressBar;
    auto *text = new QLabel;
    plainWindow.statusBar()->addPermanentWidget(text);
    plainWindow.statusBar()->addPermanentWidget(bar);
    auto *table = new QTableWidget(0, 8);
    plainWindow.setCentralWidget(table);
    plainWindow.show();
    {
        Producer producer;
        producer.messages = messages;
        int found = 0;
        QObject::connect(&producer, &Producer::progress, &plainWindow, [&](const ProgressInfo &p) {
            plainWindow.statusBar()->showMessage(QStringLiteral("Processing... %1/%2 | Subject:%3 | From:%4 | To:%5")
                                                     .arg(QString::number(p.id), QString::number(p.total), p.subject,
                                                          header_or_none(p.from), header_or_none(p.to)));
            bar->setRange(0, p.total);
            bar->setValue(p.id);
            text->setText(QStringLiteral("Label %1/%2 · %3 found").arg(p.labelIndex).arg(p.labelCount).arg(found));
        }, Qt::QueuedConnection);
        QObject::connect(&producer, &Producer::found, &plainWindow, [&](const FoundItem &f) {
            ++found;
            const int r = table->rowCount();
            table->insertRow(r);
            table->setItem(r, 0, new QTableWidgetItem(f.data));
        }, Qt::QueuedConnection);
        LoopWatch watch;
        t.start();
        producer.start();
        while (table->rowCount() < values) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        producer.wait();
        std::printf("%d reports, %d values (every report shown): %6.2f s, window unresponsive at most %lld ms\n",
                    messages, values, t.elapsed() / 1000.0, static_cast<long long>(watch.worst));
    }
    return 0;
}

#include "progress_bench.moc"
