// The desktop integration as a desktop sees it: the desktop entry and the
// AppStream metainfo pass their validators, and the Debian package built
// from a Release build installs into an empty root from which the program
// starts, finds its icons and languages and shows its window, and from
// which the command line answers in the configured language and its
// manual reads without a warning.
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/resource.h>

namespace {

const QString kSource = QStringLiteral(SORVADEL_SOURCE_DIR);
const QString kBinary = QStringLiteral(SORVADEL_BINARY_DIR);
const QString kAppId = QStringLiteral("org.sorvadel.Sorvadel");

struct Run {
    int status = -1;
    QString out;
    QString err;
};

Run run(const QString &program, const QStringList &args, const QString &dir = QString(), int timeoutMs = 120000,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!dir.isEmpty()) p.setWorkingDirectory(dir);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000)) {
        r.err = p.errorString();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("timed out");
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err += QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString describe(const QString &what, const Run &r)
{
    return QStringLiteral("%1: status %2\n%3\n%4").arg(what).arg(r.status).arg(r.out, r.err);
}

// ./test installs every tool this needs; a test program run on its own
// skips what it cannot run.
#define REQUIRE_TOOL(tool)                                                                   \
    do {                                                                                     \
        if (QStandardPaths::findExecutable(QStringLiteral(tool)).isEmpty())                  \
            QSKIP(tool " is not installed (./test installs it)");                            \
    } while (0)

// What a program lacks of the hardening Debian gives its packages, as
// readelf shows it: each missing property named, none when it has them all.
QStringList hardeningGaps(const QString &program)
{
    const Run r = run(QStringLiteral("readelf"), {QStringLiteral("-h"), QStringLiteral("-l"), QStringLiteral("-d"),
                                                  QStringLiteral("--dyn-syms"), QStringLiteral("-W"), program});
    if (r.status != 0) return {describe("readelf", r)};
    const struct {
        const char *property;
        const char *pattern;
    } expected[] = {
        {"PIE (Type: DYN)", R"(^\s*Type:\s+DYN\b)"},
        {"RELRO (GNU_RELRO)", R"(^\s*GNU_RELRO\s)"},
        {"BIND_NOW (-z now)", R"(\(BIND_NOW\)|\(FLAGS\)\s.*\bBIND_NOW\b|\(FLAGS_1\)\s.*\bNOW\b)"},
        {"stack protector (__stack_chk_fail)", R"(\b__stack_chk_fail\b)"},
        {"fortified calls (__*_chk)", R"(\b__\w+_chk\b)"},
    };
    QStringList gaps;
    for (const auto &e : expected)
        if (!QRegularExpression(QLatin1String(e.pattern), QRegularExpression::MultilineOption).match(r.out).hasMatch())
            gaps << QLatin1String(e.property);
    return gaps;
}

// The core file size limit of a running process, as /proc shows it.
QString coreLimit(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QRegularExpression line(QStringLiteral("^Max core file size +(\\S+) +(\\S+)"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1) + QLatin1Char(' ') + m.captured(2) : QString();
}

} // namespace

class TestPackage : public QObject {
    Q_OBJECT
    QString m_deb;

private Q_SLOTS:
    void desktopEntryIsValid()
    {
        REQUIRE_TOOL("desktop-file-validate");
        const Run r = run(QStringLiteral("desktop-file-validate"),
                          {kSource + QStringLiteral("/packaging/") + kAppId + QStringLiteral(".desktop")});
        qInfo().noquote() << "desktop-file-validate:" << (r.out + r.err).trimmed();
        QVERIFY2(r.status == 0 && !r.out.contains(QLatin1String("error")), qPrintable(describe("desktop-file-validate", r)));
    }

    void metainfoIsValid()
    {
        REQUIRE_TOOL("appstreamcli");
        const QString file = kBinary + QLatin1Char('/') + kAppId + QStringLiteral(".metainfo.xml");
        QVERIFY(QFileInfo::exists(file));
        const Run r = run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), file});
        qInfo().noquote() << "appstreamcli validate --no-net:" << (r.out + r.err).trimmed();
        QVERIFY2(r.status == 0, qPrintable(describe("appstreamcli validate", r)));
        // The release named there is the program's own version.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains(QByteArray("<release version=\"" SORVADEL_VERSION "\"")));
    }

    // The Release build of the two programs (the sanitized test build is
    // not what users get), packaged by cpack. tests/scripts/release-build
    // makes it once and then brings it up to date; under ./test it was
    // started in the background, and this waits for it.
    void packageBuilds()
    {
        REQUIRE_TOOL("cpack");
        REQUIRE_TOOL("dpkg-shlibdeps");
        REQUIRE_TOOL("flock");
        const QString dir = kSource + QStringLiteral("/build-release");
        Run r = run(QStringLiteral("bash"), {kSource + QStringLiteral("/tests/scripts/release-build"), dir}, QString(), 1500000);
        QVERIFY2(r.status == 0, qPrintable(describe("tests/scripts/release-build", r)));
        const QString deb = dir + QStringLiteral("/sorvadel_" SORVADEL_VERSION "_amd64.deb");
        QFile::remove(deb);
        r = run(QStringLiteral("cpack"), {QStringLiteral("-G"), QStringLiteral("DEB")}, dir, 600000);
        QVERIFY2(r.status == 0 && QFileInfo::exists(deb), qPrintable(describe("cpack -G DEB", r)));

        r = run(QStringLiteral("dpkg"), {QStringLiteral("-I"), deb});
        qInfo().noquote() << "dpkg -I:\n" + r.out;
        QVERIFY2(r.status == 0, qPrintable(describe("dpkg -I", r)));
        QVERIFY(r.out.contains(QLatin1String("Package: sorvadel\n")));
        QVERIFY(r.out.contains(QLatin1String("Version: " SORVADEL_VERSION "\n")));
        // Libraries from the binary's links, and what it loads at run time.
        const QRegularExpression depends(QStringLiteral("^ Depends: (.*)$"), QRegularExpression::MultilineOption);
        const QString deps = depends.match(r.out).captured(1);
        for (const char *dep : {"libqt5widgets5", "libqt5network5", "libgmime-3.0-0", "libcurl4", "libqt5keychain1",
                                "libsecret-1-0", "gnome-keyring", "qt5-image-formats-plugins", "qttranslations5-l10n", "zlib1g",
                                "libsqlite3-0", "libqt5charts5"})
            QVERIFY2(deps.contains(QLatin1String(dep)), qPrintable(QStringLiteral("Depends lacks %1: %2").arg(dep, deps)));
        m_deb = deb;
    }

    // The shipped programs carry Debian's hardening; the check itself sees
    // what the sanitized test build lacks.
    void shippedProgramsAreHardened()
    {
        if (m_deb.isEmpty()) QSKIP("no package was built");
        REQUIRE_TOOL("readelf");
        QTemporaryDir root;
        const Run r = run(QStringLiteral("dpkg"), {QStringLiteral("-x"), m_deb, root.path()});
        QVERIFY2(r.status == 0, qPrintable(describe("dpkg -x", r)));
        QStringList problems;
        for (const char *name : {"sorvadel", "sorvadel-cli"}) {
            const QStringList gaps = hardeningGaps(root.filePath(QStringLiteral("usr/bin/") + QLatin1String(name)));
            if (!gaps.isEmpty()) problems << QStringLiteral("usr/bin/%1 lacks: %2").arg(QLatin1String(name), gaps.join(QLatin1String(", ")));
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

        const QString testBuild = kBinary + QStringLiteral("/sorvadel-cli");
        if (QFileInfo::exists(testBuild)) QVERIFY(hardeningGaps(testBuild).contains(QStringLiteral("BIND_NOW (-z now)")));
    }

    // Installed into an empty root: the program answers --version and
    // starts with a window, finding its icons and languages in
    // share/sorvadel, without writing there.
    void installedProgramStarts()
    {
        if (m_deb.isEmpty()) QSKIP("no package was built");
        QTemporaryDir root;
        Run r = run(QStringLiteral("dpkg"), {QStringLiteral("-x"), m_deb, root.path()});
        QVERIFY2(r.status == 0, qPrintable(describe("dpkg -x", r)));
        const QString program = root.filePath(QStringLiteral("usr/bin/sorvadel"));
        const QString data = root.filePath(QStringLiteral("usr/share/sorvadel"));
        for (const QString &f : {program, data + QStringLiteral("/icon.png"), data + QStringLiteral("/lang/English.csv"),
                                 data + QStringLiteral("/lang/Deutsch.csv"),
                                 root.filePath(QStringLiteral("usr/share/applications/") + kAppId + QStringLiteral(".desktop")),
                                 root.filePath(QStringLiteral("usr/share/metainfo/") + kAppId + QStringLiteral(".metainfo.xml")),
                                 root.filePath(QStringLiteral("usr/share/icons/hicolor/scalable/apps/") + kAppId + QStringLiteral(".svg")),
                                 root.filePath(QStringLiteral("usr/share/doc/sorvadel/copyright")),
                                 root.filePath(QStringLiteral("usr/bin/sorvadel-cli")),
                                 root.filePath(QStringLiteral("usr/share/man/man1/sorvadel-cli.1.gz"))})
            QVERIFY2(QFileInfo(f).isFile(), qPrintable(f));
        for (int n : {48, 64, 128, 256})
            QVERIFY(QFileInfo(root.filePath(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/").arg(n) + kAppId + QStringLiteral(".png"))).isFile());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        r = run(program, {QStringLiteral("--version")}, QString(), 30000, env);
        QCOMPARE(r.out, QStringLiteral("Sorvadel " SORVADEL_VERSION "\n"));
        QCOMPARE(r.status, 0);

        // Once with its window, in German, started from a folder elsewhere.
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".local/share")));
        QFile cfg(home.filePath(QStringLiteral(".local/share/Sorvadel_config.json")));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.write("{\n    \"language\": \"Deutsch\",\n    \"firstrun\": false\n}");
        cfg.close();
        env.insert(QStringLiteral("HOME"), home.path());
        const QStringList before = QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home.path());
        // Started with core dumps allowed, it turns them off itself.
        struct rlimit mine = {};
        QVERIFY(::getrlimit(RLIMIT_CORE, &mine) == 0);
        const struct rlimit allowed = {mine.rlim_max, mine.rlim_max};
        const bool coreAllowed = mine.rlim_max != 0 && ::setrlimit(RLIMIT_CORE, &allowed) == 0;
        p.start(program, QStringList());
        ::setrlimit(RLIMIT_CORE, &mine);
        QVERIFY(p.waitForStarted(10000));
        if (coreAllowed) QTRY_COMPARE_WITH_TIMEOUT(coreLimit(p.processId()), QStringLiteral("0 0"), 4000);
        // Up for a few seconds with its window: no crash, no start-up failure.
        const bool ended = p.waitForFinished(4000);
        if (!ended) {
            p.terminate();
            p.waitForFinished(5000);
        }
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        qInfo().noquote() << "installed program's output:\n" + out + err;
        QVERIFY2(!ended, "the installed program ended by itself");
        QVERIFY2(out.contains(QStringLiteral("working folder:") + QDir(data).canonicalPath() + QLatin1Char('\n')) ||
                     out.contains(QStringLiteral("working folder:") + data + QLatin1Char('\n')),
                 qPrintable(out));
        QVERIFY2(!err.contains(QLatin1String("start-up:")), qPrintable(err));        // icons found
        QVERIFY2(!err.contains(QLatin1String("translating.load")), qPrintable(err)); // Deutsch.csv found
        QVERIFY2(!err.contains(QLatin1String("copy_csv_files")), qPrintable(err));
        QVERIFY2(!out.contains(QLatin1String("main function error")), qPrintable(out));
        // Nothing written into the data folder, read-only for a user.
        QCOMPARE(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);

        // The command line finds the same languages: German usage text.
        const QString cli = root.filePath(QStringLiteral("usr/bin/sorvadel-cli"));
        r = run(cli, {QStringLiteral("--version")}, QString(), 30000, env);
        QCOMPARE(r.out, QStringLiteral("sorvadel-cli " SORVADEL_VERSION "\n"));
        r = run(cli, {QStringLiteral("--help")}, home.path(), 30000, env);
        QVERIFY2(r.status == 0 && r.out.contains(QLatin1String("Aufruf:")), qPrintable(describe("sorvadel-cli --help", r)));

        // The manual: groff reads it without a warning.
        REQUIRE_TOOL("groff");
        QProcess man;
        man.setStandardOutputFile(QProcess::nullDevice());
        man.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("zcat \"$1\" | groff -man -Tutf8 -ww -z"), QStringLiteral("sh"),
                                         root.filePath(QStringLiteral("usr/share/man/man1/sorvadel-cli.1.gz"))});
        QVERIFY(man.waitForFinished(30000));
        const QString warnings = QString::fromUtf8(man.readAllStandardError());
        QVERIFY2(man.exitCode() == 0 && warnings.isEmpty(), qPrintable(warnings));
    }
};

QTEST_GUILESS_MAIN(TestPackage)
#include "TestPackage.moc"
