// The CSV writer: the exact bytes of its quoting, and files read back by
// Python's csv module.
#include "common/testenv.h"
#include "common/fulldisk.h"
#include "utils/csvwriter.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

class TestCsvWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void quoting_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain") << QStringList{"a", "b c", "01234"} << QByteArray("a,b c,01234\r\n");
        QTest::newRow("empty fields") << QStringList{"", "x", ""} << QByteArray(",x,\r\n");
        QTest::newRow("no fields") << QStringList{} << QByteArray("\r\n");
        QTest::newRow("comma") << QStringList{"a,b"} << QByteArray("\"a,b\"\r\n");
        QTest::newRow("quote") << QStringList{"say \"hi\""} << QByteArray("\"say \"\"hi\"\"\"\r\n");
        QTest::newRow("LF") << QStringList{"a\nb", "c"} << QByteArray("\"a\nb\",c\r\n");
        QTest::newRow("CR") << QStringList{"a\rb"} << QByteArray("\"a\rb\"\r\n");
        QTest::newRow("not special") << QStringList{" sp ", "tab\t", "semi;colon", "'q'", "+1 555", "=1+2"}
                                     << QByteArray(" sp ,tab\t,semi;colon,'q',+1 555,=1+2\r\n");
        QTest::newRow("UTF-8") << QStringList{QStringLiteral("é中😀")}
                               << QByteArray("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\r\n");
    }
    void quoting()
    {
        QFETCH(QStringList, fields);
        QFETCH(QByteArray, bytes);
        QCOMPARE(csv_row(fields), bytes);
    }

    void fileHasBomAndReadsBack()
    {
        QTemporaryDir dir;
        const QList<QStringList> rows = {
            {"Data", "Label", "Subject"},
            {"00501", "INBOX", "Re: \"offer\", today"},
            {"+1 555 0100", "", "two\r\nlines\nand\rmore"},
            {QStringLiteral("ann@exämple.org"), QStringLiteral("受信トレイ"), QStringLiteral("👋 hello")},
            {"", "", ""},
        };
        const QString path = dir.filePath("out.csv");
        write_csv(path, rows);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF" "Data,Label,Subject\r\n00501,"));
        QVERIFY(bytes.endsWith(",,\r\n"));

        if (QProcess::execute("/usr/bin/python3", {"-c", "import csv"}) != 0)
            QSKIP("python3 is not installed");
        QProcess p;
        p.start("/usr/bin/python3", {SORVADEL_SOURCE_DIR "/tests/utils/sheetdump.py", "csv", path});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const QJsonArray back = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
        QCOMPARE(back.size(), rows.size());
        for (int r = 0; r < rows.size(); ++r)
            QCOMPARE(back[r].toVariant().toStringList(), rows[r]);
    }

    void headerOnly()
    {
        QTemporaryDir dir;
        write_csv(dir.filePath("h.csv"), {{"Data", "Label"}});
        QFile f(dir.filePath("h.csv"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("\xEF\xBB\xBF" "Data,Label\r\n"));
    }

    void failedWriteLeavesEarlierFile()
    {
        QTemporaryDir dir;
        const QString notDir = dir.filePath("plain");
        QFile f(notDir);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier");
        f.close();
        const QString target = notDir + "/out.csv";
        try {
            write_csv(target, {{"a"}});
            QFAIL("wrote into a file");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith("cannot write " + target + ": "), e.what());
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"plain"});
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("earlier"));
        f.close();

        // The disk fills up mid-write (a file size limit stands in for it).
        QList<QStringList> many;
        for (int i = 0; i < 20000; ++i)
            many.append({QString::number(i), "some text, quoted"});
        const QString message = testenv::failureWhileDiskFull([&] { write_csv(notDir, many); });
        QCOMPARE(message, "cannot write " + notDir + ": " + QString::fromLocal8Bit(std::strerror(EFBIG)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"plain"});
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("earlier"));
    }
};

QTEST_GUILESS_MAIN(TestCsvWriter)
#include "TestCsvWriter.moc"
