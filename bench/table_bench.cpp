// Results table benchmark: how long the window takes to take in 100,000 found
// values and to export them, and how long the event loop is ever blocked
// while they arrive (what a user would feel as a frozen window).
//
//   build-bench/table_bench [ROWS]
//
// Runs offscreen. The reference is the simplest way of doing the same thing:
// one QTableWidget::insertRow and eight setItem calls per value, as they come.
#include "bench/windowbench.h"
#include "forms/mainform.h"
#include "mail/workers/extractthread.h"
#include "utils/globals.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {

using bench::LoopWatch;
using bench::QuietWindow;

FoundItem item(int i)
{
    const QString n = QString::number(i);
    return FoundItem{QStringLiteral("person%1@example.com").arg(i), QStringLiteral("INBOX"),
                     QStringLiteral("Order %1 shipped").arg(i % 700), QStringLiteral("Shop <orders@example.com>"),
                     QStringLiteral("person%1@example.com").arg(i), QStringLiteral("None"), QStringLiteral("None"),
                     QString(150, QLatin1Char('b')) + QStringLiteral("...")};
}

// Sends found values from its own thread as fast as it can, like an
// extraction worker on a mailbox full of new addresses.
class Producer : public QThread {
    Q_OBJECT
public:
    int rows = 0;
Q_SIGNALS:
    void found(const FoundItem &item);

protected:
    void run() override
    {
        for (int i = 0; i < rows; ++i) Q_EMIT found(item(i));
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir dir;
    bench::useQuietConfig(dir);

    QuietWindow w;
    w.show();
    w.loginthread_finished(LoginResult{QStringLiteral("ok"), {}, {}});

    QElapsedTimer t;
    {
        Producer producer;
        producer.rows = rows;
        QObject::connect(&producer, &Producer::found, &w, &MyMainForm::extractthread_updateitemsign, Qt::QueuedConnection);
        LoopWatch watch;
        t.start();
        producer.start();
        while (w.ui->tableWidget_results->rowCount() < rows) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        producer.wait();
        std::printf("append %d rows (the program):           %7.2f s, window unresponsive at most %lld ms\n", rows,
                    t.elapsed() / 1000.0, static_cast<long long>(watch.worst));
    }

    w.saveName = dir.filePath(QStringLiteral("out.csv"));
    w.saveFilter = QStringLiteral("CSV (UTF-8)(*.csv)");
    t.start();
    w.pushButton_exporttoexcel();
    std::printf("export %d rows as CSV:                  %7.2f s\n", rows, t.elapsed() / 1000.0);

    const int xlsRows = qMin(rows, 65535);
    w.ui->tableWidget_results->setRowCount(xlsRows);
    w.saveName = dir.filePath(QStringLiteral("out.xls"));
    w.saveFilter.clear();
    t.start();
    w.pushButton_exporttoexcel();
    std::printf("export %d rows as .xls:                  %7.2f s\n", xlsRows, t.elapsed() / 1000.0);

    // Reference: one row at a time straight into the table, as values come.
    QTableWidget plain(0, 8);
    plain.show();
    {
        Producer producer;
        producer.rows = rows;
        QObject::connect(&producer, &Producer::found, &plain, [&plain](const FoundItem &f) {
            const int r = plain.rowCount();
            plain.insertRow(r);
            auto *d = new QTableWidgetItem(f.data);
            d->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            d->setCheckState(Qt::Checked);
            plain.setItem(r, 0, d);
            const QString cells[] = {f.label, f.subject, f.from, f.to, f.cc, f.bcc, f.body};
            for (int c = 1; c < 8; ++c) plain.setItem(r, c, new QTableWidgetItem(cells[c - 1]));
        }, Qt::QueuedConnection);
        LoopWatch watch;
        t.start();
        producer.start();
        while (plain.rowCount() < rows) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        producer.wait();
        std::printf("append %d rows (one by one, reference): %7.2f s, window unresponsive at most %lld ms\n", rows,
                    t.elapsed() / 1000.0, static_cast<long long>(watch.worst));
    }
    return w.messages == 2 ? 0 : 1;
}

#include "table_bench.moc"
