// The typed settings store against real files: the written form, damaged
// files, values of the wrong type, and files written by older versions.
#include "common/configfile.h"
#include "common/stderrcapture.h"
#include "utils/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using testenv::lines;
using testenv::readAll;
using testenv::writeBytes;

class TestSettingsStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_cfg;

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_cfg = m_dir.filePath(QStringLiteral("Sorvadel_config.json"));
        QFile::remove(m_cfg);
    }

    // A first start: no file, nothing said, the defaults; nothing is
    // written until a save.
    void firstStartAndWrittenForm()
    {
        testenv::StderrCapture cap;
        SettingsStore s(m_cfg);
        QCOMPARE(cap.finish(), QString());
        QCOMPARE(s.language(), QStringLiteral("English"));
        QVERIFY(s.firstRun());
        QCOMPARE(s.theme(), QStringLiteral("light"));
        QCOMPARE(s.proxyType(), ProxyType::Disabled);
        QCOMPARE(s.proxyHost(), QStringLiteral("127.0.0.1"));
        QCOMPARE(s.proxyPort(), QStringLiteral("1080"));
        QVERIFY(!s.deleteAfterExtract());
        QVERIFY(s.leanReading());
        QCOMPARE(s.provider(), QStringLiteral("Outlook"));
        QCOMPARE(s.account(), QString());
        QVERIFY(!s.legacyAppPassword());
        QVERIFY(!QFileInfo::exists(m_cfg));

        s.setLanguage(QStringLiteral("English"));
        s.setFirstRun(false);
        s.save();
        QCOMPARE(readAll(m_cfg), lines({"{", "    \"language\": \"English\",", "    \"firstrun\": false", "}"}));
        // A key stored again stays where it was first stored; the next load
        // sees what was saved.
        s.setLanguage(QStringLiteral("Deutsch"));
        s.setTheme(QStringLiteral("dark"));
        s.setProxyType(ProxyType::Socks5);
        s.save();
        QCOMPARE(readAll(m_cfg), lines({"{", "    \"language\": \"Deutsch\",", "    \"firstrun\": false,",
                                        "    \"theme\": \"dark\",", "    \"proxy_type\": \"SOCKS5\"", "}"}));
        const SettingsStore again(m_cfg);
        QCOMPARE(again.language(), QStringLiteral("Deutsch"));
        QVERIFY(!again.firstRun());
        QCOMPARE(again.proxyType(), ProxyType::Socks5);
    }

    void writtenFormOfStrings_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("e-acute") << QStringLiteral("Caf\u00e9") << QByteArray("\"Caf\\u00e9\"");
        QTest::newRow("above U+FFFF") << QString::fromUtf8("\xF0\x9F\x98\x80!") << QByteArray("\"\\ud83d\\ude00!\"");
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
        SettingsStore s(m_cfg);
        s.setAccount(value);
        s.save();
        QCOMPARE(readAll(m_cfg), lines({"{", ("    \"imapaccount\": " + written).constData(), "}"}));
        QCOMPARE(SettingsStore(m_cfg).account(), value);
    }

    void readsHandWrittenUtf8()
    {
        writeBytes(m_cfg, "{\"imapaccount\":\"Z\xC3\xBCrich \xE6\x9D\xB1 \xF0\x9F\x98\x80\",\r\n \"n\": 3, \"x\": null}");
        QCOMPARE(SettingsStore(m_cfg).account(), QString::fromUtf8("Z\xC3\xBCrich \xE6\x9D\xB1 \xF0\x9F\x98\x80"));
    }

    // Members the program does not know, and values of known keys that it
    // does not change, go back as they were, in their places.
    void keepsWhatItDoesNotKnow()
    {
        writeBytes(m_cfg, "{\"x-other\": [1, {\"a\": null}], \"theme\": \"dark\", \"delafterextract\": \"yes\", "
                          "\"oauth_google_client_id\": \"id-1\"}");
        SettingsStore s(m_cfg);
        QCOMPARE(s.oauthClientId(QStringLiteral("google")), std::optional<QString>(QStringLiteral("id-1")));
        QCOMPARE(s.oauthClientSecret(QStringLiteral("google")), std::optional<QString>());
        QCOMPARE(s.oauthClientId(QStringLiteral("microsoft")), std::optional<QString>());
        s.setAccount(QStringLiteral("ann"));
        s.save();
        QCOMPARE(readAll(m_cfg), lines({"{", "    \"x-other\": [", "        1,", "        {", "            \"a\": null",
                                        "        }", "    ],", "    \"theme\": \"dark\",",
                                        "    \"delafterextract\": \"yes\",",
                                        "    \"oauth_google_client_id\": \"id-1\",", "    \"imapaccount\": \"ann\"", "}"}));
    }

    // A file the store cannot use: one line naming the file, the defaults,
    // the file untouched until a save replaces it with a proper object.
    void damagedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");  // in the line
        QTest::newRow("not JSON") << QByteArray("language = English") << "not valid UTF-8 JSON";
        QTest::newRow("truncated") << QByteArray("{\"language\": \"Deutsch\",") << "not valid UTF-8 JSON";
        QTest::newRow("empty file") << QByteArray() << "not valid UTF-8 JSON";
        QTest::newRow("array") << QByteArray("[\"language\", \"Deutsch\"]") << "does not hold a JSON object";
        QTest::newRow("string") << QByteArray("\"Deutsch\"") << "does not hold a JSON object";
        QTest::newRow("overlong UTF-8") << QByteArray("{\"language\": \"\xC0\xAF\"}") << "not valid UTF-8 JSON";
        QTest::newRow("raw surrogate") << QByteArray("{\"language\": \"\xED\xA0\x80\"}") << "not valid UTF-8 JSON";
        QTest::newRow("Latin-1 text") << QByteArray("{\"language\": \"Fran\xE7" "ais\"}") << "not valid UTF-8 JSON";
        QTest::newRow("nested too deeply") << QByteArray(200, '[') + QByteArray(200, ']') << "nested deeper";
        QTest::newRow("a folder in its place") << QByteArray() << "cannot";
    }
    void damagedFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const bool folder = QByteArray(QTest::currentDataTag()) == "a folder in its place";
        if (folder)
            QVERIFY(QDir().mkpath(m_cfg));
        else
            writeBytes(m_cfg, bytes);
        testenv::StderrCapture cap;
        SettingsStore s(m_cfg);
        const QStringList err = cap.errorLines();
        QCOMPARE(err.size(), 1);
        QVERIFY2(err.at(0).startsWith(QStringLiteral("error: settings: ") + m_cfg + QStringLiteral(": ")) &&
                     err.at(0).contains(reason),
                 qPrintable(err.at(0)));
        QCOMPARE(s.language(), QStringLiteral("English"));
        QVERIFY(s.firstRun());
        if (folder) {
            QVERIFY(QDir(m_cfg).removeRecursively());
            return;
        }
        QCOMPARE(readAll(m_cfg), bytes);
        s.setFirstRun(false);
        s.save();
        QCOMPARE(readAll(m_cfg), lines({"{", "    \"firstrun\": false", "}"}));
    }

    // A known key of another type: one line each, the default, the other
    // keys as stored.
    void wrongTypes()
    {
        writeBytes(m_cfg, "{\"language\": \"Deutsch\", \"firstrun\": \"false\", \"proxy_port\": 1080, "
                          "\"theme\": null, \"remembered_choices\": {}, \"window_layout\": [], \"lean_reading\": 0}");
        testenv::StderrCapture cap;
        SettingsStore s(m_cfg);
        const QStringList err = cap.errorLines();
        QCOMPARE(err.size(), 6);
        QVERIFY2(err.at(0).startsWith(QStringLiteral("error: settings: \"firstrun\" in %1 is string, not boolean").arg(m_cfg)),
                 qPrintable(err.at(0)));
        QCOMPARE(s.language(), QStringLiteral("Deutsch"));
        QVERIFY(s.firstRun());
        QCOMPARE(s.proxyPort(), QStringLiteral("1080"));
        QCOMPARE(s.theme(), QStringLiteral("light"));
        QVERIFY(s.rememberedChoices().is_array() && s.rememberedChoices().empty());
        QVERIFY(s.windowLayout().is_object() && s.windowLayout().empty());
        QVERIFY(s.leanReading());
    }

    // Files of older versions: a proxy type as any caption or case, a
    // translated "Disabled", the password in the clear.
    void olderFiles_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("proxy");
        QTest::addColumn<QString>("theme");
        QTest::newRow("HTTP") << QByteArray(R"({"proxy_type": "HTTP"})") << int(ProxyType::Http) << "light";
        QTest::newRow("lower-case https") << QByteArray(R"({"proxy_type": "https"})") << int(ProxyType::Https) << "light";
        QTest::newRow("SOCKS4") << QByteArray(R"({"proxy_type": "SOCKS4"})") << int(ProxyType::Socks4) << "light";
        QTest::newRow("Socks5") << QByteArray(R"({"proxy_type": "Socks5"})") << int(ProxyType::Socks5) << "light";
        QTest::newRow("German Disabled") << QByteArray(R"({"proxy_type": "Deaktiviert"})") << int(ProxyType::Disabled) << "light";
        QTest::newRow("Chinese Disabled") << QByteArray("{\"proxy_type\": \"\xE7\xA6\x81\xE7\x94\xA8\"}")
                                          << int(ProxyType::Disabled) << "light";
        QTest::newRow("dark") << QByteArray(R"({"theme": "dark"})") << int(ProxyType::Disabled) << "dark";
        QTest::newRow("capitalised theme") << QByteArray(R"({"theme": "Dark"})") << int(ProxyType::Disabled) << "light";
    }
    void olderFiles()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, proxy);
        QFETCH(QString, theme);
        writeBytes(m_cfg, json);
        const SettingsStore s(m_cfg);
        QCOMPARE(int(s.proxyType()), proxy);
        QCOMPARE(s.theme(), theme);
    }

    void legacyPasswordLeavesTheFile()
    {
        writeBytes(m_cfg, lines({"{", "    \"language\": \"English\",", "    \"imapapppass\": \"old s\\u00e9cret\",",
                                 "    \"provider\": \"Gmail\"", "}"}));
        SettingsStore s(m_cfg);
        QCOMPARE(s.legacyAppPassword(), std::optional<QString>(QStringLiteral("old s\u00e9cret")));
        s.dropLegacyAppPassword();
        s.save();
        QCOMPARE(readAll(m_cfg), lines({"{", "    \"language\": \"English\",", "    \"provider\": \"Gmail\"", "}"}));
    }

    // The rename never leaves a second file behind; a folder is made on the
    // way; a file that cannot be written is the caller's to report, and the
    // old file stays.
    void saveIsAtomicAndReportsFailure()
    {
        const QString deep = m_dir.filePath(QStringLiteral("no/such/folder/Sorvadel_config.json"));
        SettingsStore s(deep);
        for (int i = 0; i < 5; ++i) {
            s.setProvider(QString::number(i));
            s.save();
        }
        QCOMPARE(QDir(QFileInfo(deep).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Sorvadel_config.json")});
        QCOMPARE(SettingsStore(deep).provider(), QStringLiteral("4"));

        writeBytes(m_dir.filePath(QStringLiteral("plainfile")), "x");
        const QString blocked = m_dir.filePath(QStringLiteral("plainfile/Sorvadel_config.json"));
        SettingsStore b(blocked);
        b.setFirstRun(false);
        try {
            b.save();
            QFAIL("save did not throw");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(blocked), e.what());
        }
        testenv::StderrCapture cap;
        QVERIFY(!b.saveOrReport("store settings"));
        QVERIFY(cap.errorLines().value(0).startsWith(QStringLiteral("error: store settings: ") + blocked));
        QCOMPARE(readAll(m_dir.filePath(QStringLiteral("plainfile"))), QByteArray("x"));
    }

    // The file names the account and the proxy's user: only its owner reads
    // it, whatever the umask; a file left readable by others (an older
    // version, a copy) is tightened when read and replaced by an owner-only
    // one when written.
    void ownerOnly()
    {
        const auto mode = [](const QString &path) {
            struct stat st = {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        const mode_t umask = ::umask(0);
        SettingsStore s(m_cfg);
        s.setFirstRun(false);
        s.save();
        ::umask(umask);
        QCOMPARE(mode(m_cfg), 0600);

        QVERIFY(::chmod(QFile::encodeName(m_cfg).constData(), 0644) == 0);
        const SettingsStore loaded(m_cfg);
        QVERIFY(!loaded.firstRun());
        QCOMPARE(mode(m_cfg), 0600);

        QVERIFY(::chmod(QFile::encodeName(m_cfg).constData(), 0666) == 0);
        json2file(m_cfg, ordered_json::object());
        QCOMPARE(mode(m_cfg), 0600);
        QCOMPARE(readAll(m_cfg), QByteArray("{}"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "TestSettingsStore.moc"
