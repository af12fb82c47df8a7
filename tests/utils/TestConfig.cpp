// The configuration store against real files, and the app password against
// the real credential store (the throwaway keyring that ./test starts).
#include "common/stderrcapture.h"
#include "common/testenv.h"
#include "utils/confighelp.h"
#include "utils/pathfunc.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <qt5keychain/keychain.h>

namespace {

#ifdef Q_OS_WIN
const QByteArray NL = "\r\n";
#else
const QByteArray NL = "\n";
#endif

QByteArray lines(std::initializer_list<const char *> parts)
{
    QByteArray out;
    for (const char *p : parts) {
        if (!out.isEmpty()) out += NL;
        out += p;
    }
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return f.readAll();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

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

    void writtenFormOfFirstStart()
    {
        set_value(m_cfg, "language", "English");
        set_value(m_cfg, "firstrun", false);
        QCOMPARE(readAll(m_cfg), lines({"{", "    \"language\": \"English\",", "    \"firstrun\": false", "}"}));
        // A key stored again stays where it was first stored.
        set_value(m_cfg, "language", "Deutsch");
        set_value(m_cfg, "theme", "dark");
        QCOMPARE(readAll(m_cfg), lines({"{", "    \"language\": \"Deutsch\",", "    \"firstrun\": false,",
                                        "    \"theme\": \"dark\"", "}"}));
        QCOMPARE(get_string(m_cfg, "language"), QStringLiteral("Deutsch"));
        QCOMPARE(get_bool(m_cfg, "firstrun", true), false);
    }

    void writtenFormOfStrings_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("e-acute") << QStringLiteral("Caf\u00e9") << QByteArray("\"Caf\\u00e9\"");
        QTest::newRow("above U+FFFF") << QString::fromUtf8("\xF0\x9F\x98\x80!") << QByteArray("\"\\ud83d\\ude00!\"");
        QTest::newRow("CJK upper hex digits") << QStringLiteral("\u6771\u00ff") << QByteArray("\"\\u6771\\u00ff\"");
        QTest::newRow("escapes") << QStringLiteral("a/b\"c\\d\te\nf\rg\bh\fi")
                                 << QByteArray("\"a/b\\\"c\\\\d\\te\\nf\\rg\\bh\\fi\"");
        QTest::newRow("control and DEL") << QString::fromLatin1("\x01x\x1fy\x7f")
                                         << QByteArray("\"\\u0001x\\u001fy\\u007f\"");
        QTest::newRow("empty") << QString() << QByteArray("\"\"");
    }
    void writtenFormOfStrings()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, written);
        set_value(m_cfg, "imapaccount", jstr(value));
        QCOMPARE(readAll(m_cfg), lines({"{", ("    \"imapaccount\": " + written).constData(), "}"}));
        QCOMPARE(get_string(m_cfg, "imapaccount", QStringLiteral("default")), value);
    }

    void writeReplacesAtomicallyAndMakesFolders()
    {
        const QString deep = m_dir.filePath(QStringLiteral("no/such/folder/Sorvadel_config.json"));
        set_value(deep, "firstrun", false);
        QCOMPARE(readAll(deep), lines({"{", "    \"firstrun\": false", "}"}));
        for (int i = 0; i < 5; ++i) set_value(deep, "provider", jstr(QString::number(i)));
        // Nothing but the file itself is left in its folder.
        QCOMPARE(QDir(QFileInfo(deep).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Sorvadel_config.json")});
        QCOMPARE(get_string(deep, "provider"), QStringLiteral("4"));
    }

    void writeFailureGoesToCaller()
    {
        writeBytes(m_dir.filePath(QStringLiteral("plainfile")), "x");
        const QString blocked = m_dir.filePath(QStringLiteral("plainfile/Sorvadel_config.json"));
        testenv::StderrCapture cap;
        try {
            set_value(blocked, "firstrun", false);
            QFAIL("set_value did not throw");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(blocked), e.what());
        }
        QCOMPARE(readAll(m_dir.filePath(QStringLiteral("plainfile"))), QByteArray("x"));
    }

    void readsMissFileAndKeyWithOneLine()
    {
        {
            testenv::StderrCapture cap;
            QCOMPARE(get_value(m_cfg, "theme", "light"), ordered_json("light"));
            const QStringList err = cap.errorLines();
            QCOMPARE(err.size(), 1);
            QVERIFY2(err.at(0).startsWith("error: get_value: ") && err.at(0).contains(m_cfg), qPrintable(err.at(0)));
        }
        QVERIFY(!QFileInfo::exists(m_cfg)); // a read never creates the file

        const QByteArray before = lines({"{", "    \"language\": \"English\"", "}"});
        writeBytes(m_cfg, before);
        testenv::StderrCapture cap;
        QCOMPARE(get_bool(m_cfg, "firstrun", true), true);
        QCOMPARE(get_value(m_cfg, "provider"), ordered_json(""));
        QCOMPARE(cap.errorLines(),
                 (QStringList{QStringLiteral("error: get_value: no key \"firstrun\" in %1").arg(m_cfg),
                              QStringLiteral("error: get_value: no key \"provider\" in %1").arg(m_cfg)}));
        QCOMPARE(readAll(m_cfg), before);
    }

    void readsHandWrittenUtf8()
    {
        writeBytes(m_cfg, "{\"imapaccount\":\"Z\xC3\xBCrich \xE6\x9D\xB1 \xF0\x9F\x98\x80\",\r\n \"n\": 3, \"x\": null}");
        QCOMPARE(get_string(m_cfg, "imapaccount"), QString::fromUtf8("Z\xC3\xBCrich \xE6\x9D\xB1 \xF0\x9F\x98\x80"));
        // get_value hands back what is stored, whatever its type.
        QCOMPARE(get_value(m_cfg, "n", "d"), ordered_json(3));
        QVERIFY(get_value(m_cfg, "x", "d").is_null());
        testenv::StderrCapture cap;
        QCOMPARE(get_string(m_cfg, "n", QStringLiteral("d")), QStringLiteral("d"));
        QCOMPARE(get_bool(m_cfg, "x", true), true);
        const QStringList err = cap.errorLines();
        QCOMPARE(err.size(), 2);
        QVERIFY(err.at(0).startsWith("error: get_string: \"n\""));
        QVERIFY(err.at(1).startsWith("error: get_bool: \"x\""));
    }

    void unreadableFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("overlong UTF-8") << QByteArray("{\"a\": \"\xC0\xAF\"}");
        QTest::newRow("raw surrogate") << QByteArray("{\"a\": \"\xED\xA0\x80\"}");
        QTest::newRow("stray byte") << QByteArray("{\"a\": \"\xFF\"}");
        QTest::newRow("Latin-1 text") << QByteArray("{\"a\": \"Caf\xE9\"}");
        QTest::newRow("not JSON") << QByteArray("language = English");
        QTest::newRow("truncated") << QByteArray("{\"a\": \"b\",");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("array") << QByteArray("[\"a\"]");
        QTest::newRow("string") << QByteArray("\"a\"");
    }
    void unreadableFiles()
    {
        QFETCH(QByteArray, bytes);
        writeBytes(m_cfg, bytes);
        {
            testenv::StderrCapture cap;
            QCOMPARE(get_value(m_cfg, "a", "default"), ordered_json("default"));
            const QStringList err = cap.errorLines();
            QCOMPARE(err.size(), 1);
            QVERIFY2(err.at(0).startsWith("error: get_value: " + m_cfg + ": "), qPrintable(err.at(0)));
        }
        QCOMPARE(readAll(m_cfg), bytes); // left untouched

        // A write reports the file and starts from an empty object.
        testenv::StderrCapture cap;
        set_value(m_cfg, "firstrun", false);
        QCOMPARE(cap.errorLines().size(), 1);
        QCOMPARE(readAll(m_cfg), lines({"{", "    \"firstrun\": false", "}"}));
    }

    void optionalStrings()
    {
        // Absent is normal for an optional setting: no line for it.
        {
            testenv::StderrCapture cap;
            QCOMPARE(find_string(m_cfg, "oauth_google_client_id"), std::optional<QString>());
            writeBytes(m_cfg, "{\"a\": \"x\", \"n\": 5}");
            QCOMPARE(find_string(m_cfg, "oauth_google_client_id"), std::optional<QString>());
            QCOMPARE(find_string(m_cfg, "a"), std::optional<QString>(QStringLiteral("x")));
            QCOMPARE(cap.finish(), QString());
        }
        // A value of another type, or a file that cannot be read, is reported.
        testenv::StderrCapture cap;
        QCOMPARE(find_string(m_cfg, "n"), std::optional<QString>());
        writeBytes(m_cfg, "not JSON");
        QCOMPARE(find_string(m_cfg, "a"), std::optional<QString>());
        const QStringList err = cap.errorLines();
        QCOMPARE(err.size(), 2);
        QVERIFY(err.at(0).startsWith("error: find_string: \"n\""));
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
        QCOMPARE(qstr(jstr(QStringLiteral("\u00e9\u6771"))), QStringLiteral("\u00e9\u6771"));
        QVERIFY_EXCEPTION_THROWN(qstr(ordered_json(true)), std::runtime_error);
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
        set_apppass(m_cfg, QString()); // no file: stores the entry, creates nothing
        QVERIFY(!QFileInfo::exists(m_cfg));
        writeBytes(m_cfg, lines({"{", "    \"imapapppass\": \"old\"", "}"}));
        testenv::StderrCapture cap;
        QCOMPARE(get_apppass(m_cfg), QString());
        QCOMPARE(cap.errorLines(), QStringList()); // the file was not consulted
        QCOMPARE(readAll(m_cfg), lines({"{", "    \"imapapppass\": \"old\"", "}"}));
    }

    void apppassMovesOldPasswordOutOfTheFile()
    {
        REQUIRE_KEYRING();
        QCOMPARE(deleteEntry(), QKeychain::NoError);
        writeBytes(m_cfg, lines({"{", "    \"language\": \"English\",", "    \"imapapppass\": \"old s\\u00e9cret\",",
                                 "    \"firstrun\": false,", "    \"provider\": \"Gmail\"", "}"}));
        {
            testenv::StderrCapture cap;
            QCOMPARE(get_apppass(m_cfg), QStringLiteral("old s\u00e9cret"));
            QCOMPARE(cap.errorLines(), QStringList());
        }
        testenv::StderrCapture cap;
        set_apppass(m_cfg, QStringLiteral("n\u00e9w secret"));
        QCOMPARE(readAll(m_cfg), lines({"{", "    \"language\": \"English\",", "    \"firstrun\": false,",
                                        "    \"provider\": \"Gmail\"", "}"}));
        QCOMPARE(get_apppass(m_cfg), QStringLiteral("n\u00e9w secret"));
        set_apppass(m_cfg, QStringLiteral("changed"));
        QCOMPARE(get_apppass(m_cfg), QStringLiteral("changed"));
        const QString printed = cap.finish();
        QVERIFY(!printed.contains(QStringLiteral("secret")) && !printed.contains(QStringLiteral("changed")));
    }

    void apppassWithNoEntryAndNoFile()
    {
        REQUIRE_KEYRING();
        QCOMPARE(deleteEntry(), QKeychain::NoError);
        testenv::StderrCapture cap;
        QCOMPARE(get_apppass(m_cfg), QString());
        QCOMPARE(cap.errorLines().size(), 1); // the missing file, as for every read
        QVERIFY(!QFileInfo::exists(m_cfg));
    }

    // A wait that runs out counts as a store that cannot be used; the job left
    // behind deletes itself when its answer comes (the sanitizers watch for a
    // use after free or a leak), and later calls work again.
    void apppassWaitRunsOut()
    {
        REQUIRE_KEYRING();
        set_apppass(m_cfg, QStringLiteral("kept"));
        writeBytes(m_cfg, lines({"{", "    \"imapapppass\": \"old\"", "}"}));
        set_keychain_timeout_ms(0);
        int expired = 0;
        for (int i = 0; i < 5; ++i) {
            testenv::StderrCapture cap;
            const QString got = get_apppass(m_cfg);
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
        QCOMPARE(get_apppass(m_cfg), QStringLiteral("kept"));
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
            QCOMPARE(get_apppass(m_cfg), QStringLiteral("old"));
            set_apppass(m_cfg, QStringLiteral("hidden-new-password"));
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
