// The app password and the program's other entries against the real
// credential store (the throwaway keyring that ./test starts), the JSON
// reader's limits and the folders.
#include "common/configfile.h"
#include "common/stderrcapture.h"
#include "common/testenv.h"
#include "utils/confighelp.h"
#include "utils/json2file.h"
#include "utils/pathfunc.h"
#include "utils/settingsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <qt5keychain/keychain.h>

namespace {

using testenv::lines;
using testenv::readAll;
using testenv::writeBytes;

// Runs a raw QtKeychain job to completion (tests only; the store answers
// within milliseconds here).
QKeychain::Error runRaw(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    const QKeychain::Error e = job->error();
    delete job;
    return e;
}

QKeychain::Error deleteEntry()
{
    auto *job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kApppassService));
    job->setKey(QString::fromLatin1(kApppassKey));
    return runRaw(job);
}

} // namespace

#define REQUIRE_KEYRING()                                                                   \
    do {                                                                                    \
        if (!testenv::servicesRequired())                                                   \
            QSKIP("uses the program's keyring entry: run through ./test (throwaway keyring)"); \
        QVERIFY2(keyringReady(), "the keyring of ./test cannot be used");                   \
    } while (0)

class TestConfig : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_cfg;

    // The keychain tests use the program's real entry, so they run only in
    // the private keyring of ./test, never against a person's own keyring.
    bool keyringReady()
    {
        if (!testenv::servicesRequired()) return false;
        auto *job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kApppassService));
        job->setKey(QString::fromLatin1(kApppassKey));
        const QKeychain::Error e = runRaw(job);
        return e == QKeychain::NoError || e == QKeychain::EntryNotFound;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_cfg = m_dir.filePath(QStringLiteral("Sorvadel_config.json"));
        QFile::remove(m_cfg);
    }

    void otherKeychainEntries()
    {
        REQUIRE_KEYRING();
        const QString key = QStringLiteral("oauth/test/entry@example.com");
        QVERIFY(keychain_delete(key));
        QCOMPARE(keychain_read(key).status, KeychainStatus::NotFound);
        QVERIFY(keychain_write(key, QStringLiteral("value 1")));
        KeychainRead r = keychain_read(key);
        QCOMPARE(r.status, KeychainStatus::Ok);
        QCOMPARE(r.value, QStringLiteral("value 1"));
        // Beside the app password's entry, not in its place.
        QVERIFY(keychain_read(QString::fromLatin1(kApppassKey)).value != QStringLiteral("value 1"));
        QVERIFY(keychain_delete(key));
        QCOMPARE(keychain_read(key).status, KeychainStatus::NotFound);
        QVERIFY(keychain_delete(key)); // a missing entry counts as removed
    }

    void jsonHelpers()
    {
        QVERIFY_EXCEPTION_THROWN(file2json(m_dir.filePath(QStringLiteral("missing.json"))), std::runtime_error);

        // Nesting: up to the limit parses, brackets inside strings do not
        // count, one level more is refused by name.
        const int n = kMaxJsonDepth;
        QCOMPARE(bytes2json(QByteArray(n, '[') + QByteArray(n, ']')).dump().size(), std::size_t(2 * n));
        QCOMPARE(bytes2json("[\"" + QByteArray(2 * n, '{') + "\\\"[\"]")[0].get<std::string>().size(), std::size_t(2 * n + 2));
        try {
            bytes2json(QByteArray(n + 1, '[') + QByteArray(n + 1, ']'));
            QFAIL("parsed a document nested too deeply");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("nested deeper than %1 levels").arg(n));
        }
    }

    void folders()
    {
        QCOMPARE(get_modulepath(QStringLiteral("/elsewhere/main.cpp")), QCoreApplication::applicationDirPath());
        QCOMPARE(get_working_folder(), QDir::currentPath());
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", "/home/someone");
        QCOMPARE(get_userdata_path(), QStringLiteral("/home/someone/.local/share"));
        qunsetenv("HOME");
        {
            testenv::StderrCapture cap;
            QCOMPARE(get_userdata_path(), QString());
            QCOMPARE(cap.errorLines().size(), 1);
        }
        qputenv("HOME", home);
#endif
    }

    // The data beside the program (a build folder) wins; else the installed
    // share/sorvadel beside bin/; else the program folder as it is.
    void resourceFolder()
    {
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("usr/bin"));
        const QString share = dir.filePath(QStringLiteral("usr/share/sorvadel"));
        QVERIFY(QDir().mkpath(bin));
        QCOMPARE(get_resource_folder(bin), bin); // nothing anywhere
        QVERIFY(QDir().mkpath(share + QStringLiteral("/lang")));
        QCOMPARE(get_resource_folder(bin), share);
        writeBytes(bin + QStringLiteral("/icon.png"), "png");
        QCOMPARE(get_resource_folder(bin), bin);
    }

    void apppassPrefersEvenAnEmptyEntry()
    {
        REQUIRE_KEYRING();
        {
            SettingsStore none(m_cfg);
            set_apppass(none, QString()); // no file: stores the entry, creates nothing
        }
        QVERIFY(!QFileInfo::exists(m_cfg));
        writeBytes(m_cfg, lines({"{", "    \"imapapppass\": \"old\"", "}"}));
        testenv::StderrCapture cap;
        QCOMPARE(get_apppass(SettingsStore(m_cfg)), QString());
        QCOMPARE(cap.errorLines(), QStringList()); // the file was not consulted
        QCOMPARE(readAll(m_cfg), lines({"{", "    \"imapapppass\": \"old\"", "}"}));
    }

    void apppassMovesOldPasswordOutOfTheFile()
    {
        REQUIRE_KEYRING();
        QCOMPARE(deleteEntry(), QKeychain::NoError);
        writeBytes(m_cfg, lines({"{", "    \"language\": \"English\",", "    \"imapapppass\": \"old s\\u00e9cret\",",
                                 "    \"firstrun\": false,", "    \"provider\": \"Gmail\"", "}"}));
        SettingsStore settings(m_cfg);
        {
            testenv::StderrCapture cap;
            QCOMPARE(get_apppass(settings), QStringLiteral("old s\u00e9cret"));
            QCOMPARE(cap.errorLines(), QStringList());
        }
        testenv::StderrCapture cap;
        set_apppass(settings, QStringLiteral("n\u00e9w secret"));
        QCOMPARE(readAll(m_cfg), lines({"{", "    \"language\": \"English\",", "    \"firstrun\": false,",
                                        "    \"provider\": \"Gmail\"", "}"}));
        QCOMPARE(get_apppass(SettingsStore(m_cfg)), QStringLiteral("n\u00e9w secret"));
        set_apppass(settings, QStringLiteral("changed"));
        QCOMPARE(get_apppass(settings), QStringLiteral("changed"));
        const QString printed = cap.finish();
        QVERIFY(!printed.contains(QStringLiteral("secret")) && !printed.contains(QStringLiteral("changed")));
    }

    void apppassWithNoEntryAndNoFile()
    {
        REQUIRE_KEYRING();
        QCOMPARE(deleteEntry(), QKeychain::NoError);
        testenv::StderrCapture cap;
        QCOMPARE(get_apppass(SettingsStore(m_cfg)), QString());
        QCOMPARE(cap.errorLines(), QStringList()); // a first start has nothing to report
        QVERIFY(!QFileInfo::exists(m_cfg));
    }

    // A wait that runs out counts as a store that cannot be used; the job left
    // behind deletes itself when its answer comes (the sanitizers watch for a
    // use after free or a leak), and later calls work again.
    void apppassWaitRunsOut()
    {
        REQUIRE_KEYRING();
        {
            SettingsStore none(m_cfg);
            set_apppass(none, QStringLiteral("kept"));
        }
        writeBytes(m_cfg, lines({"{", "    \"imapapppass\": \"old\"", "}"}));
        const SettingsStore settings(m_cfg);
        set_keychain_timeout_ms(0);
        int expired = 0;
        for (int i = 0; i < 5; ++i) {
            testenv::StderrCapture cap;
            const QString got = get_apppass(settings);
            const QStringList err = cap.errorLines();
            if (!err.isEmpty()) {
                ++expired;
                QCOMPARE(got, QStringLiteral("old"));
                QVERIFY2(err.at(0).startsWith("error: get_apppass: credential store cannot be used: no answer"),
                         qPrintable(err.at(0)));
            } else {
                QCOMPARE(got, QStringLiteral("kept"));
            }
        }
        set_keychain_timeout_ms(kKeychainTimeoutMs);
        QTest::qWait(300); // the abandoned jobs finish and delete themselves
        QCOMPARE(get_apppass(settings), QStringLiteral("kept"));
        if (expired == 0) QSKIP("the store always answered before a zero-length wait ran out");
    }

    // Without a usable credential store both calls report it; the password
    // from the file still comes back and the file is left as it is. Runs in a
    // child process whose session bus address leads nowhere.
    void apppassWithoutCredentialStore()
    {
        if (qEnvironmentVariableIsSet("SORVADEL_TEST_NO_BUS_CHILD")) {
            const QByteArray before = lines({"{", "    \"imapapppass\": \"old\",", "    \"theme\": \"dark\"", "}"});
            writeBytes(m_cfg, before);
            testenv::StderrCapture cap;
            SettingsStore settings(m_cfg);
            QCOMPARE(get_apppass(settings), QStringLiteral("old"));
            set_apppass(settings, QStringLiteral("hidden-new-password"));
            const QStringList err = cap.errorLines();
            QCOMPARE(err.size(), 2);
            QVERIFY2(err.at(0).startsWith("error: get_apppass: credential store cannot be used"), qPrintable(err.at(0)));
            QVERIFY2(err.at(1).startsWith("error: set_apppass: credential store cannot be used"), qPrintable(err.at(1)));
            QVERIFY(!cap.finish().contains(QStringLiteral("hidden-new-password")));
            QCOMPARE(readAll(m_cfg), before);
            return;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SORVADEL_TEST_NO_BUS_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("apppassWithoutCredentialStore")});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "TestConfig.moc"
