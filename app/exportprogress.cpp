#include "app/exportprogress.h"

#include "utils/translating.h"

#include <QEventLoop>
#include <QLocale>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <exception>

bool save_rows_with_progress(QWidget *parent, SheetFormat format, const QString &path, const QStringList &header,
                             const ResultRows &rows)
{
    if (rows.size() < kExportInThreadRows) {
        export_rows(format, path, header, rows);
        return true;
    }
    // The rows are a snapshot, untouched by the table meanwhile.
    std::atomic<int> done{0};
    std::atomic<bool> cancel{false};
    bool cancelled = false;
    std::exception_ptr failure;
    QThread *writer = QThread::create([&] {
        try {
            export_rows(format, path, header, rows, [&](int n) {
                done = n;
                return !cancel;
            });
        } catch (const ExportCancelled &) {
            cancelled = true;
        } catch (...) {
            failure = std::current_exception();
        }
    });
    QProgressDialog progress(parent);
    progress.setWindowTitle(translating.convert(QStringLiteral("Export to Excel")));
    progress.setLabelText(utils::fill(translating.convert(QStringLiteral("Saving {} rows...")), {QLocale().toString(rows.size())}));
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    progress.setRange(0, rows.size());
    progress.setValue(0);
    QObject::connect(&progress, &QProgressDialog::canceled, &progress, [&cancel] { cancel = true; });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &progress, [&] { progress.setValue(done); });
    tick.start(100);
    QEventLoop loop;
    QObject::connect(writer, &QThread::finished, &loop, &QEventLoop::quit);
    writer->start();
    loop.exec();
    writer->wait();
    delete writer;
    if (failure) std::rethrow_exception(failure);
    return !cancelled;
}
