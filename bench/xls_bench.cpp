// Times the spreadsheet writers on results-table-sized data: a header row and
// 65,535 rows of eight columns as .xls (the format's limit), 100,000 rows as
// CSV, next to Python's csv module and, when installed, xlwt on the same
// rows.
//
//   xls_bench [CSV_ROWS]      (default 100000)
#include "utils/csvwriter.h"
#include "utils/xlswriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Rows shaped like extraction results: a distinct value, a few labels, a
// few hundred subjects and senders, mostly "None" for Cc and Bcc, and a
// 150-character body start with "..." (some of it non-Latin).
QList<QStringList> makeRows(int count)
{
    // Two of the five labels hold non-Latin-1 or accented letters, so the writers also have to
    // encode text beyond ASCII.
    const QStringList labels = {"INBOX", "Sent", "Archive", QStringLiteral("Entwürfe"), QStringLiteral("受信トレイ")};
    QList<QStringList> rows;
    rows.reserve(count + 1);
    rows.append({"Data", "Label", "Subject", "From", "To", "Cc", "Bcc", "Body"});
    for (int i = 0; i < count; ++i) {
        // Subjects repeat every 700 rows and senders every 300 values of s. Row i = 1000 gives s =
        // 300, so its subject names order 300 and its sender is Shop 0.
        const int s = i % 700;
        // The first arg() fills %1 and the second %2. Order numbers run from 100000 to 104999, so
        // they stay six digits wide.
        QString body = QStringLiteral("Hello %1, thank you for your order no. %2. Your parcel leaves our depot in "
                                      "Zürich today; questions? Call us.")
                           .arg(s)
                           .arg(100000 + i % 5000);
        if (i % 10 == 0)
            body += QStringLiteral(" 詳細はこちら");
        // The last argument makes leftJustified cut as well as pad: the text is exactly 150
        // characters before the dots and 153 after them.
        body = body.leftJustified(150, QLatin1Char(' '), true) + "...";
        rows.append({QStringLiteral("user%1@example%2.org").arg(i).arg(i % 37),
                     labels[i % labels.size()],
                     QStringLiteral("Re: your order %1 - shipping update").arg(s),
                     QStringLiteral("Shop %1 <news%1@shop.example>").arg(s % 300),
                     QStringLiteral("me@example.org"),
                     i % 9 ? QStringLiteral("None") : QStringLiteral("team@example.org"),
                     QStringLiteral("None"),
                     body});
    }
    return rows;
}

// Reading the timer does not stop it, so each phase in main calls restart() before its work
// begins.
double seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int csvRows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    // One row of the sheet is kept for the header. With the default 100000, the .xls part gets
    // 65,535 data rows while the CSV gets them all.
    const int xlsRows = std::min(csvRows, XlsWorkbook::kMaxRows - 1);
    // The directory and the files in it are deleted when this goes out of scope, so it has to
    // outlive the Python run, which is given paths inside it.
    QTemporaryDir dir;
    // Built before the timer starts, so the cost of making the rows is in none of the figures.
    const QList<QStringList> rows = makeRows(csvRows);

    QElapsedTimer t;
    t.start();
    XlsWorkbook book(QStringLiteral("sheet"));
    // Row 0 is the header, hence <=: xlsRows data rows need indexes 0 to xlsRows.
    for (int r = 0; r <= xlsRows; ++r)
        for (int c = 0; c < rows[r].size(); ++c)
            book.write(r, c, rows[r][c]);
    const double xlsFill = seconds(t);
    t.restart();
    const int streamBytes = book.biffStream().size();
    const double xlsStream = seconds(t);
    t.restart();
    const QString xlsPath = dir.filePath("bench.xls");
    book.save(xlsPath);
    const double xlsSave = seconds(t);

    t.restart();
    const QString csvPath = dir.filePath("bench.csv");
    write_csv(csvPath, rows);
    const double csvTime = seconds(t);

    std::printf("rows: .xls %d + header, CSV %d + header, 8 columns\n\n", xlsRows, csvRows);
    std::printf("%-34s %10s %12s\n", "writer", "seconds", "file MB");
    // Filling the workbook writes no file, so the size column shows 0.0.
    std::printf("%-34s %10.3f %12.1f\n", "XlsWorkbook write() (all cells)", xlsFill, 0.0);
    std::printf("%-34s %10.3f %12.1f\n", "XlsWorkbook biffStream() alone", xlsStream, streamBytes / 1e6);
    std::printf("%-34s %10.3f %12.1f\n", "XlsWorkbook save() (incl. fsync)", xlsSave, QFileInfo(xlsPath).size() / 1e6);
    std::printf("%-34s %10.3f %12.1f\n", "write_csv() (incl. fsync)", csvTime, QFileInfo(csvPath).size() / 1e6);

    QProcess ref;
    // The script gets the CSV path, a row count that includes the header, and the directory where
    // its own ref.csv and ref.xls are looked for below.
    ref.start("/usr/bin/python3", {SORVADEL_SOURCE_DIR "/bench/xls_reference.py", csvPath,
                                   QString::number(xlsRows + 1), dir.path()});
    // The -1 waits without a time limit. A missing interpreter or a failing script still ends with
    // status 0, because the figures of the C++ writers are already printed.
    if (!ref.waitForFinished(-1) || ref.exitCode() != 0) {
        std::printf("\n(reference not run: %s)\n", ref.readAllStandardError().constData());
        return 0;
    }
    const QJsonObject o = QJsonDocument::fromJson(ref.readAllStandardOutput()).object();
    std::printf("%-34s %10.3f %12.1f\n", "reference: Python csv.writer", o.value("csv").toDouble(),
                QFileInfo(dir.filePath("ref.csv")).size() / 1e6);
    // A missing "xls" key is how the script's answer says that xlwt was not there.
    if (o.contains("xls"))
        std::printf("%-34s %10.3f %12.1f\n", "reference: Python xlwt (fill+save)", o.value("xls").toDouble(),
                    QFileInfo(dir.filePath("ref.xls")).size() / 1e6);
    else
        std::printf("%-34s %10s\n", "reference: Python xlwt", "(python3-xlwt not installed)");
    return 0;
}
