// Results table benchmark: a million found values through the real main
// window, offscreen.
//
//   build-bench/table_bench [ROWS] [--no-reference]     (default 1,000,000)
//
// Measures, with a reference done the plain way in the same run:
// - appending: a thread sends ROWS values as fast as it can, one queued
//   signal each, as an extraction worker does; total time and the longest
//   time the window's event loop could not react (a 10 ms timer's lateness).
//   Then again at 200,000 values a second, fifty times what a worker reading
//   mail finds.
//   Reference: the table as the program had it before, a QTableWidget filled
//   with eight items a row, 2,000 rows a turn.
// - the memory the rows take (heap in use, glibc's mallinfo2: its arenas and
//   the large blocks it maps apart from them).
// - a filter keystroke to the repainted view. Reference: QSortFilterProxyModel
//   with a fixed-string, case-insensitive filter over all columns.
// - a sort by a header click (the value, texts, the message count, the
//   last sending time). Reference: QSortFilterProxyModel::sort.
// - the values' figures changing: a thread sends batches of 5,000 figure
//   updates four times a second (a worker sends its changes at most that
//   often; 20,000 a second is more than a fast run changes), with the table
//   sorted by the message count; how long the window could not react.
// - exports of every row: .xlsx, CSV, and .xls of the format's 65,535 rows.
//   Reference for .xlsx: the same rows straight into libxlsxwriter, one call
//   a cell, nothing else.
#include "bench/windowbench.h"
#include "forms/mainform.h"
#include "mail/workers/extractthread.h"
#include "mail/workers/signaltypes.h"
#include "session/resultsmodel.h"
#include "utils/globals.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QRandomGenerator>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <xlsxwriter.h>

#include <cstdio>
#include <ctime>
#include <malloc.h>

namespace {

using bench::LoopWatch;
using bench::QuietWindow;

// Heap in use: glibc's arenas (uordblks) and the blocks it maps apart from
// them (hblkhd: every request above its mmap threshold, 128 KB to 32 MB,
// such as a large vector), which uordblks leaves out.
struct Heap {
    qint64 arenas = 0;
    qint64 mapped = 0;
    qint64 total() const { return arenas + mapped; }
    Heap operator-(const Heap &o) const { return {arenas - o.arenas, mapped - o.mapped}; }
};

Heap heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 m = mallinfo2();
    return {qint64(m.uordblks), qint64(m.hblkhd)};
}

double mb(qint64 bytes)
{
    return bytes / 1048576.0;
}

// Processor time of the whole process (all threads) in seconds: steadier
// than the wall clock on a shared machine.
double processCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// What a mailbox yields: messages from a few thousand senders with one to
// six new addresses each (their To and Cc lines), the headers and the body
// start shared by the values of one message, a tenth in Japanese; each
// value in one to a few hundred messages over ten years, two in three with
// a name.
QVector<FoundItem> generate(int rows)
{
    QRandomGenerator rng(1);
    const QStringList first = {"anna", "bernd", "carla", "dmitri", "emma", "farid", "greta", "hiro", "ines", "jonas",
                               "karin", "liam", "mei", "noah", "olga", "pavel", "quinn", "rosa", "sven", "tara"};
    const QStringList last = {"meyer", "schmidt", "tanaka", "garcia", "novak", "smith", "rossi", "kowalski", "dubois",
                              "johansson", "silva", "chen", "okafor", "larsen", "haddad", "ivanova"};
    const QStringList domains = {"example.com", "mail.example.org", "firma.example.de", "shop.example.net",
                                 "uni.example.edu", "example.co.jp"};
    const QStringList labels = {"INBOX", "Archive", "Orders", "Customers", "日本語", "Sent"};
    const QStringList words = {"order", "invoice", "delivery", "meeting", "please", "thanks", "regards", "update",
                               "attached", "question", "tomorrow", "report", "price", "offer", "Bestellung", "Rechnung"};
    const QStringList jwords = {"注文", "請求書", "配送", "会議", "よろしく", "お願い", "見積", "確認"};
    const qint64 tenYearsAgo = 1420070400000;  // 2015-01-01
    auto figures = [&] {
        ValueFigures f;
        const int r = int(rng.bounded(100));
        f.messages = r < 60 ? 1 : r < 90 ? 2 + int(rng.bounded(10)) : 12 + int(rng.bounded(300));
        f.firstSeen = tenYearsAgo + qint64(rng.bounded(3650)) * 86400000 + qint64(rng.bounded(86400000));
        f.lastSeen = *f.firstSeen + (f.messages > 1 ? qint64(rng.bounded(700)) * 86400000 + qint64(rng.bounded(86400000)) : 0);
        if (rng.bounded(3) != 0) {
            QString given = first.at(rng.bounded(first.size())), family = last.at(rng.bounded(last.size()));
            given[0] = given[0].toUpper();
            family[0] = family[0].toUpper();
            f.name = given + QLatin1Char(' ') + family;
        }
        return f;
    };
    auto address = [&](int n) {
        return QStringLiteral("%1.%2%3@%4")
            .arg(first.at(rng.bounded(first.size())), last.at(rng.bounded(last.size())))
            .arg(n)
            .arg(domains.at(rng.bounded(domains.size())));
    };
    QVector<FoundItem> items;
    items.reserve(rows);
    int serial = 0;
    while (items.size() < rows) {
        const bool japanese = rng.bounded(10) == 0;
        const int values = 1 + int(rng.bounded(6));
        QString body;
        while (body.size() < 150) {
            body += (japanese ? jwords.at(rng.bounded(jwords.size())) : words.at(rng.bounded(words.size())));
            body += QLatin1Char(' ');
        }
        body = body.left(150) + QStringLiteral("...");
        const QString subject = japanese ? QStringLiteral("ご注文 %1 の確認").arg(rng.bounded(5000))
                                         : QStringLiteral("Re: %1 %2").arg(words.at(rng.bounded(words.size()))).arg(rng.bounded(5000));
        const QString from = QStringLiteral("\"%1\" <sender%2@example.com>").arg(last.at(rng.bounded(last.size()))).arg(rng.bounded(3000));
        QStringList found;
        for (int v = 0; v < values; ++v) found << address(serial++);
        const QString to = found.mid(0, (values + 1) / 2).join(QStringLiteral(", "));
        const QString cc = values > 1 ? found.mid((values + 1) / 2).join(QStringLiteral(", ")) : QStringLiteral("None");
        const QString label = labels.at(rng.bounded(labels.size()));
        const QString none = QStringLiteral("None");
        for (const QString &value : found) {
            if (items.size() >= rows) break;
            items.append(FoundItem{value, label, subject, from, to, cc, none, body, figures()});
        }
    }
    return items;
}

// Sends found values from its own thread as fast as it can, like an
// extraction worker on a mailbox full of new addresses.
class Producer : public QThread {
    Q_OBJECT
public:
    const QVector<FoundItem> *items = nullptr;
    int perMs = 0; // values a millisecond at most; 0: as fast as it can
Q_SIGNALS:
    void found(const FoundItem &item);

protected:
    void run() override
    {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < items->size(); ++i) {
            if (perMs > 0 && i % perMs == 0)
                while (clock.elapsed() < i / perMs) QThread::usleep(200);
            Q_EMIT found(items->at(i));
        }
    }
};

// Sends figure updates from its own thread, batches of `batch` indexes every
// quarter second, as a run's worker sends them.
class FiguresProducer : public QThread {
public:
    ExtractThread *sender = nullptr;
    int rows = 0;
    int batches = 0;
    int batch = 0;

protected:
    void run() override
    {
        QRandomGenerator rng(3);
        for (int b = 0; b < batches; ++b) {
            FiguresUpdates updates;
            updates.reserve(size_t(batch));
            for (int i = 0; i < batch; ++i) {
                const qint64 when = 1420070400000 + qint64(rng.bounded(3650)) * 86400000;
                updates.push_back({int(rng.bounded(rows)), ValueFigures{1 + int(rng.bounded(400)), when, when, QString()}});
            }
            Q_EMIT sender->figuressign(updates);
            QThread::msleep(250);
        }
    }
};

// Appends through a queued signal per value into whatever `take` does, and
// waits until `count` says all arrived.
template<typename Receiver, typename Take, typename Count>
void appendAll(const QVector<FoundItem> &items, Receiver *receiver, Take take, Count count, const char *what,
               int perMs = 0)
{
    Producer producer;
    producer.items = &items;
    producer.perMs = perMs;
    QObject::connect(&producer, &Producer::found, receiver, take, Qt::QueuedConnection);
    LoopWatch watch;
    QElapsedTimer t;
    t.start();
    producer.start();
    while (count() < items.size()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    producer.wait();
    std::printf("%-44s %8.2f s, window unresponsive at most %lld ms (%lld ms of it working)\n", what,
                t.elapsed() / 1000.0, static_cast<long long>(watch.worst), static_cast<long long>(watch.worstCpu));
}

// A step of the user's, until the view has repainted.
template<typename Step>
double timed(QAbstractItemView *view, Step step)
{
    QElapsedTimer t;
    t.start();
    step();
    QCoreApplication::processEvents();
    view->viewport()->repaint();
    return t.elapsed() / 1000.0;
}

void xlsxReference(const ResultRows &rows, const QStringList &header, const QString &path)
{
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook *book = workbook_new_opt(path.toUtf8().constData(), &options);
    lxw_worksheet *sheet = workbook_add_worksheet(book, "sheet");
    for (int c = 0; c < header.size(); ++c) worksheet_write_string(sheet, 0, lxw_col_t(c), header.at(c).toUtf8().constData(), nullptr);
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < ResultsModel::kColumns; ++c) {
            const QString text = rows.cell(r, c);
            if (!text.isEmpty())
                worksheet_write_string(sheet, lxw_row_t(r + 1), lxw_col_t(c), text.toUtf8().constData(), nullptr);
        }
    workbook_close(book);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    int rows = 1000000;
    bool reference = true;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--no-reference") == 0) reference = false;
        else rows = QString::fromLocal8Bit(argv[i]).toInt();
    }
    QTemporaryDir dir;
    bench::useQuietConfig(dir);

    QuietWindow w;
    w.resize(1417, 898);
    w.show();
    w.loginthread_finished(LoginResult{true, {}, {}});
    ResultsModel *model = w.results();
    QTableView *view = w.ui->tableWidget_results;
    std::printf("%d rows, Sorvadel beside the reference\n\n", rows);

    // ---- append and memory
    const Heap heapBefore = heapInUse();
    QVector<FoundItem> items = generate(rows);
    appendAll(items, &w, &MyMainForm::extractthread_updateitemsign, [&] { return model->foundCount(); },
              "append (Sorvadel: model, batched)");
    model->clear();
    // A worker that reads mail finds a few thousand new values a second;
    // here fifty times that.
    appendAll(items, &w, &MyMainForm::extractthread_updateitemsign, [&] { return model->foundCount(); },
              "append at 200,000 values/s (Sorvadel)", 200);
    items = QVector<FoundItem>();
    const Heap heapModel = heapInUse() - heapBefore;
    std::printf("%-44s %8.1f MB (%.0f bytes a row; %.0f in the arenas alone)\n", "memory of the rows (Sorvadel)",
                mb(heapModel.total()), double(heapModel.total()) / rows, double(heapModel.arenas) / rows);

    // ---- filter keystrokes
    std::printf("\nfilter keystroke to repainted view (Sorvadel):\n");
    QLineEdit *filter = w.ui->lineEdit_filter;
    double worstKey = 0;
    const auto type = [&](const QString &label, auto step) {
        const double s = timed(view, step);
        worstKey = qMax(worstKey, s);
        std::printf("  %-30s %8.3f s, %d rows shown\n", qPrintable(label), s, model->shownCount());
    };
    for (const QString &k : {QStringLiteral("s"), QStringLiteral("c"), QStringLiteral("h")})
        type(QStringLiteral("type \"%1\"").arg(filter->text() + k), [&] { filter->insert(k); });
    type(QStringLiteral("backspace"), [&] { filter->backspace(); });
    type(QStringLiteral("clear"), [&] { filter->clear(); });
    for (const QString &k : {QStringLiteral("q"), QStringLiteral("x"), QStringLiteral("z")})
        type(QStringLiteral("type \"%1\" (none at the end)").arg(filter->text() + k), [&] { filter->insert(k); });
    type(QStringLiteral("clear"), [&] { filter->clear(); });
    type(QStringLiteral("paste \"example.co.jp\""), [&] { filter->setText(QStringLiteral("example.co.jp")); });
    type(QStringLiteral("clear"), [&] { filter->clear(); });
    std::printf("  %-30s %8.3f s\n", "worst keystroke", worstKey);

    // ---- sort
    std::printf("\nsort by a header click (Sorvadel):\n");
    QHeaderView *header = view->horizontalHeader();
    const auto click = [&](const char *what, int column) {
        std::printf("  %-30s %8.3f s\n", what, timed(view, [&] { Q_EMIT header->sectionClicked(column); }));
    };
    click("Data, ascending", 0);
    click("Data, descending", 0);
    click("Subject", 2);
    click("Label", 1);
    click("Messages, ascending", 8);
    click("Messages, descending", 8);
    click("Last seen, ascending", 10);
    click("Last seen, descending", 10);
    std::printf("  %-30s %8.3f s\n", "order found (corner)",
                timed(view, [&] { view->findChild<QAbstractButton *>()->click(); }));

    // ---- figures changing while sorted by them
    {
        click("Messages, ascending", 8);
        FiguresProducer producer;
        producer.sender = w.extractthread;
        producer.rows = rows;
        producer.batches = 40;
        producer.batch = 5000;
        const auto messagesOf = [&](int row) { return model->figures(row).messages; };
        LoopWatch watch;
        QElapsedTimer t;
        t.start();
        producer.start();
        while (!producer.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::processEvents();
        w.ui->pushButton_checkall->click();  // the feed takes in what waits
        bool sorted = true;
        for (int r = 1; r < model->rowCount() && sorted; ++r) sorted = messagesOf(r - 1) <= messagesOf(r);
        std::printf("  %-30s %8.2f s, window unresponsive at most %lld ms (%lld ms of it working)%s\n",
                    "200,000 figure updates in 10 s", t.elapsed() / 1000.0, static_cast<long long>(watch.worst),
                    static_cast<long long>(watch.worstCpu), sorted ? "" : ", NOT SORTED");
        view->findChild<QAbstractButton *>()->click();
    }

    // ---- exports
    std::printf("\nexport every row (Sorvadel):\n");
    const ResultRows all = model->checkedShownRows();
    QElapsedTimer t;
    w.saveName = dir.filePath(QStringLiteral("out.xlsx"));
    w.saveFilter = QStringLiteral("Excel Workbook (*.xlsx)");
    t.start();
    const double xlsxCpu = processCpu();
    w.pushButton_exporttoexcel();
    std::printf("  %-30s %8.2f s (%.2f s CPU), %.1f MB (%s)\n", ".xlsx", t.elapsed() / 1000.0, processCpu() - xlsxCpu,
                mb(QFileInfo(w.saveName).size()), qPrintable(w.lastMessage));
    w.saveName = dir.filePath(QStringLiteral("out.csv"));
    w.saveFilter = QStringLiteral("CSV (UTF-8)(*.csv)");
    t.start();
    w.pushButton_exporttoexcel();
    std::printf("  %-30s %8.2f s, %.1f MB\n", "CSV", t.elapsed() / 1000.0, mb(QFileInfo(w.saveName).size()));
    if (model->shownCount() > 65535) {
        QVector<int> beyond;
        for (int r = 65535; r < model->shownCount(); ++r) beyond << r;
        model->setRowsChecked(beyond, false);
    }
    w.saveName = dir.filePath(QStringLiteral("out.xls"));
    w.saveFilter.clear();
    t.start();
    w.pushButton_exporttoexcel();
    std::printf("  %-30s %8.2f s\n", ".xls, 65,535 rows", t.elapsed() / 1000.0);

    if (!reference) return 0;

    // ---- references
    std::printf("\nreference:\n");
    t.start();
    const double referenceCpu = processCpu();
    xlsxReference(all, model->headerCaptions(), dir.filePath(QStringLiteral("ref.xlsx")));
    std::printf("  %-42s %8.2f s (%.2f s CPU), %.1f MB\n", ".xlsx, libxlsxwriter alone", t.elapsed() / 1000.0,
                processCpu() - referenceCpu, mb(QFileInfo(dir.filePath(QStringLiteral("ref.xlsx"))).size()));

    // QSortFilterProxyModel over the same model, without a view, on the
    // first 100,000 rows at most: at a million rows its first narrowing
    // keystroke took over three minutes here (it removes the rows that no
    // longer pass range by range from its own tables), and with a view on
    // it, more than ten.
    {
        const int proxyRows = qMin(rows, 100000);
        ResultsModel part;
        {
            QVector<FoundItem> some = generate(proxyRows);
            part.append(some.constData(), some.size());
        }
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&part);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        proxy.setFilterKeyColumn(-1);
        QTableView proxyView; // stays without a model; timed() repaints it
        double proxyWorst = 0;
        for (const char *needle : {"s", "sc", "sch", "sc", "", "q", "qx", "qxz", ""}) {
            const double s = timed(&proxyView, [&] { proxy.setFilterFixedString(QString::fromLatin1(needle)); });
            proxyWorst = qMax(proxyWorst, s);
            std::printf("  %-42s %8.3f s, %d of %d rows shown\n",
                        qPrintable(QStringLiteral("proxy filter \"%1\"").arg(needle)), s, proxy.rowCount(), proxyRows);
        }
        std::printf("  %-42s %8.3f s\n", "proxy filter, worst keystroke", proxyWorst);
        std::printf("  %-42s %8.3f s\n", "proxy sort, Data",
                    timed(&proxyView, [&] { proxy.sort(0, Qt::AscendingOrder); }));
        std::printf("  %-42s %8.3f s\n", "proxy sort, Subject",
                    timed(&proxyView, [&] { proxy.sort(2, Qt::AscendingOrder); }));
    }

    // The table as it was: a QTableWidget, eight items a row, 2,000 rows a turn.
    {
        QTableWidget plain(0, 8);
        plain.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        plain.resize(1000, 600);
        plain.show();
        const Heap heapPlainBefore = heapInUse();
        QVector<FoundItem> again = generate(rows);
        QVector<FoundItem> pending;
        QTimer flush;
        flush.setSingleShot(true);
        QObject::connect(&flush, &QTimer::timeout, [&] {
            const int count = qMin(2000, pending.size());
            const int first = plain.rowCount();
            plain.setRowCount(first + count);
            for (int i = 0; i < count; ++i) {
                const FoundItem &f = pending.at(i);
                auto *d = new QTableWidgetItem(f.data);
                d->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
                d->setCheckState(Qt::Checked);
                plain.setItem(first + i, 0, d);
                const QString cells[] = {f.label,
                                         header_or_none(f.subject),
                                         header_or_none(f.from),
                                         header_or_none(f.to),
                                         header_or_none(f.cc),
                                         header_or_none(f.bcc),
                                         f.body};
                for (int c = 1; c < 8; ++c) plain.setItem(first + i, c, new QTableWidgetItem(cells[c - 1]));
            }
            pending.remove(0, count);
            if (!pending.isEmpty()) flush.start(0);
        });
        appendAll(again, &plain, [&](const FoundItem &f) {
            pending.append(f);
            if (!flush.isActive()) flush.start(50);
        }, [&] { return plain.rowCount(); }, "  append (QTableWidget, 2,000 rows a turn)");
        again = QVector<FoundItem>();
        const Heap heapPlain = heapInUse() - heapPlainBefore;
        std::printf("  %-42s %8.1f MB (%.0f bytes a row; %.0f in the arenas alone)\n", "memory of the rows (QTableWidget)",
                    mb(heapPlain.total()), double(heapPlain.total()) / rows, double(heapPlain.arenas) / rows);
    }
    return 0;
}

#include "table_bench.moc"
