// The .xlsx writer, checked by reading its files back with independent
// readers: python3-openpyxl and LibreOffice.
#include "common/fulldisk.h"
#include "common/sheettexts.h"
#include "common/testenv.h"
#include "utils/xlsxwriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {

using Grid = QVector<QStringList>;

void save(const QString &path, const Grid &grid)
{
    XlsxWriter w(path, QStringLiteral("sheet"));
    for (const QStringList &row : grid) w.writeRow(row);
    w.commit();
}

// Texts of every kind, with blank cells in between, markup, white space at
// either end and characters beyond the BMP; openpyxl reads each back
// exactly.
Grid mixedGrid()
{
    Grid g = testenv::mixedTexts();
    g.append({QStringLiteral("<a href=\"x\">&amp;</a>"), QStringLiteral("]]>"), QStringLiteral("&#65;")});
    g.append({QStringLiteral("\tlead"), QStringLiteral("trail\n"), QStringLiteral("𠮷野家 𝄞"), QStringLiteral("a_b_x")});
    return g;
}

// Texts that only get into the XML escaped: control characters, a carriage
// return, the two non-characters, and texts that look like the format's own
// escapes. openpyxl shows the escapes as they are; LibreOffice undoes them.
Grid escapeGrid()
{
    return {{QStringLiteral("a\x01" "b\x1f" "c"), QStringLiteral("cr\rlf"), QStringLiteral("\r lead"), QStringLiteral("_x0041_"),
             QStringLiteral("x_x005F_y"), QString(QChar(0xFFFE)) + QStringLiteral("z") + QChar(0xFFFF),
             QStringLiteral("_x12_ _xZZZZ_ __x0041__ _x4_")}};
}

// Rows shaped like the results table's.
Grid resultRows(int count)
{
    Grid g;
    g.reserve(count + 1);
    g.append({"Data", "Label", "Subject", "From", "To", "Cc", "Bcc", "Body"});
    for (int i = 0; i < count; ++i)
        g.append({QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')), QStringLiteral("INBOX"),
                  QStringLiteral("Bestellung %1 versandt – 注文").arg(i % 700), QStringLiteral("Shop <shop@example.com>"),
                  QStringLiteral("p%1@example.com").arg(i), QStringLiteral("None"), QString(),
                  QStringLiteral("Hello %1, your order is on its way...").arg(i)});
    return g;
}

using Cells = QVector<XlsxWriter::Cell>;

QVector<Cells> typed(const Grid &grid)
{
    QVector<Cells> out;
    for (const QStringList &row : grid) out.append(Cells(row.begin(), row.end()));
    return out;
}

// The sheet as openpyxl read it against the expected cells: text cells with
// the texts, numeric cells with the numbers, every other cell blank.
QString compareSheet(const QJsonObject &sheet, const QVector<Cells> &expected)
{
    const QJsonArray rows = sheet.value(QStringLiteral("rows")).toArray();
    if (rows.size() != expected.size())
        return QStringLiteral("%1 rows, expected %2").arg(rows.size()).arg(expected.size());
    for (int r = 0; r < expected.size(); ++r) {
        const QJsonArray cells = rows.at(r).toArray();
        for (int c = 0; c < qMax(cells.size(), expected[r].size()); ++c) {
            const XlsxWriter::Cell want = c < expected[r].size() ? expected[r][c] : XlsxWriter::Cell(QString());
            const QJsonArray cell = cells.at(c).toArray();
            const QString type = cell.at(0).toString();
            const bool ok = want.isNumber()        ? type == QLatin1String("n") && cell.at(1).isDouble() &&
                                                         cell.at(1).toDouble() == want.number()
                            : want.text().isEmpty() ? cell.at(1).isNull()
                                                    : type == QLatin1String("s") && cell.at(1).toString() == want.text();
            if (!ok)
                return QStringLiteral("cell %1,%2: type %3 \"%4\", expected \"%5\"")
                    .arg(r)
                    .arg(c)
                    .arg(type, testenv::shorten(cell.at(1).toVariant().toString()),
                         want.isNumber() ? QString::number(want.number(), 'g', 17) : testenv::shorten(want.text()));
        }
    }
    return QString();
}

QString compareSheet(const QJsonObject &sheet, const Grid &expected)
{
    return compareSheet(sheet, typed(expected));
}

// LibreOffice's CSV (every text quoted) against the expected cells.
QString compareCsv(const QString &csvPath, const Grid &expected)
{
    QString error;
    const QJsonArray rows = testenv::runSheetDump(QStringLiteral("csv"), csvPath, &error).array();
    if (!error.isEmpty()) return error;
    if (rows.size() != expected.size())
        return QStringLiteral("%1 rows, expected %2").arg(rows.size()).arg(expected.size());
    for (int r = 0; r < expected.size(); ++r) {
        const QJsonArray row = rows.at(r).toArray();
        for (int c = 0; c < qMax(row.size(), expected[r].size()); ++c) {
            const QString want = c < expected[r].size() ? expected[r][c] : QString();
            if (row.at(c).toString() != want)
                return QStringLiteral("cell %1,%2: \"%3\", expected \"%4\"")
                    .arg(r)
                    .arg(c)
                    .arg(testenv::shorten(row.at(c).toString()), testenv::shorten(want));
        }
    }
    return QString();
}

// The process's resident memory in bytes; 0 where /proc is missing.
qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4096 : 0;
}

} // namespace

class TestXlsxWriter : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    const Grid m_rows = resultRows(100000);

    // 100,000 rows, written once for both readers.
    QString rowsFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("rows.xlsx"));
        if (!QFile::exists(path)) save(path, m_rows);
        return path;
    }

private Q_SLOTS:
    void textsReadBackWithOpenpyxl()
    {
        SORVADEL_REQUIRE_PYTHON_MODULE("openpyxl", "python3-openpyxl");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("small.xlsx"));
        save(path, mixedGrid());
        QString error;
        const QJsonObject sheet = testenv::readXlsxSheet(path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(sheet.value(QStringLiteral("name")).toString(), QStringLiteral("sheet"));
        const QString diff = compareSheet(sheet, mixedGrid());
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        QCOMPARE(testenv::fileNames(dir.path()), QStringList{QStringLiteral("small.xlsx")}); // no scratch file left
    }

    // Numbers as numeric cells beside texts, a row as wide as the sheet
    // (column names up to XFD), lone surrogates, a sheet name with XML's
    // special characters; the same with ZIP64 records.
    void numbersAndWideRowsReadBack()
    {
        SORVADEL_REQUIRE_PYTHON_MODULE("openpyxl", "python3-openpyxl");
        const QString sheetName = QStringLiteral("R&D <\"x\">");
        QStringList wide;
        for (int c = 0; c < XlsxWriter::kMaxColumns; ++c) wide << QStringLiteral("c%1").arg(c);
        const QVector<Cells> rows = {
            {QStringLiteral("Data"), QStringLiteral("Messages"), QStringLiteral("First seen")},
            {0.0, -1.0, 42.0, 0.1, -2.5e-7, 1e300, 9007199254740993.0, 1e15, 123456789.125, -0.0, 4294967296.0},
            {QStringLiteral("007"), 7.0, QString(), QStringLiteral("2026-12-17T10:00:00Z"), 3.0},
            Cells(wide.begin(), wide.end()),
        };
        // A lone surrogate is written as "?", as QString::toUtf8 has it.
        const QStringList lone = {QString(QChar(0xD800)) + QStringLiteral("a"), QStringLiteral("b") + QChar(0xDC00)};
        const QVector<Cells> expected = rows + QVector<Cells>{{QStringLiteral("?a"), QStringLiteral("b?")}};
        QTemporaryDir dir;
        for (const bool zip64 : {false, true}) {
            const QString path = dir.filePath(zip64 ? QStringLiteral("zip64.xlsx") : QStringLiteral("plain.xlsx"));
            {
                XlsxWriter w(path, sheetName, zip64);
                for (const Cells &row : rows) w.writeCells(row);
                w.writeRow(lone);
                w.commit();
            }
            QString error;
            const QJsonObject sheet = testenv::readXlsxSheet(path, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(sheet.value(QStringLiteral("name")).toString(), sheetName);
            const QString diff = compareSheet(sheet, expected);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("zip64 %1: ").arg(zip64) + diff));
        }
    }

    void hundredThousandRowsReadBack()
    {
        SORVADEL_REQUIRE_PYTHON_MODULE("openpyxl", "python3-openpyxl");
        QString error;
        const QString diff = compareSheet(testenv::readXlsxSheet(rowsFile(), &error), m_rows);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    void libreOfficeReadsBack()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty()) {
            if (testenv::servicesRequired()) QFAIL("LibreOffice is missing (tools/deps.sh installs it)");
            QSKIP("LibreOffice (soffice) is not installed");
        }
        QTemporaryDir dir;
        const Grid mixed = mixedGrid() + escapeGrid();
        save(dir.filePath(QStringLiteral("mixed.xlsx")), mixed);
        // With ZIP64 records, and numeric cells (written as shown: General).
        {
            XlsxWriter w(dir.filePath(QStringLiteral("zip64.xlsx")), QStringLiteral("sheet"), true);
            for (const QStringList &row : mixed) w.writeRow(row);
            w.writeCells({42.0, -1.0, 0.5, QStringLiteral("text")});
            w.commit();
        }
        QString log;
        const QString out = dir.filePath(QStringLiteral("out"));
        const QString failed = testenv::convertWithLibreOffice(
            {dir.filePath(QStringLiteral("mixed.xlsx")), dir.filePath(QStringLiteral("zip64.xlsx")), rowsFile()}, out, &log);
        QVERIFY2(failed.isEmpty(), qPrintable(failed + log));
        QString diff = compareCsv(out + QStringLiteral("/mixed.csv"), mixed);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        diff = compareCsv(out + QStringLiteral("/zip64.csv"), mixed + Grid{{"42", "-1", "0.5", "text"}});
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        diff = compareCsv(out + QStringLiteral("/rows.csv"), m_rows);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    void limitsRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("limits.xlsx"));
        {
            XlsxWriter w(path, QStringLiteral("sheet"));
            // Longest texts: counted in UTF-16 code units, as the format does.
            QString pairs;
            while (pairs.size() + 2 <= XlsxWriter::kMaxCellChars) pairs += QStringLiteral("😀");
            w.writeRow({QString(XlsxWriter::kMaxCellChars, QLatin1Char('x')), pairs});
            struct Case {
                QStringList row;
                const char *named;
            };
            const Case cases[] = {
                {{QStringLiteral("ok"), QString(XlsxWriter::kMaxCellChars + 1, QLatin1Char('y'))}, "32,767 characters"},
                {QVector<QString>(XlsxWriter::kMaxColumns + 1, QStringLiteral("c")).toList(), "16,384 columns"},
            };
            for (const Case &c : cases) {
                try {
                    w.writeRow(c.row);
                    QFAIL(c.named);
                } catch (const XlsxLimitError &e) {
                    QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String(c.named)), e.what());
                }
            }
            for (const double bad : {qQNaN(), qInf(), -qInf()})
                QVERIFY_EXCEPTION_THROWN(w.writeCells({QStringLiteral("ok"), bad}), std::invalid_argument);
            QCOMPARE(w.rowsWritten(), 1); // a refused row is not written
            while (w.rowsWritten() < XlsxWriter::kMaxRows) w.writeRow({});
            try {
                w.writeRow({QStringLiteral("one too many")});
                QFAIL("row beyond the sheet");
            } catch (const XlsxLimitError &e) {
                QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("1,048,576 rows")), e.what());
            }
            // Not committed: nothing stays on disk.
        }
        QCOMPARE(testenv::fileNames(dir.path()), QStringList());
        for (const QString &name : {QString(), QString(32, QLatin1Char('s')), QStringLiteral("a/b"),
                                    QStringLiteral("x[1]"), QStringLiteral("'quoted'")})
            QVERIFY_EXCEPTION_THROWN(XlsxWriter(path, name), std::invalid_argument);
        QCOMPARE(testenv::fileNames(dir.path()), QStringList());
    }

    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "a_b _x y" << "a_b _x y";
        QTest::newRow("escape-like") << "_x0041_" << "_x005F_x0041_";
        QTest::newRow("twice, lower case") << "a_x00e9__x0041_" << "a_x005F_x00e9__x005F_x0041_";
        QTest::newRow("short") << "_x4_ _x12_" << "_x005F_x4_ _x005F_x12_";
        QTest::newRow("not an escape") << "_x00G1_ _x_ _x00041_ _X0041_ _x0041" << "_x00G1_ _x_ _x00041_ _X0041_ _x0041";
        QTest::newRow("non-characters") << QString(QChar(0xFFFE)) + QChar(0xFFFF) << "_xFFFE__xFFFF_";
        QTest::newRow("controls") << QStringLiteral("a\x01\r\t\nb\x1f") + QChar(0) << "a_x0001__x000D_\t\nb_x001F__x0000_";
    }
    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QCOMPARE(XlsxWriter::escaped(text), written);
    }

    // A million rows take no more memory than the first ones did, and the
    // file holds them all: its zip entries' checksums hold, its XML is well
    // formed, the last row is complete.
    void millionRowsInFlatMemory()
    {
        SORVADEL_REQUIRE_PYTHON_MODULE("xml.parsers.expat", "python3");
        if (residentBytes() == 0) QSKIP("no /proc/self/statm");
        const Cells row = {QStringLiteral("p123456@example.com"), QStringLiteral("Bestellung versandt – 注文 & <mehr>"),
                           3.0, QStringLiteral("2026-12-17T10:00:00Z"), QStringLiteral("Anna 𝄞 ")};
        const int rows = 1000000;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.xlsx"));
        qint64 settled = 0, most = 0;
        {
            XlsxWriter w(path, QStringLiteral("sheet"));
            for (int r = 1; r <= rows; ++r) {
                w.writeCells(row);
                if (r % 50000 == 0) {
                    const qint64 now = residentBytes();
                    if (r == 50000) settled = now;
                    most = qMax(most, now);
                }
            }
            w.commit();
        }
        QVERIFY2(most - settled < 8 * 1048576,
                 qPrintable(QStringLiteral("grew by %1 MB after the first 50,000 rows").arg((most - settled) >> 20)));

        QString error;
        const QJsonObject check = testenv::runSheetDump(QStringLiteral("zipxml"), path, &error).object();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(check.value(QStringLiteral("bad_entry")).isNull());
        const QJsonObject sheet =
            check.value(QStringLiteral("parts")).toObject().value(QStringLiteral("xl/worksheets/sheet1.xml")).toObject();
        QCOMPARE(sheet.value(QStringLiteral("rows")).toInt(), rows);
        QCOMPARE(sheet.value(QStringLiteral("cells")).toInt(), rows * row.size());
        const QJsonObject last = sheet.value(QStringLiteral("last_row")).toObject();
        QCOMPARE(last.value(QStringLiteral("r")).toString(), QStringLiteral("1000000"));
        QCOMPARE(last.value(QStringLiteral("cells")).toVariant().toStringList(),
                 (QStringList{row[0].text(), row[1].text(), QStringLiteral("3"), row[3].text(), row[4].text()}));
    }

    void failedSaveLeavesNothing()
    {
        QTemporaryDir dir;
        // The folder is a file.
        const QString notDir = dir.filePath(QStringLiteral("plain"));
        QFile f(notDir);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QString target = notDir + QStringLiteral("/out.xlsx");
        try {
            save(target, mixedGrid());
            QFAIL("saved into a file");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("cannot write ") + target + ": "), e.what());
        }
        QCOMPARE(testenv::fileNames(dir.path()), QStringList{QStringLiteral("plain")});

        // The disk fills up mid-write (a file size limit stands in for it):
        // the earlier file stays as it was and no partial file is left.
        const QString sub = dir.filePath(QStringLiteral("full"));
        QVERIFY(QDir().mkdir(sub));
        const Grid rows = resultRows(20000);
        const QString wrong =
            testenv::saveOverWhileDiskFull(sub, QStringLiteral("result.xlsx"), [&](const QString &path) { save(path, rows); });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        const QString old = sub + QStringLiteral("/result.xlsx");

        // With room, the file is replaced; through a symbolic link, the
        // file it names is.
        const QString link = sub + QStringLiteral("/link.xlsx");
        QVERIFY(QFile::link(old, link));
        save(link, mixedGrid());
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(old).size() > 1000);
        QCOMPARE(testenv::fileNames(sub), (QStringList{QStringLiteral("link.xlsx"), QStringLiteral("result.xlsx")}));
    }
};

QTEST_GUILESS_MAIN(TestXlsxWriter)
#include "TestXlsxWriter.moc"
