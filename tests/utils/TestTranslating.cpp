// The translation table: CSV reading, lookup rules, failed loads, the forms'
// hook and placeholder filling, against real files.
#include "common/stderrcapture.h"
#include "utils/translating.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

class TestTranslating : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;

    QString writeFile(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("lang%1.csv").arg(++m_files));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return QString();
        return path;
    }

    static const char *german()
    {
        return "English,Deutsch\nLogin,Anmelden\nExit,Beenden \xC3\xBC\n";
    }

private Q_SLOTS:
    void csvRows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QStringList>>("rows");
        using R = QList<QStringList>;
        QTest::newRow("plain, LF") << "a,b\nc,d\n" << R{{"a", "b"}, {"c", "d"}};
        QTest::newRow("CR LF, no final line end") << "a,b\r\nc" << R{{"a", "b"}, {"c"}};
        QTest::newRow("blank line has no fields") << "a\n\n\r\nb\n" << R{{"a"}, {}, {}, {"b"}};
        QTest::newRow("empty fields") << ",\n\"\"\na,\n" << R{{"", ""}, {""}, {"a", ""}};
        QTest::newRow("blanks belong to the field") << " a , b \n" << R{{" a ", " b "}};
        QTest::newRow("quoted comma and line breaks") << "\"a,b\",\"c\nd\",\"e\r\nf\"\r\n"
                                                      << R{{"a,b", "c\nd", "e\nf"}};
        QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\",x\n" << R{{"say \"hi\"", "x"}};
        QTest::newRow("quote inside unquoted field") << "a\"b\",c\n" << R{{"a\"b\"", "c"}};
        QTest::newRow("blank before quote: not quoted") << "a, \"b,c\"\n" << R{{"a", " \"b", "c\""}};
        QTest::newRow("text after closing quote") << "\"a\"b,c\n" << R{{"ab", "c"}};
        QTest::newRow("lone CR is text") << "a\r,b\rc\n" << R{{"a\r", "b\rc"}};
        QTest::newRow("open quote runs to the end") << "a\n\"b,\nc" << R{{"a"}, {"b,\nc"}};
        QTest::newRow("nothing") << "" << R{};
    }
    void csvRows()
    {
        QFETCH(QString, text);
        QFETCH(QList<QStringList>, rows);
        QCOMPARE(utils::parse_csv(text), rows);
    }

    void lookup_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QByteArray de = german();
        QTest::newRow("exact") << de << "Login" << "Anmelden";
        QTest::newRow("lower case") << de << "login" << "Anmelden";
        QTest::newRow("upper case") << de << "LOGIN" << "Anmelden";
        QTest::newRow("blanks around input") << de << "  Login " << "Anmelden";
        QTest::newRow("CR LF around input") << de << "\r\nLogin\r\n" << "Anmelden";
        QTest::newRow("tab not trimmed") << de << "Login\t" << "Login\t";
        QTest::newRow("no row: input as written") << de << " Logout " << " Logout ";
        QTest::newRow("UTF-8 translation") << de << "exit" << QStringLiteral("Beenden \u00fc");
        QTest::newRow("key with CR and blank") << QByteArray("h\nLogin \r,Anmelden\n") << "login" << "Anmelden";
        QTest::newRow("key with tab") << QByteArray("h\nLogin\t,Anmelden\n") << "Login" << "Login";
        QTest::newRow("translation kept as stored") << QByteArray("h\nOK, Gut \n") << "ok" << " Gut ";
        QTest::newRow("empty translation") << QByteArray("h\nOK,\n") << "OK" << "";
        QTest::newRow("single field decides") << QByteArray("h\nOK\nOK,Gut\n") << " ok" << " ok";
        QTest::newRow("first row decides") << QByteArray("h\nok,Erste\nOK,Zweite\n") << "OK" << "Erste";
        QTest::newRow("blank lines") << QByteArray("h\n\n\r\nOK,Gut\n\n") << "OK" << "Gut";
        QTest::newRow("quoted comma") << QByteArray("h\n\"Yes, please\",\"Ja, bitte\"\n") << "yes, please"
                                      << "Ja, bitte";
        QTest::newRow("quoted line breaks, CR LF file")
            << QByteArray("h\r\n\"Line 1\r\nLine 2\",\"Zeile 1\r\nZeile 2\"\r\n") << "Line 1\nLine 2"
            << "Zeile 1\nZeile 2";
        QTest::newRow("placeholders") << QByteArray("h\nProcessing... {}/{},Verarbeite... {}/{}\n")
                                      << "Processing... {}/{}" << "Verarbeite... {}/{}";
        QTest::newRow("header never read") << QByteArray("Login,Kopf\n") << "Login" << "Login";
        QTest::newRow("BOM in header") << QByteArray("\xEF\xBB\xBF" "English,Deutsch\nLogin,Anmelden") << "Login"
                                       << "Anmelden";
        QTest::newRow("BOM-only header") << QByteArray("\xEF\xBB\xBF\nLogin,Anmelden\n") << "Login" << "Anmelden";
        QTest::newRow("extra fields ignored") << QByteArray("h\nOK,Gut,Bien\n") << "OK" << "Gut";
    }
    void lookup()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QString path = writeFile(file);
        testenv::StderrCapture cap;
        const utils::translating t(path);
        QCOMPARE(cap.errorLines(), QStringList());
        QCOMPARE(t.convert(input), expected);
        QCOMPARE(t.ui_trans("MainWindow", input), expected);
    }

    void noTable()
    {
        const QString missing = m_dir.filePath(QStringLiteral("Missing.csv"));
        testenv::StderrCapture cap;
        const utils::translating t(missing);
        const QStringList err = cap.errorLines();
        QCOMPARE(err.size(), 1);
        QVERIFY2(err.at(0).startsWith("error: translating.load: " + missing), qPrintable(err.at(0)));
        QCOMPARE(t.filepath, missing);
        QVERIFY(!t.translated_text);
        QCOMPARE(t.get_all_items(), QList<QStringList>());
        QCOMPARE(t.convert(QStringLiteral(" Login\r\n")), QStringLiteral(" Login\r\n"));
        QCOMPARE(utils::translating().convert(QStringLiteral("\tx ")), QStringLiteral("\tx "));
    }

    void failedReloadKeepsRows_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty name: the path is a folder
        QTest::addColumn<bool>("folder");
        QTest::newRow("missing file") << QByteArray() << false;
        QTest::newRow("folder") << QByteArray() << true;
        QTest::newRow("empty file") << QByteArray("") << false;
        QTest::newRow("Latin-1 text") << QByteArray("h\nExit,Beenden \xFC\n") << false;
        QTest::newRow("overlong UTF-8") << QByteArray("h\nA,\xC0\xAF\n") << false;
        QTest::newRow("encoded surrogate") << QByteArray("h\nA,\xED\xA0\x80\n") << false;
        QTest::newRow("cut-off sequence at end") << QByteArray("h\nA,\xE6\x9D") << false;
    }
    void failedReloadKeepsRows()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, folder);
        utils::translating t(writeFile(german()));
        const QList<QStringList> rows{{"Login", "Anmelden"}, {"Exit", QStringLiteral("Beenden \u00fc")}};
        QCOMPARE(t.get_all_items(), rows);

        QString bad = m_dir.filePath(QStringLiteral("bad%1.csv").arg(++m_files));
        if (folder)
            QVERIFY(QDir().mkpath(bad));
        else if (QByteArray(QTest::currentDataTag()) != "missing file")
            bad = writeFile(bytes);
        testenv::StderrCapture cap;
        t.load(bad);
        const QStringList err = cap.errorLines();
        QCOMPARE(err.size(), 1);
        QVERIFY2(err.at(0).startsWith("error: translating.load: " + bad + ": "), qPrintable(err.at(0)));
        QCOMPARE(t.filepath, bad);
        QCOMPARE(t.get_all_items(), rows);
        QCOMPARE(t.convert(QStringLiteral("login")), QStringLiteral("Anmelden"));
    }

    void headerOnlyFileReplacesRows()
    {
        utils::translating t(writeFile(german()));
        t.load(writeFile("English,English\n"));
        QVERIFY(t.translated_text);
        QCOMPARE(t.get_all_items(), QList<QStringList>());
        QCOMPARE(t.convert(QStringLiteral("Login")), QStringLiteral("Login"));
    }

    void shippedEnglishFile()
    {
        const QString path = QStringLiteral(SORVADEL_SOURCE_DIR "/resources/lang/English.csv");
        if (!QFileInfo::exists(path)) QSKIP("resources/lang/English.csv is not in this tree yet");
        testenv::StderrCapture cap;
        const utils::translating t(path);
        QCOMPARE(cap.errorLines(), QStringList());
        for (const QString &s : {QStringLiteral("Login"), QStringLiteral("Extract"), QStringLiteral("Disabled"),
                                 QStringLiteral("Are you sure you want to exit?")})
            QCOMPARE(t.convert(s), s);
    }

    void formTranslatorAnswersOnlyTheForms()
    {
        utils::translating t(writeFile("h\nLogin,Anmelden\nOK,Gut\nCancel,Abbrechen\nEmpty,\n"));
        utils::FormTranslator hook(t);
        QVERIFY(QCoreApplication::installTranslator(&hook));
        QCOMPARE(QCoreApplication::translate("MainWindow", "Login"), QStringLiteral("Anmelden"));
        QCOMPARE(QCoreApplication::translate("Dialog", "login"), QStringLiteral("Anmelden"));
        QCOMPARE(QCoreApplication::translate("MainWindow", "Unknown text"), QStringLiteral("Unknown text"));
        // The toolkit's own captions are never looked up.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("OK"));
        QCOMPARE(QCoreApplication::translate("QDialogButtonBox", "Cancel"), QStringLiteral("Cancel"));
        QCOMPARE(QCoreApplication::translate("QInputDialog", "OK"), QStringLiteral("OK"));
        QCOMPARE(hook.translate("QMessageBox", "OK"), QString());
        // An empty translation counts as none for the toolkit: the English text shows.
        QCOMPARE(QCoreApplication::translate("MainWindow", "Empty"), QStringLiteral("Empty"));
        // UTF-8 source texts reach the table intact.
        utils::translating u(writeFile("h\nCaf\xC3\xA9,Kaffee\n"));
        utils::FormTranslator hook2(u);
        QCOMPARE(hook2.translate("Dialog", "Caf\xC3\xA9"), QStringLiteral("Kaffee"));
        QVERIFY(QCoreApplication::removeTranslator(&hook));
    }

    void localeOfLanguage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("locale"); // empty: none
        QTest::newRow("German") << QStringLiteral("Deutsch") << QStringLiteral("de_DE");
        QTest::newRow("any case, blanks") << QStringLiteral(" deutsch ") << QStringLiteral("de_DE");
        QTest::newRow("Spanish, named unlike the locale data") << QStringLiteral("Español") << QStringLiteral("es_ES");
        QTest::newRow("Brazilian Portuguese") << QStringLiteral("Português (Brasil)") << QStringLiteral("pt_BR");
        QTest::newRow("Russian") << QStringLiteral("Русский") << QStringLiteral("ru_RU");
        QTest::newRow("Simplified Chinese") << QStringLiteral("简体中文") << QStringLiteral("zh_CN");
        QTest::newRow("Traditional Chinese, a user's file") << QStringLiteral("繁體中文") << QStringLiteral("zh_TW");
        QTest::newRow("Italian, a user's file") << QStringLiteral("italiano") << QStringLiteral("it_IT");
        QTest::newRow("language and country, a user's file") << QStringLiteral("Nederlands (België)") << QStringLiteral("nl_BE");
        QTest::newRow("English") << QStringLiteral("English") << QStringLiteral("en_US");
        QTest::newRow("no language") << QStringLiteral("My words") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void localeOfLanguage()
    {
        QFETCH(QString, name);
        QFETCH(QString, locale);
        const std::optional<QLocale> l = utils::locale_for_language(name);
        QCOMPARE(l ? l->name() : QString(), locale);
    }

    // Every shipped language also gets the toolkit's captions (standard
    // buttons, file dialog), from the system's Qt translations.
    void toolkitCaptionsOfShippedLanguages()
    {
        const QDir lang(QStringLiteral(SORVADEL_SOURCE_DIR "/resources/lang"));
        const QStringList files = lang.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
        if (files.size() < 2) QSKIP("no translation files in this tree");
        for (const QString &f : files) {
            const QString language = QFileInfo(f).completeBaseName();
            QTranslator t;
            const bool loaded = utils::load_toolkit_translation(t, language);
            if (language == QLatin1String("English")) {
                QVERIFY2(!loaded, "English needs no translation of the toolkit");
                continue;
            }
            QVERIFY2(loaded, qPrintable(language + QStringLiteral(": no Qt translation (qttranslations5-l10n)")));
            QVERIFY(QCoreApplication::installTranslator(&t));
            const QString close = QCoreApplication::translate("QPlatformTheme", "Close");
            QVERIFY(QCoreApplication::removeTranslator(&t));
            QVERIFY2(!close.isEmpty() && close != QLatin1String("Close"), qPrintable(language + QStringLiteral(": ") + close));
        }
        QTranslator none;
        QVERIFY(!utils::load_toolkit_translation(none, QStringLiteral("Deutsch"), m_dir.path()));
        QVERIFY(none.isEmpty());
    }

    void fillPlaceholders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("in order") << "Processing... {}/{} | Subject:{}" << QStringList{"3", "10", "Hi"}
                                  << "Processing... 3/10 | Subject:Hi";
        QTest::newRow("extra placeholders stay") << "{} of {} ({})" << QStringList{"1"} << "1 of {} ({})";
        QTest::newRow("extra values dropped") << "{}!" << QStringList{"a", "b"} << "a!";
        QTest::newRow("values not filled again") << "{} and {}" << QStringList{"{}", "x"} << "{} and x";
        QTest::newRow("value holding an opening brace") << "{}{}" << QStringList{"{", "}"} << "{}";
        QTest::newRow("no placeholder") << "Done" << QStringList{"x"} << "Done";
        QTest::newRow("empty value") << "[{}]" << QStringList{""} << "[]";
    }
    void fillPlaceholders()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, values);
        QFETCH(QString, expected);
        QCOMPARE(utils::fill(text, values), expected);
    }
};

QTEST_GUILESS_MAIN(TestTranslating)
#include "TestTranslating.moc"
