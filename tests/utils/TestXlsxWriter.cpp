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

// Texts of every kind, with blank cells in between, and markup; openpyxl
// reads each back exactly.
Grid mixedGrid()
{
    Grid g = testenv::mixedTexts();
    g.append({QStringLiteral("<a href=\"x\">&amp;</a>"), QStringLiteral("]]>"), QStringLiteral("&#65;")});
    return g;
}

// Texts that only get into the XML escaped: control characters, a carriage
// return, the two non-characters, and texts that look like the format's own
// escapes. openpyxl shows the escapes as they are; LibreOffice undoes them.
Grid escapeGrid()
{
    return {{QStringLiteral("a\x01" "b\x1f" "c"), QStringLiteral("cr\rlf"), QStringLiteral("_x0041_"),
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

// The sheet as openpyxl read it against the expected cells: text cells with
// the texts, every other cell blank.
QString compareSheet(const QJsonObject &sheet, const Grid &expected)
{
    const QJsonArray rows = sheet.value(QStringLiteral("rows")).toArray();
    if (rows.size() != expected.size())
        return QStringLiteral("%1 rows, expected %2").arg(rows.size()).arg(expected.size());
    for (int r = 0; r < expected.size(); ++r) {
        const QJsonArray cells = rows.at(r).toArray();
        for (int c = 0; c < qMax(cells.size(), expected[r].size()); ++c) {
            const QString want = c < expected[r].size() ? expected[r][c] : QString();
            const QJsonArray cell = cells.at(c).toArray();
            const bool ok = want.isEmpty() ? cell.at(1).isNull()
                                           : cell.at(0).toString() == QLatin1String("s") && cell.at(1).toString() == want;
            if (!ok)
                return QStringLiteral("cell %1,%2: type %3 \"%4\", expected \"%5\"")
                    .arg(r)
                    .arg(c)
                    .arg(cell.at(0).toString(), testenv::shorten(cell.at(1).toString()), testenv::shorten(want));
        }
    }
    return QString();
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
        QString log;
        const QString out = dir.filePath(QStringLiteral("out"));
        const QString failed =
            testenv::convertWithLibreOffice({dir.filePath(QStringLiteral("mixed.xlsx")), rowsFile()}, out, &log);
        QVERIFY2(failed.isEmpty(), qPrintable(failed + log));
        QString diff = compareCsv(out + QStringLiteral("/mixed.csv"), mixed);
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
    }
    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QCOMPARE(XlsxWriter::escaped(text), written);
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
