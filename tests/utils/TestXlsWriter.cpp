// The .xls writer, checked by reading its files back with independent
// readers: python3-xlrd (cells, cell types, the compound-file container, the
// record layout) and, when installed, LibreOffice.
#include "common/sheettexts.h"
#include "common/testenv.h"
#include "common/fulldisk.h"
#include "utils/xlswriter.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Grid = QVector<QStringList>;

// Compares the sheet that xlrd read with the expected cells: every expected
// text as a text cell, every other cell empty.
QString compareSheet(const QJsonObject &sheet, const Grid &expected)
{
    int ncols = 0, nrows = 0;
    for (int r = 0; r < expected.size(); ++r)
        for (int c = 0; c < expected[r].size(); ++c)
            if (!expected[r][c].isEmpty()) {
                nrows = r + 1;
                ncols = std::max(ncols, c + 1);
            }
    if (sheet.value("nrows").toInt() != nrows || sheet.value("ncols").toInt() != ncols)
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(sheet.value("nrows").toInt())
            .arg(sheet.value("ncols").toInt())
            .arg(nrows)
            .arg(ncols);
    const QJsonArray rows = sheet.value("rows").toArray();
    for (int r = 0; r < nrows; ++r) {
        const QJsonArray cells = rows.at(r).toArray();
        for (int c = 0; c < ncols; ++c) {
            const QString want = c < expected[r].size() ? expected[r][c] : QString();
            const QJsonArray cell = cells.at(c).toArray();
            const int type = cell.at(0).toInt();
            const int wantType = want.isEmpty() ? 0 : 1; // xlrd: empty, text
            if (type != wantType || (wantType == 1 && cell.at(1).toString() != want))
                return QStringLiteral("cell %1,%2: type %3 \"%4\", expected type %5 \"%6\"")
                    .arg(r)
                    .arg(c)
                    .arg(type)
                    .arg(testenv::shorten(cell.at(1).toVariant().toString()))
                    .arg(wantType)
                    .arg(testenv::shorten(want));
        }
    }
    return QString();
}

XlsWorkbook fill(const Grid &grid)
{
    XlsWorkbook book(QStringLiteral("sheet"));
    for (int r = 0; r < grid.size(); ++r)
        for (int c = 0; c < grid[r].size(); ++c)
            book.write(r, c, grid[r][c]);
    return book;
}

Grid mixedGrid()
{
    return testenv::mixedTexts();
}

// Strings that meet record boundaries of the shared string table in each of
// the ways the format rules on: a string header that does not fit at the end
// of a record, a UTF-16 header with no room for its first character, a string
// that goes on in the next record (option byte repeated), a surrogate pair at
// the boundary, then many short strings and very long ones.
Grid boundaryGrid()
{
    Grid g;
    const int firstRoom = 8224 - 8; // the SST record after its two counts
    // Leaves 2 bytes: the next header (3 bytes) must move to a CONTINUE.
    g.append({QString(firstRoom - 3 - 2, QLatin1Char('a'))});
    // Fills the first CONTINUE but 3 bytes: too few for a UTF-16 header and
    // its first character.
    g.append({QString(8224 - 3 - 3, QLatin1Char('b'))});
    // UTF-16, leaves 5 bytes: the next one starts there and goes on.
    g.append({QString(4108, QChar(0x4E2D))});
    QString pairs = QString(QChar(0x6587));
    for (int i = 0; i < 6000; ++i)
        pairs += QStringLiteral("😀");
    g.append({pairs});
    for (int i = 0; i < 3000; ++i)
        g.append({QStringLiteral("item-%1-é").arg(i), QStringLiteral("項目 %1").arg(i), QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'))});
    QString longLatin;
    for (int i = 0; longLatin.size() < XlsWorkbook::kMaxCellChars; ++i)
        longLatin += QStringLiteral("%1;").arg(i);
    longLatin.truncate(XlsWorkbook::kMaxCellChars);
    g.append({longLatin});
    for (int k = 0; k < 4; ++k) {
        QString wide = QString(k, QChar(0x00E9)) + QString(QChar(0x4E2D));
        while (wide.size() < 20000 - 2)
            wide += QStringLiteral("中😀");
        g.append({wide});
    }
    QString longWide;
    while (longWide.size() < XlsWorkbook::kMaxCellChars)
        longWide += QStringLiteral("ü中");
    longWide.truncate(XlsWorkbook::kMaxCellChars);
    g.append({longWide});
    return g;
}

} // namespace

class TestXlsWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void smallWorkbookReadsBack()
    {
        SORVADEL_REQUIRE_PYTHON_MODULE("xlrd", "python3-xlrd");
        QTemporaryDir dir;
        Grid grid = mixedGrid();
        XlsWorkbook book = fill(grid);
        // Overwritten cells: the last write wins, an empty text blanks a cell.
        book.write(1, 2, QStringLiteral("first"));
        book.write(1, 2, QStringLiteral("second"));
        grid[1][2] = QStringLiteral("second");
        book.write(5, 3, QString());
        grid[5][3].clear();
        QCOMPARE(book.text(1, 2), QStringLiteral("second"));
        const QString path = dir.filePath(QStringLiteral("small.xls"));
        book.save(path);

        QString error;
        const QJsonObject o = testenv::runSheetDump(QStringLiteral("xls"), path, &error).object();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(o.value("warnings").toString(), QString());
        const QJsonArray sheets = o.value("sheets").toArray();
        QCOMPARE(sheets.size(), 1);
        QCOMPARE(sheets[0].toObject().value("name").toString(), QStringLiteral("sheet"));
        const QString diff = compareSheet(sheets[0].toObject(), grid);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        QCOMPARE(o.value("cell_xfs").toArray(), QJsonArray({15}));
        const QJsonObject records = o.value("records").toObject();
        QCOMPARE(records.value("00E0").toInt(), 21); // XF
        QCOMPARE(records.value("00FD").toInt(), 19); // LABELSST: one per non-empty cell
        // Under 4,096 bytes the stream lives in the mini stream.
        const QJsonObject cfb = o.value("cfb").toObject();
        QVERIFY(cfb.value("workbook_size").toInt() < 4096);
        QCOMPARE(cfb.value("minifat_sectors").toInt(), 1);
        QCOMPARE(o.value("file_size").toInt() % 512, 0);
    }

    void emptyWorkbookReadsBack()
    {
        SORVADEL_REQUIRE_PYTHON_MODULE("xlrd", "python3-xlrd");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("empty.xls"));
        XlsWorkbook(QStringLiteral("sheet")).save(path);
        QString error;
        const QJsonObject o = testenv::runSheetDump(QStringLiteral("xls"), path, &error).object();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(o.value("warnings").toString(), QString());
        QCOMPARE(o.value("sheets").toArray()[0].toObject().value("nrows").toInt(), 0);
    }

    void sharedStringTableAcrossRecords()
    {
        SORVADEL_REQUIRE_PYTHON_MODULE("xlrd", "python3-xlrd");
        QTemporaryDir dir;
        const Grid grid = boundaryGrid();
        const QString path = dir.filePath(QStringLiteral("sst.xls"));
        fill(grid).save(path);
        QString error;
        const QJsonObject o = testenv::runSheetDump(QStringLiteral("xls"), path, &error).object();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(o.value("warnings").toString(), QString());
        const QString diff = compareSheet(o.value("sheets").toArray()[0].toObject(), grid);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        QVERIFY2(o.value("sst_continues").toInt() >= 30, qPrintable(QString::number(o.value("sst_continues").toInt())));
        QVERIFY(o.value("sst_split_strings").toInt() >= 10);
        QVERIFY(o.value("sst_strings_starting_continue").toInt() >= 2);
        QCOMPARE(o.value("cfb").toObject().value("minifat_sectors").toInt(), 0);
    }

    // 65,536 rows (a header and 65,535 below it) of eight columns: a stream
    // big enough to need DIFAT sectors beyond the header's 109 FAT entries.
    void fullSheetReadsBack()
    {
        SORVADEL_REQUIRE_PYTHON_MODULE("xlrd", "python3-xlrd");
        QTemporaryDir dir;
        Grid grid;
        grid.reserve(XlsWorkbook::kMaxRows);
        for (int r = 0; r < XlsWorkbook::kMaxRows; ++r) {
            QStringList row;
            for (int c = 0; c < 8; ++c)
                row << QStringLiteral("row %1 column %2 text").arg(r).arg(c);
            grid.append(row);
        }
        const QString path = dir.filePath(QStringLiteral("full.xls"));
        fill(grid).save(path);
        QString error;
        const QJsonObject o = testenv::runSheetDump(QStringLiteral("xls"), path, &error).object();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(o.value("warnings").toString(), QString());
        QVERIFY(o.value("cfb").toObject().value("difat_sectors").toInt() >= 2);
        const QString diff = compareSheet(o.value("sheets").toArray()[0].toObject(), grid);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    void limitsRefusedAtWrite()
    {
        XlsWorkbook book(QStringLiteral("sheet"));
        book.write(XlsWorkbook::kMaxRows - 1, XlsWorkbook::kMaxColumns - 1, QStringLiteral("last cell"));
        book.write(0, 0, QString(XlsWorkbook::kMaxCellChars, QLatin1Char('x')));
        struct Case {
            int row, col, chars;
            const char *named;
        };
        const Case cases[] = {
            {XlsWorkbook::kMaxRows, 0, 1, "65,536 rows"},
            {0, XlsWorkbook::kMaxColumns, 1, "256 columns"},
            {0, 0, XlsWorkbook::kMaxCellChars + 1, "32,767 characters"},
        };
        for (const Case &c : cases) {
            try {
                book.write(c.row, c.col, QString(c.chars, QLatin1Char('y')));
                QFAIL(c.named);
            } catch (const XlsLimitError &e) {
                QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String(c.named)), e.what());
            }
        }
        // A refused write changes nothing.
        QCOMPARE(book.text(0, 0).size(), XlsWorkbook::kMaxCellChars);
        QVERIFY_EXCEPTION_THROWN(book.write(-1, 0, QStringLiteral("x")), std::out_of_range);
        for (const QString &name : {QString(), QString(32, QLatin1Char('s')), QStringLiteral("a/b"),
                                    QStringLiteral("x[1]"), QStringLiteral("'quoted'")})
            QVERIFY_EXCEPTION_THROWN(XlsWorkbook{name}, std::invalid_argument);
    }

    void failedSaveLeavesNothing()
    {
        QTemporaryDir dir;
        XlsWorkbook book = fill(boundaryGrid());

        // The folder is a file.
        const QString notDir = dir.filePath(QStringLiteral("plain"));
        QFile f(notDir);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QString target = notDir + QStringLiteral("/out.xls");
        try {
            book.save(target);
            QFAIL("saved into a file");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("cannot write ") + target + ": "), e.what());
        }
        QCOMPARE(testenv::fileNames(dir.path()), QStringList{QStringLiteral("plain")});

        // A read-only folder (root writes anyway, so only as another user).
        if (::geteuid() != 0) {
            const QString ro = dir.filePath(QStringLiteral("ro"));
            QVERIFY(QDir().mkdir(ro));
            QVERIFY(QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner));
            QVERIFY_EXCEPTION_THROWN(book.save(ro + QStringLiteral("/out.xls")), std::runtime_error);
            QCOMPARE(testenv::fileNames(ro), QStringList());
            QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }

        // The disk fills up mid-write (a file size limit stands in for it):
        // the earlier file stays as it was and no partial file is left.
        const QString sub = dir.filePath(QStringLiteral("full"));
        QVERIFY(QDir().mkdir(sub));
        QString message;
        const QString wrong = testenv::saveOverWhileDiskFull(
            sub, QStringLiteral("result.xls"), [&](const QString &path) { book.save(path); }, &message);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY2(message.endsWith(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(message));
    }

    void libreOfficeOpens()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
            QSKIP("LibreOffice (soffice) is not installed: the check with a second reader is skipped");
        QTemporaryDir dir;
        Grid small = mixedGrid();
        const Grid big = boundaryGrid();
        fill(small).save(dir.filePath(QStringLiteral("small.xls")));
        fill(big).save(dir.filePath(QStringLiteral("big.xls")));

        QString log;
        const QString failed = testenv::convertWithLibreOffice(
            {dir.filePath(QStringLiteral("small.xls")), dir.filePath(QStringLiteral("big.xls"))},
            dir.filePath(QStringLiteral("out")), &log);
        QVERIFY2(failed.isEmpty(), qPrintable(failed + log));

        for (const auto &[name, grid] : {std::pair<QString, Grid>{QStringLiteral("small"), small},
                                         std::pair<QString, Grid>{QStringLiteral("big"), big}}) {
            QString error;
            const QJsonArray rows = testenv::runSheetDump(QStringLiteral("csv"), dir.filePath("out/" + name + ".csv"), &error).array();
            QVERIFY2(error.isEmpty(), qPrintable(error + log));
            // LibreOffice writes the used area; blank rows and cells come out
            // as empty fields.
            QCOMPARE(rows.size(), grid.size());
            for (int r = 0; r < grid.size(); ++r) {
                const QJsonArray row = rows[r].toArray();
                for (int c = 0; c < row.size(); ++c) {
                    const QString want = c < grid[r].size() ? grid[r][c] : QString();
                    QVERIFY2(row[c].toString() == want,
                             qPrintable(QStringLiteral("%1: cell %2,%3: \"%4\", expected \"%5\"")
                                            .arg(name)
                                            .arg(r)
                                            .arg(c)
                                            .arg(testenv::shorten(row[c].toString()), testenv::shorten(want))));
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestXlsWriter)
#include "TestXlsWriter.moc"
