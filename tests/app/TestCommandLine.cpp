// The program's own options beside the toolkit's, and the texts they print.
#include "app/commandline.h"
#include "utils/globals.h"
#include "utils/translating.h"

#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(CommandLine::Action)

class TestCommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void actions_data()
    {
        using A = CommandLine::Action;
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<A>("action");
        QTest::newRow("nothing") << QStringList{} << A::Run;
        QTest::newRow("--help") << QStringList{"--help"} << A::Help;
        QTest::newRow("-h") << QStringList{"-h"} << A::Help;
        QTest::newRow("--version") << QStringList{"--version"} << A::Version;
        QTest::newRow("-v") << QStringList{"-v"} << A::Version;
        QTest::newRow("help wins") << QStringList{"--version", "--help"} << A::Help;
        QTest::newRow("toolkit options with values") << QStringList{"-platform", "offscreen", "-style=fusion", "--display", ":1"} << A::Run;
        QTest::newRow("toolkit flag") << QStringList{"-reverse"} << A::Run;
        QTest::newRow("toolkit option then ours") << QStringList{"-platform", "offscreen", "--version"} << A::Version;
        QTest::newRow("unknown option") << QStringList{"--bogus"} << A::Error;
        QTest::newRow("value for a flag") << QStringList{"--version=2"} << A::Error;
    }
    void actions()
    {
        QFETCH(QStringList, args);
        QFETCH(CommandLine::Action, action);
        const CommandLine cmd = parse_command_line(QStringList{QStringLiteral("sorvadel")} + args);
        QCOMPARE(cmd.action, action);
        QCOMPARE(cmd.error.isEmpty(), action != CommandLine::Action::Error);
    }

    void texts()
    {
        QCOMPARE(version_text(), QStringLiteral("Sorvadel %1\n").arg(version));
        QVERIFY(help_text().contains(QLatin1String("--version")));
        QVERIFY(!help_text().contains(QLatin1String("platform"))); // toolkit options stay out of the help
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("Deutsch.csv")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("h\nShow the version and exit.,Die Version anzeigen und beenden.\n");
        f.close();
        translating.load(f.fileName());
        QVERIFY(help_text().contains(QStringLiteral("Die Version anzeigen und beenden.")));
        translating.translated_text.reset();
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "TestCommandLine.moc"
