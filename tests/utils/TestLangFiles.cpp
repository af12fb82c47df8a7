// Copying translation files beside the program into lang, and listing the
// languages on offer, on real folders.
#include "common/stderrcapture.h"
#include "utils/langfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList entries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace

class TestLangFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void copiesCsvFilesOnly()
    {
        QTemporaryDir dir;
        const QString prog = dir.filePath(QStringLiteral("prog"));
        const QString lang = dir.filePath(QStringLiteral("prog/lang"));
        QVERIFY(QDir().mkpath(lang));
        QVERIFY(put(prog + "/Deutsch.csv", "h\nLogin,Anmelden\n"));
        QVERIFY(put(prog + "/FRANCAIS.CSV", "h\nLogin,Connexion\n"));
        QVERIFY(put(prog + "/Mixed.Csv", "h\n"));
        QVERIFY(put(prog + "/notes.txt", "x"));
        QVERIFY(put(prog + "/old.csv.bak", "x"));
        QVERIFY(put(prog + "/csv", "x"));
        QVERIFY(put(lang + "/Deutsch.csv", "stale"));
        QVERIFY(put(lang + "/English.csv", "English,Translation\n"));

        testenv::StderrCapture cap;
        copy_csv_files(prog, lang);
        QCOMPARE(cap.errorLines(), QStringList());
        QCOMPARE(entries(lang), (QStringList{"Deutsch.csv", "English.csv", "FRANCAIS.CSV", "Mixed.Csv"}));
        QCOMPARE(contents(lang + "/Deutsch.csv"), QByteArray("h\nLogin,Anmelden\n")); // replaced
        QCOMPARE(contents(lang + "/FRANCAIS.CSV"), QByteArray("h\nLogin,Connexion\n"));
        QCOMPARE(contents(lang + "/English.csv"), QByteArray("English,Translation\n"));
        QCOMPARE(contents(prog + "/Deutsch.csv"), QByteArray("h\nLogin,Anmelden\n")); // source untouched

        // Copying a folder onto itself keeps the files.
        copy_csv_files(lang, lang);
        QCOMPARE(contents(lang + "/Deutsch.csv"), QByteArray("h\nLogin,Anmelden\n"));
    }

    void failureStopsWithOneLine_data()
    {
        QTest::addColumn<bool>("programFolderExists");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no lang folder") << true << "error: copy_csv_files: cannot copy";
        QTest::newRow("no program folder") << false << "error: copy_csv_files: cannot list";
    }
    void failureStopsWithOneLine()
    {
        QFETCH(bool, programFolderExists);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString prog = dir.filePath(programFolderExists ? QStringLiteral("prog") : QStringLiteral("none"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("prog"))));
        QVERIFY(put(dir.filePath(QStringLiteral("prog/A.csv")), "h\n"));
        QVERIFY(put(dir.filePath(QStringLiteral("prog/B.csv")), "h\n"));
        const QString lang = dir.filePath(QStringLiteral("prog/lang"));
        testenv::StderrCapture cap;
        copy_csv_files(prog, lang);
        const QStringList err = cap.errorLines();
        QCOMPARE(err.size(), 1);
        QVERIFY2(err.at(0).startsWith(expected), qPrintable(err.at(0)));
        QVERIFY(!QFileInfo::exists(lang));
    }

    void noCsvFilesNoLangFolderIsQuiet()
    {
        QTemporaryDir dir;
        QVERIFY(put(dir.filePath(QStringLiteral("sorvadel")), "x"));
        testenv::StderrCapture cap;
        copy_csv_files(dir.path(), dir.filePath(QStringLiteral("lang")));
        QCOMPARE(cap.errorLines(), QStringList());
    }

    void languages_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("language");
        QTest::newRow("csv") << "English.csv" << "English";
        QTest::newRow("capital extension") << "Deutsch.CSV" << "Deutsch";
        QTest::newRow("last extension only") << "pt.BR.csv" << "pt.BR";
        QTest::newRow("any extension") << "notes.txt" << "notes";
        QTest::newRow("no dot") << "README" << "README";
        QTest::newRow("leading dot") << ".hidden" << ".hidden";
        QTest::newRow("leading dots then extension") << "..x.csv" << "..x";
        QTest::newRow("only dots") << "..." << "...";
        QTest::newRow("trailing dot") << "trail." << "trail";
    }
    void languages()
    {
        QFETCH(QString, file);
        QFETCH(QString, language);
        QCOMPARE(strip_extension(file), language);
    }

    void listsRegularFilesOnly()
    {
        QTemporaryDir dir;
        for (const char *name : {"English.csv", "Deutsch.CSV", "pt.BR.csv", ".hidden", "README"})
            QVERIFY(put(dir.filePath(QString::fromLatin1(name)), "h\n"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Folder.csv")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("Broken.csv"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("README")), dir.filePath(QStringLiteral("Linked.csv"))));
        QStringList got = list_languages(dir.path());
        got.sort();
        QCOMPARE(got, (QStringList{".hidden", "Deutsch", "English", "Linked", "README", "pt.BR"}));
        QVERIFY_EXCEPTION_THROWN(list_languages(dir.filePath(QStringLiteral("missing"))), std::runtime_error);
        QVERIFY_EXCEPTION_THROWN(list_languages(dir.filePath(QStringLiteral("README"))), std::runtime_error);
    }
};

QTEST_GUILESS_MAIN(TestLangFiles)
#include "TestLangFiles.moc"
