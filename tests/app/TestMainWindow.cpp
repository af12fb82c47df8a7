// The main window driven as a user would, with real configuration files and
// the real credential store; questions and messages go through the harness.
#include "common/testenv.h"
#include "common/windowharness.h"
#include "mail/extract/journal.h"
#include "mail/extract/patterns.h"
#include "mail/workers/extractthread.h"
#include "mail/workers/loginthread.h"
#include "mail/workers/siteinfocheckthread.h"
#include "session/resultsmodel.h"
#include "utils/abandon.h"
#include "utils/confighelp.h"
#include "utils/globals.h"
#include "utils/settingsstore.h"
#include "utils/translating.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QCloseEvent>
#include <QInputDialog>
#include <QJsonArray>
#include <QProcess>
#include <QProgressBar>
#include <QLabel>
#include <QListWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

FoundItem item(const QString &data)
{
    return FoundItem{data, QStringLiteral("INBOX"), QStringLiteral("Subj"), QStringLiteral("a@b.c"),
                     QStringLiteral("d@e.f"), QStringLiteral("None"), QStringLiteral("None"), QStringLiteral("body..."), {}};
}

// Answers the next modal dialog (the language chooser) once it is up; the
// items it offered go to `offered`.
void answerNextDialog(bool accept, const QString &choice = QString(), QStringList *offered = nullptr)
{
    QTimer::singleShot(0, [=] {
        QTimer *poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [=] {
            auto *dlg = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!dlg) return;
            poll->stop();
            poll->deleteLater();
            if (offered) *offered = dlg->comboBoxItems();
            if (!choice.isEmpty()) dlg->setTextValue(choice);
            accept ? dlg->accept() : dlg->reject();
        });
        poll->start(10);
    });
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        translating.translated_text.reset();
    }

    void firstRunConfirmed()
    {
        testenv::WindowEnv env;
        QStringList offered;
        answerNextDialog(true, QStringLiteral("English"), &offered);
        HarnessWindow w;
        // The languages by their names, whatever order the folder lists them in.
        QCOMPARE(offered, (QStringList{"Deutsch", "English", "Español", "Français", "Português (Brasil)", "Русский",
                                       "日本語", "简体中文"}));
        const ordered_json cfg = ordered_json::parse(env.readConfig().toStdString());
        QCOMPARE(QString::fromStdString(cfg.dump()), QStringLiteral(R"({"language":"English","firstrun":false})"));
        QCOMPARE(w.ui->comboBox_provider->currentText(), QStringLiteral("Outlook"));
        QVERIFY(w.ui->lineEdit_account->text().isEmpty());
        QVERIFY(!w.ui->groupBox_data->isEnabled());
        QVERIFY(!w.ui->groupBox_result->isEnabled());
        QVERIFY(w.ui->widget_docs->isHidden());
    }

    void firstRunCancelled()
    {
        testenv::WindowEnv env;
        answerNextDialog(false);
        { HarnessWindow w; }
        QCOMPARE(env.readConfig(), QByteArray("{\n    \"firstrun\": false\n}"));
        // The chooser is not offered again: building a second window must not
        // block on a dialog.
        HarnessWindow again;
        QVERIFY(!QApplication::activeModalWidget());
    }

    // A provider's key selects its item; a server of one's own shows its
    // host and port (a host an older version kept as the provider as well).
    void providerRestore_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");  // the own server's, when shown
        QTest::addColumn<int>("port");
        const QString other = QStringLiteral("Other IMAP server…");
        QTest::newRow("none") << QByteArray() << 1 << "Outlook" << "" << 0;
        QTest::newRow("QQ Mail") << QByteArray(R"("provider": "QQ Mail")") << 2 << "QQ Mail" << "" << 0;
        QTest::newRow("AOL") << QByteArray(R"("provider": "AOL")") << 3 << "AOL" << "" << 0;
        QTest::newRow("lower-case gmail") << QByteArray(R"("provider": "gmail")") << 0 << "Gmail" << "" << 0;
        QTest::newRow("own server and port")
            << QByteArray(R"("provider": "Other", "imap_host": "mail.example.org", "imap_port": 10993)") << 4 << other
            << "mail.example.org" << 10993;
        QTest::newRow("port out of range")
            << QByteArray(R"("provider": "Other", "imap_host": "mail.example.org", "imap_port": 70000)") << 4 << other
            << "mail.example.org" << 993;
        QTest::newRow("host typed by an older version") << QByteArray(R"("provider": "mail.example.org")") << 4 << other
                                                        << "mail.example.org" << 993;
        QTest::newRow("typed address") << QByteArray(R"("provider": "127.0.0.9")") << 4 << other << "127.0.0.9" << 993;
        QTest::newRow("not text: the default") << QByteArray(R"("provider": 7)") << 1 << "Outlook" << "" << 0;
    }

    void providerRestore()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        testenv::WindowEnv env;
        env.writeConfig("{\"firstrun\": false" + (stored.isEmpty() ? QByteArray() : ", " + stored) + "}");
        HarnessWindow w;
        w.show();  // as the program shows it
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.ui->comboBox_provider->currentIndex(), index);
        QCOMPARE(w.ui->comboBox_provider->currentText(), text);
        QCOMPARE(w.ui->widget_server->isVisible(), port != 0);
        if (port == 0) return;
        QCOMPARE(w.ui->lineEdit_host->text(), host);
        QCOMPARE(w.ui->spinBox_port->value(), port);
        // Its own icon, not a provider's.
        const QIcon icon = w.ui->comboBox_provider->itemIcon(index);
        QVERIFY(!icon.isNull());
        for (int i = 0; i < index; ++i) QVERIFY(icon.cacheKey() != w.ui->comboBox_provider->itemIcon(i).cacheKey());
    }

    void closeAnsweredNoStoresNothing()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.ui->lineEdit_account->setText(QStringLiteral("someone"));
        w.ui->comboBox_provider->setCurrentIndex(0);
        w.answer = QMessageBox::No;
        QCloseEvent ev;
        w.closeEvent(&ev);
        QVERIFY(!ev.isAccepted());
        QCOMPARE(w.questions, QStringList{QStringLiteral("Are you sure you want to exit?")});
        QCOMPARE(env.readConfig(), QByteArray(R"({"firstrun": false})"));
    }

    void closeAnsweredYesStoresAccount()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false, "imapapppass": "old"})");
        HarnessWindow w;
        w.ui->lineEdit_account->setText(QStringLiteral("ann@example.com"));
        w.ui->lineEdit_apppass->setText(QStringLiteral("s3cret pass"));
        w.useServer(QStringLiteral("imap.example.org"), 10993);
        w.answer = QMessageBox::Yes;
        QCloseEvent ev;
        w.closeEvent(&ev);
        QVERIFY(ev.isAccepted());
        const SettingsStore stored(g_cfg);
        QCOMPARE(stored.account(), QStringLiteral("ann@example.com"));
        QCOMPARE(stored.provider(), QStringLiteral("Other"));
        QCOMPARE(stored.serverHost(), QStringLiteral("imap.example.org"));
        QCOMPARE(stored.serverPort(), quint16(10993));
        QCOMPARE(get_apppass(stored), QStringLiteral("s3cret pass"));
        // The password lives in the credential store, never in the file.
        QVERIFY(!env.readConfig().contains("s3cret"));
        QVERIFY(!env.readConfig().contains("imapapppass"));
    }

    void closeStillClosesWhenStoreFails()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        env.blockSaving();
        w.answer = QMessageBox::Yes;
        QCloseEvent ev;
        w.closeEvent(&ev);
        QVERIFY(ev.isAccepted());
    }

    void loginNeedsAccountAndPassword()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.ui->lineEdit_account->setText(QStringLiteral("ann"));
        w.ui->radioButton_apppass->setChecked(true);  // Outlook offers browser sign-in first
        w.ui->lineEdit_apppass->clear();
        w.ui->pushButton_login->click();
        QCOMPARE(w.messages.size(), 1);
        QCOMPARE(w.messages[0].title, QStringLiteral("Error"));
        QCOMPARE(w.messages[0].text, QStringLiteral("Please enter your account and password."));
        QCOMPARE(w.ui->pushButton_login->text(), QStringLiteral("Login"));
        QVERIFY(w.ui->pushButton_login->isEnabled());
    }

    // The click ends before any worker starts, and says which setting to
    // correct.
    void badProxyPortEndsLoginClick()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false, "proxy_type": "HTTP", "proxy_port": "10a80"})");
        HarnessWindow w;
        w.ui->lineEdit_account->setText(QStringLiteral("ann"));
        w.ui->radioButton_apppass->setChecked(true);
        w.ui->lineEdit_apppass->setText(QStringLiteral("pw"));
        w.ui->pushButton_login->click();
        QCOMPARE(w.messages.size(), 1);
        QCOMPARE(w.messages[0].text, QStringLiteral("The proxy port in the settings is not valid: it must be a whole number from 1 to 65535.\n\n"
                                                    "Login failed. Make sure IMAP is enabled and the app password is correct."));
        QCOMPARE(w.ui->pushButton_login->text(), QStringLiteral("Login"));
        QVERIFY(w.ui->pushButton_login->isEnabled());
        QVERIFY(!w.loginthread->isRunning());
    }

    void loginResultStates()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.ui->pushButton_login->setText(QStringLiteral("Please wait"));
        w.ui->pushButton_login->setEnabled(false);
        w.loginthread_finished(LoginResult{true, {QStringLiteral("INBOX"), QStringLiteral("&U,BTFw-")},
                                           {QStringLiteral("INBOX"), QStringLiteral("台北")}});
        QCOMPARE(w.ui->listWidget_labels->count(), 2);
        QCOMPARE(w.ui->listWidget_labels->item(1)->text(), QStringLiteral("台北"));
        QCOMPARE(w.ui->listWidget_labels->item(1)->checkState(), Qt::Unchecked);
        QVERIFY(w.ui->listWidget_labels->item(1)->flags() & Qt::ItemIsUserCheckable);
        QCOMPARE(w.ui->pushButton_login->text(), QStringLiteral("Logout"));
        QVERIFY(w.ui->pushButton_login->isEnabled());
        QVERIFY(w.ui->groupBox_data->isEnabled());
        QVERIFY(w.ui->groupBox_result->isEnabled());
        QCOMPARE(w.messages.last().text, QStringLiteral("You have successfully logged in."));

        // Logout: labels gone, groups disabled, nothing sent anywhere.
        w.ui->pushButton_login->click();
        QCOMPARE(w.ui->listWidget_labels->count(), 0);
        QCOMPARE(w.ui->pushButton_login->text(), QStringLiteral("Login"));
        QVERIFY(!w.ui->groupBox_data->isEnabled());
        QCOMPARE(w.messages.last().text, QStringLiteral("You have logged out successfully."));

        w.loginthread_finished(LoginResult{false, {}, {}});
        QCOMPARE(w.messages.last().text,
                 QStringLiteral("Login failed. Make sure IMAP is enabled and the app password is correct."));
        QVERIFY(!w.ui->groupBox_result->isEnabled());
    }

    void extractWarnings()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.loginthread_finished(LoginResult{true, {QStringLiteral("INBOX")}, {QStringLiteral("INBOX")}});
        w.extractthread_updateitemsign(item(QStringLiteral("old")));
        w.ui->pushButton_copytoclip->click(); // flushes the pending row
        QCOMPARE(w.results()->rowCount(), 1);

        w.ui->pushButton_extract->click();
        QCOMPARE(w.results()->rowCount(), 0); // emptied before the checks
        QCOMPARE(w.messages.last().title, QStringLiteral("Warning"));
        QCOMPARE(w.messages.last().text, QStringLiteral("Please select at least one label."));

        w.ui->listWidget_labels->item(0)->setCheckState(Qt::Checked);
        w.ui->pushButton_extract->click();
        QCOMPARE(w.messages.last().text, QStringLiteral("Please select at least one field."));
        QCOMPARE(w.ui->pushButton_extract->text(), QStringLiteral("Extract"));
        QVERIFY(!w.extractthread->isRunning());
    }

    void dataKindPicksPattern_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("kind");
        QTest::newRow("email") << 0 << int(matchers::DataKind::Email);
        QTest::newRow("zip") << 1 << int(matchers::DataKind::Zip);
        QTest::newRow("phone") << 2 << int(matchers::DataKind::Phone);
    }

    void dataKindPicksPattern()
    {
        QFETCH(int, index);
        QFETCH(int, kind);
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false, "delafterextract": true})");
        HarnessWindow w;
        w.loginthread_finished(LoginResult{true, {}, {}});
        w.ui->comboBox_datatype->setCurrentIndex(index);
        w.ui->listWidget_fields->item(3)->setCheckState(Qt::Checked);
        w.ui->pushButton_extract->click(); // no label: the inputs are set, nothing starts
        QCOMPARE(int(w.extractthread->kind), kind);
        QVERIFY(w.extractthread->fields.body);
        QVERIFY(!w.extractthread->fields.subject);
        QVERIFY(w.extractthread->delafterextract);
    }

    void progressAndEnd()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.loginthread_finished(LoginResult{true, {}, {}});
        w.processitemsign(ProgressInfo{QStringLiteral("Hello..."), QStringLiteral("a@b.c"), QStringLiteral("d@e.f"), 3, 10, 1, 2, 0});
        QCOMPARE(w.ui->statusbar->currentMessage(),
                 QStringLiteral("Processing... 3/10 | Subject:Hello... | From:a@b.c | To:d@e.f"));
        w.enterState(UiState::Stopping);
        QCOMPARE(w.ui->pushButton_extract->text(), QStringLiteral("Stopping"));
        QVERIFY(!w.ui->pushButton_extract->isEnabled());
        QVERIFY(!w.ui->groupBox_acc->isEnabled());
        const auto ended = [](RunEnd end, std::optional<imap::Failure> failure = std::nullopt, int scanned = 0) {
            FinishResult f;
            f.end = end;
            f.failure = failure;
            f.scanned = scanned;
            f.loggedIn = end != RunEnd::LoginFailed;
            return f;
        };
        w.extractthread_finisedsign(ended(RunEnd::Stopped));
        // A stopped run is not called completed.
        QCOMPARE(w.messages.last().text.section(QLatin1Char('\n'), 0, 0), QStringLiteral("Stopped by you."));
        QCOMPARE(w.ui->pushButton_extract->text(), QStringLiteral("Extract"));
        QVERIFY(w.ui->pushButton_extract->isEnabled());
        QVERIFY(w.ui->groupBox_acc->isEnabled());
        QCOMPARE(w.ui->statusbar->currentMessage(), QStringLiteral("Completed"));
        QVERIFY(w.findChild<QProgressBar *>()->isHidden());

        const QString loginFailed = QStringLiteral("Login failed. Make sure IMAP is enabled and the app password is correct.");
        w.extractthread_finisedsign(ended(RunEnd::LoginFailed));
        QCOMPARE(w.messages.last().title, QStringLiteral("Error"));
        QCOMPARE(w.messages.last().text, loginFailed);

        // Before or during the login the cause follows the first line;
        // after it, the text of the end says it all.
        const imap::Failure refused = imap::Failure::of(imap::ErrorKind::LoginRefused, QStringLiteral("LOGIN refused: no"),
                                                        QStringLiteral("no"));
        w.extractthread_finisedsign(ended(RunEnd::LoginFailed, refused));
        QCOMPARE(w.messages.last().text, loginFailed + QStringLiteral("\n\nThe server refused the login. The server answered: “no”"));
        const imap::Failure lost = imap::Failure::of(imap::ErrorKind::ConnectionLost, QStringLiteral("connection lost"));
        w.extractthread_finisedsign(ended(RunEnd::ConnectionLost, lost, 3));
        QCOMPARE(w.messages.last().text, QStringLiteral("The connection to the mail server was lost. Messages scanned: 3. "
                                                        "The values found until then stay in the table."));
    }

    // Reports come faster than the screen needs them: the first shows at
    // once, the last within the throttle interval, with the label's bytes
    // and, after a second, the time left.
    void progressThrottledWithBytesAndTimeLeft()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.show();
        auto *bar = w.findChild<QProgressBar *>();
        auto *text = w.findChild<QLabel *>(QStringLiteral("label_progress"));
        bar->show();
        text->show();
        ProgressInfo p{QStringLiteral("S..."), QStringLiteral("a@b.c"), QStringLiteral("d@e.f"), 1,
                       1000, 1, 1, 0, 1 << 20, 100 << 20};
        const auto line = [](int id) { return QStringLiteral("Processing... %1/1000 | Subject:S... | From:a@b.c | To:d@e.f").arg(id); };
        w.processitemsign(p);
        QCOMPARE(w.ui->statusbar->currentMessage(), line(1));
        for (int i = 2; i <= 500; ++i) {
            p.id = i;
            w.processitemsign(p);
        }
        QCOMPARE(w.ui->statusbar->currentMessage(), line(1));
        QTRY_COMPARE_WITH_TIMEOUT(w.ui->statusbar->currentMessage(), line(500), 1000);
        // The bar follows the bytes (1 of 100 MB), the time left comes once a
        // second has passed.
        QCOMPARE(bar->value(), 10);
        QVERIFY2(bar->text().contains(QStringLiteral(" of ")) && bar->text().endsWith(QStringLiteral(" MB")),
                 qPrintable(bar->text()));
        QVERIFY(text->text().startsWith(QStringLiteral("Label 1/1 \u00b7 0 found")));
        QTest::qWait(1100);
        p.id = 501;
        p.bytesDone = 50 << 20;
        w.processitemsign(p);
        QTRY_VERIFY2(bar->text().contains(QStringLiteral("about 00:0")) && bar->text().endsWith(QStringLiteral("left")),
                     qPrintable(bar->text()));
        QCOMPARE(bar->value(), 500);
    }

    void clipboardTakesCheckedValues()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.loginthread_finished(LoginResult{true, {}, {}});
        w.messages.clear();
        for (const char *v : {"a", "x", "b", "c"}) w.extractthread_updateitemsign(item(QString::fromLatin1(v)));
        w.ui->pushButton_checkall->click();
        ResultsModel *m = w.results();
        QCOMPARE(m->flags(m->index(1, 0)), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        m->setData(m->index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
        w.ui->pushButton_copytoclip->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a\nb\nc\n"));
        QCOMPARE(w.messages.last().text, QStringLiteral("Data has been copied to the clipboard."));

        w.ui->pushButton_uncheckall->click();
        w.ui->pushButton_copytoclip->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    void exportCancelledWritesNothing()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.loginthread_finished(LoginResult{true, {}, {}});
        w.messages.clear();
        w.extractthread_updateitemsign(item(QStringLiteral("a")));
        w.saveName.clear();
        w.ui->pushButton_exporttoexcel->click();
        QVERIFY(w.messages.isEmpty());
        QCOMPARE(w.lastSaveFilters,
                 QStringLiteral(".xls(*.xls);;CSV (UTF-8)(*.csv);;Excel Workbook (*.xlsx);;vCard address book (*.vcf)"));
    }

    void exportCsvTakesEditsAndSkipsUnchecked()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.loginthread_finished(LoginResult{true, {}, {}});
        w.messages.clear();
        for (const char *v : {"01234", "x", "b"}) w.extractthread_updateitemsign(item(QString::fromLatin1(v)));
        w.ui->pushButton_checkall->click();
        ResultsModel *m = w.results();
        m->setData(m->index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
        m->setData(m->index(2, 2), QStringLiteral("edited, \"quoted\""));
        m->setData(m->index(0, 2), QStringLiteral("=HYPERLINK(\"http://x\")"));
        QTemporaryDir dir;
        w.saveName = dir.filePath(QStringLiteral("out"));
        w.saveFilter = QStringLiteral("CSV (UTF-8)(*.csv)");
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.messages.last().text, QStringLiteral("File saved successfully!"));
        QFile f(w.saveName + QStringLiteral(".csv")); // a name without extension gets the filter's
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!QFile::exists(w.saveName));
        const QByteArray csv = f.readAll();
        QVERIFY(csv.startsWith("\xEF\xBB\xBF" "Data,Label,Subject,From,To,Cc,Bcc,Body,Messages,First seen,Last seen,Name\r\n"));
        QVERIFY(csv.contains("01234,INBOX,\"'=HYPERLINK(\"\"http://x\"\")\","));
        QVERIFY(!csv.contains("\r\nx,"));
        QVERIFY(csv.contains("b,INBOX,\"edited, \"\"quoted\"\"\","));
    }

    void exportEmptyTableAndCellLimit()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.loginthread_finished(LoginResult{true, {}, {}});
        w.messages.clear();
        QTemporaryDir dir;
        w.saveName = dir.filePath(QStringLiteral("empty.xls"));
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.messages.last().text, QStringLiteral("File saved successfully!"));
        const QJsonObject sheet = testenv::readXlsSheet(w.saveName);
        QCOMPARE(sheet.value(QStringLiteral("nrows")).toInt(), 1); // the header row only
        QCOMPARE(sheet.value(QStringLiteral("rows")).toArray().at(0).toArray().at(6).toArray().at(1).toString(),
                 QStringLiteral("Bcc"));

        // A cell beyond what an .xls cell holds: a clear error naming the limit, no file.
        w.extractthread_updateitemsign(item(QStringLiteral("a")));
        w.ui->pushButton_checkall->click();
        w.results()->setData(w.results()->index(0, 7), QString(32768, QLatin1Char('x')));
        w.saveName = dir.filePath(QStringLiteral("big.xls"));
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.messages.last().title, QStringLiteral("Error"));
        QVERIFY2(w.messages.last().text.contains(QLatin1String("32,767")), qPrintable(w.messages.last().text));
        QVERIFY(!QFile::exists(w.saveName));
    }

    void exportFailureIsReported()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.loginthread_finished(LoginResult{true, {}, {}});
        w.messages.clear();
        w.saveName = QStringLiteral("/proc/sorvadel-no-such-dir/out.xls");
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.messages.size(), 1);
        QCOMPARE(w.messages[0].title, QStringLiteral("Error"));
        QVERIFY(w.messages[0].text.startsWith(QStringLiteral("The file could not be saved: ")));
    }

    // The format follows a known extension typed in the name, whatever the
    // filter; any other name gets the filter's format and its extension.
    void exportFormatFollowsTheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");  // the file that appears
        QTest::addColumn<QByteArray>("magic");  // how it begins
        const QByteArray xls("\xD0\xCF\x11\xE0", 4), xlsx("PK\x03\x04", 4), csv("\xEF\xBB\xBF" "Data,");
        const QString xlsFilter = QStringLiteral(".xls(*.xls)"), csvFilter = QStringLiteral("CSV (UTF-8)(*.csv)");
        QTest::newRow(".xlsx typed, .xls chosen") << "out.xlsx" << xlsFilter << "out.xlsx" << xlsx;
        QTest::newRow(".csv typed, .xls chosen") << "out.csv" << xlsFilter << "out.csv" << csv;
        QTest::newRow(".XLS typed, CSV chosen") << "OLD.XLS" << csvFilter << "OLD.XLS" << xls;
        QTest::newRow("no extension, CSV chosen") << "real" << csvFilter << "real.csv" << csv;
        QTest::newRow("no extension, workbook chosen") << "book" << "Excel Workbook (*.xlsx)" << "book.xlsx" << xlsx;
    }
    void exportFormatFollowsTheName()
    {
        QFETCH(QString, name);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QFETCH(QByteArray, magic);
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.loginthread_finished(LoginResult{true, {}, {}});
        w.extractthread_updateitemsign(item(QStringLiteral("a@b.c")));
        QTemporaryDir dir;
        w.saveName = dir.filePath(name);
        w.saveFilter = filter;
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.messages.last().text, QStringLiteral("File saved successfully!"));
        QCOMPARE(testenv::fileNames(dir.path()), QStringList{written});
        QFile f(dir.filePath(written));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(f.read(magic.size()) == magic, qPrintable(written));
    }

    // The save dialog offers a dated name in the user's documents; the box
    // after it can show the file's folder.
    void exportOffersANameAndItsFolder()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.loginthread_finished(LoginResult{true, {}, {}});
        w.extractthread_updateitemsign(item(QStringLiteral("a@b.c")));
        w.ui->comboBox_datatype->setCurrentIndex(2);  // phone numbers
        QTemporaryDir dir;
        w.saveName = dir.filePath(QStringLiteral("found.xls"));
        w.choice = 0;  // "Open folder"
        w.ui->pushButton_exporttoexcel->click();
        const QFileInfo offered(w.lastSaveStart);
        QCOMPARE(offered.fileName(),
                 QStringLiteral("sorvadel-phone-%1.xls").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
        QVERIFY(offered.dir().exists());
        QCOMPARE(w.messages.last().text, QStringLiteral("File saved successfully!"));
        QCOMPARE(w.choices.last().buttons, (QStringList{"Open folder", "OK"}));
        QCOMPARE(w.openedFolders, QStringList{QFileInfo(dir.path()).absoluteFilePath()});
        w.choice = -1;  // OK
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.openedFolders.size(), 1);
        // Nothing to show it with: said, with where the file is.
        w.folderOpens = false;
        w.choice = 0;
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.messages.last().text,
                 QStringLiteral("The folder could not be opened: no program to show it was found. The file is in “%1”.")
                     .arg(QFileInfo(dir.path()).absoluteFilePath()));
    }

    // INBOX first, then the server's order; each label's count beside it;
    // a folder that cannot be opened greyed, never checked, with the reason
    // as its tooltip; the total of the checked labels under the list.
    void labelsWithCounts()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        QVERIFY(w.ui->label_labeltotal->text().isEmpty());  // nothing listed yet
        const QStringList labels{"Archive", "inbox", "[Gmail]", "[Gmail]/Sent", "Spam"};
        w.loginthread_finished(LoginResult{true, labels, labels, std::nullopt, {5, 1200, std::nullopt, 3, std::nullopt},
                                           {true, true, false, true, true}});
        QListWidget *list = w.ui->listWidget_labels;
        QStringList shown, counts;
        for (int i = 0; i < list->count(); ++i) {
            shown << list->item(i)->text();
            const QVariant n = list->item(i)->data(Qt::UserRole + 2);
            counts << (n.isValid() ? n.toString() : QStringLiteral("-"));
        }
        QCOMPARE(shown, (QStringList{"inbox", "Archive", "[Gmail]", "[Gmail]/Sent", "Spam"}));
        QCOMPARE(counts, (QStringList{"1200", "5", "-", "3", "-"}));
        QListWidgetItem *parent = list->item(2);
        QVERIFY(!(parent->flags() & (Qt::ItemIsUserCheckable | Qt::ItemIsEnabled)));
        QCOMPARE(parent->toolTip(), QStringLiteral("This folder only holds other folders: it has no messages of its own to read."));
        const QLocale l;
        QCOMPARE(w.ui->label_labeltotal->text(), QStringLiteral("Labels checked: 0 · Messages: 0"));
        list->item(0)->setCheckState(Qt::Checked);
        list->item(3)->setCheckState(Qt::Checked);
        QCOMPARE(w.ui->label_labeltotal->text(), QStringLiteral("Labels checked: 2 · Messages: %1").arg(l.toString(1203)));
        list->item(4)->setCheckState(Qt::Checked);
        QCOMPARE(w.ui->label_labeltotal->text(), QStringLiteral("Labels checked: 3 · Messages: %1 or more").arg(l.toString(1203)));
        // What a deleting run removed leaves the counts at once.
        FinishResult deleting;
        deleting.deleteAfter = deleting.loggedIn = true;
        LabelEnd inbox;
        inbox.name = QStringLiteral("inbox");
        inbox.state = LabelState::Read;
        inbox.deleted = 200;
        deleting.labels = {inbox};
        w.extractthread_finisedsign(deleting);
        QCOMPARE(list->item(0)->data(Qt::UserRole + 2).toLongLong(), 1000);
        QCOMPARE(w.ui->label_labeltotal->text(), QStringLiteral("Labels checked: 3 · Messages: %1 or more").arg(l.toString(1003)));
    }

    // With deleting on, Extract first asks, naming the labels and how many
    // messages go; "Extract without deleting" is the default and leaves the
    // setting as it is.
    void deletionAskedFirst_data()
    {
        QTest::addColumn<bool>("deleting");
        QTest::addColumn<int>("choice");  // -1: the default button
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("deletes");
        QTest::newRow("deleting off: no question") << false << -1 << true << false;
        QTest::newRow("extract and delete") << true << 0 << true << true;
        QTest::newRow("the default: without deleting") << true << -1 << true << false;
        QTest::newRow("cancel") << true << 2 << false << false;
    }
    void deletionAskedFirst()
    {
        QFETCH(bool, deleting);
        QFETCH(int, choice);
        QFETCH(bool, started);
        QFETCH(bool, deletes);
        testenv::WindowEnv env;
        env.writeConfig(deleting ? R"({"firstrun": false, "delafterextract": true})" : R"({"firstrun": false})");
        HarnessWindow w;
        w.useServer(QStringLiteral("127.0.0.1"), 1);  // nothing listens: a run ends at once
        w.ui->lineEdit_account->setText(QStringLiteral("ann"));
        w.ui->lineEdit_apppass->setText(QStringLiteral("pw"));
        const QStringList labels{"INBOX", "Archive"};
        w.loginthread_finished(LoginResult{true, labels, labels, std::nullopt, {1200, 5}, {true, true}});
        w.ui->listWidget_labels->item(0)->setCheckState(Qt::Checked);
        w.ui->listWidget_labels->item(1)->setCheckState(Qt::Checked);
        w.ui->listWidget_fields->item(0)->setCheckState(Qt::Checked);
        w.extractthread->delafterextract = !deletes;  // the click must set it
        w.choice = choice;
        w.ui->pushButton_extract->click();
        QCOMPARE(w.choices.size(), deleting ? 1 : 0);
        if (deleting) {
            const HarnessWindow::Choice &asked = w.choices.first();
            QCOMPARE(asked.buttons, (QStringList{"Extract and delete", "Extract without deleting", "Cancel"}));
            QCOMPARE(asked.defaultIndex, 1);
            QCOMPARE(asked.escapeIndex, 2);
            QVERIFY2(asked.text.contains(QStringLiteral("Labels: “INBOX”, “Archive”\nMessages that will be removed from the server: %1.")
                                             .arg(QLocale().toString(1205))),
                     qPrintable(asked.text));
        }
        QCOMPARE(w.uiState(), started ? UiState::Extracting : UiState::LoggedIn);
        if (started) QCOMPARE(w.extractthread->delafterextract, deletes);
        QCOMPARE(w.settings().deleteAfterExtract(), deleting);
        QTRY_COMPARE_WITH_TIMEOUT(w.uiState(), UiState::LoggedIn, 20000);
    }

    // An unfinished run of the same account and choices: Extract asks first;
    // continuing passes resume to the run, starting over removes the
    // journal, Cancel starts nothing and keeps it.
    void unfinishedRunAskedFirst_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("resume");
        QTest::addColumn<bool>("journalKept");
        QTest::newRow("continue (the default)") << -1 << true << true << true;
        QTest::newRow("start over") << 1 << true << false << false;
        QTest::newRow("cancel") << 2 << false << false << true;
    }
    void unfinishedRunAskedFirst()
    {
        QFETCH(int, choice);
        QFETCH(bool, started);
        QFETCH(bool, resume);
        QFETCH(bool, journalKept);
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.useServer(QStringLiteral("127.0.0.1"), 1);  // nothing listens: a run ends at once, before its journal
        w.ui->lineEdit_account->setText(QStringLiteral("ann"));
        w.ui->lineEdit_apppass->setText(QStringLiteral("pw"));
        const QStringList labels{"INBOX"};
        w.loginthread_finished(LoginResult{true, labels, labels, std::nullopt, {3}, {true}});
        w.ui->listWidget_labels->item(0)->setCheckState(Qt::Checked);
        w.ui->listWidget_fields->item(0)->setCheckState(Qt::Checked);

        extract::RunIdentity id;
        id.account = QStringLiteral("ann");
        id.host = QStringLiteral("127.0.0.1");
        id.port = 1;
        id.labels = labels;
        id.fields.subject = true;
        id.kind = matchers::DataKind::Email;
        {
            QVERIFY(QDir().mkpath(QFileInfo(extract::Journal::defaultPath()).absolutePath()));
            extract::Journal journal(extract::Journal::defaultPath());
            journal.open(id);
            QVERIFY(journal.begin(id));
        }
        w.choice = choice;
        w.ui->pushButton_extract->click();
        QCOMPARE(w.choices.size(), 1);
        QCOMPARE(w.choices.first().buttons, (QStringList{"Continue", "Start over", "Cancel"}));
        QCOMPARE(w.uiState(), started ? UiState::Extracting : UiState::LoggedIn);
        if (started) QCOMPARE(w.extractthread->resume, resume);
        extract::Journal journal(extract::Journal::defaultPath());
        QCOMPARE(journal.open(id).state == extract::Journal::State::Unfinished, journalKept);
        QTRY_COMPARE_WITH_TIMEOUT(w.uiState(), UiState::LoggedIn, 20000);
        journal.remove();
    }

    // Enter in any of the account's fields logs in; Cancel gives the login
    // up at once, closes its connection and leaves no box.
    void enterLogsInAndCancelEndsIt_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("password") << "lineEdit_apppass";
        QTest::newRow("account") << "lineEdit_account";
        QTest::newRow("server") << "lineEdit_host";
        QTest::newRow("port") << "spinBox_port";
    }
    void enterLogsInAndCancelEndsIt()
    {
        QFETCH(QString, field);
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        QTcpServer silent;  // takes the connection and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        HarnessWindow w;
        w.show();
        w.useServer(QStringLiteral("127.0.0.1"), silent.serverPort());
        w.ui->lineEdit_account->setText(QStringLiteral("ann"));
        w.ui->lineEdit_apppass->setText(QStringLiteral("pw"));
        QVERIFY(w.ui->pushButton_cancellogin->isHidden());
        QTest::keyClick(w.findChild<QWidget *>(field), Qt::Key_Return);
        QCOMPARE(w.uiState(), UiState::LoggingIn);
        QCOMPARE(w.ui->pushButton_login->text(), QStringLiteral("Please wait"));
        QVERIFY(!w.ui->pushButton_login->isEnabled());
        QVERIFY(!w.ui->lineEdit_account->isEnabled());
        QVERIFY(w.ui->pushButton_cancellogin->isVisible() && w.ui->pushButton_cancellogin->isEnabled());
        QVERIFY(silent.waitForNewConnection(10000));
        QTcpSocket *peer = silent.nextPendingConnection();

        w.ui->pushButton_cancellogin->click();
        QCOMPARE(w.uiState(), UiState::LoggedOut);
        QCOMPARE(w.ui->pushButton_login->text(), QStringLiteral("Login"));
        QVERIFY(w.ui->pushButton_login->isEnabled() && w.ui->lineEdit_account->isEnabled());
        QVERIFY(w.ui->pushButton_cancellogin->isHidden());
        QVERIFY(w.loginthread->wait(5000));
        QVERIFY(peer->state() == QAbstractSocket::UnconnectedState || peer->waitForDisconnected(5000));
        QTest::qWait(100);  // the worker's report comes and goes unseen
        QVERIFY(w.messages.isEmpty());
        QCOMPARE(w.uiState(), UiState::LoggedOut);
    }

    // The window is back before the box says how the run ended: the status
    // line, the progress bar and the button no longer show the run.
    void runEndResetsBeforeTheBox()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.loginthread_finished(LoginResult{true, {}, {}});
        w.enterState(UiState::Extracting);
        auto *bar = w.findChild<QProgressBar *>();
        bar->show();
        ProgressInfo p{QStringLiteral("S..."), QStringLiteral("a@b.c"), std::nullopt, 10, 10, 1, 1, 0, 100, 100};
        w.processitemsign(p);
        QVERIFY(w.ui->statusbar->currentMessage().startsWith(QStringLiteral("Processing... 10/10")));
        FinishResult done;
        done.end = RunEnd::Completed;
        done.loggedIn = true;
        w.extractthread_finisedsign(done);
        const ShownMessage &box = w.messages.last();
        QCOMPARE(box.text, QStringLiteral("The process has been completed."));
        QCOMPARE(box.status, QStringLiteral("Completed"));
        QVERIFY(!box.progressShown);
        QCOMPARE(box.extractCaption, QStringLiteral("Extract"));
        QVERIFY(box.extractEnabled);
    }

    // After "Yes" the process ends within a second, also while the update
    // check waits on a server that never answers: it is left behind, not
    // awaited. The window runs in a child process, as the program runs it
    // (see exitChild below).
    void exitEndsWithinASecond()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SORVADEL_TEST_EXIT_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted());
        QByteArray out;
        QElapsedTimer clock;
        while (!out.contains("closing\n") && child.state() == QProcess::Running) {
            child.waitForReadyRead(200);
            out += child.readAllStandardOutput();
        }
        clock.start();
        QVERIFY2(out.contains("closing\n"), out.constData());
        QVERIFY(out.contains("update check waits\n"));
        QVERIFY(child.waitForFinished(30000));
        const qint64 took = clock.elapsed();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(took < 1000, qPrintable(QStringLiteral("the process lived on for %1 ms").arg(took)));
    }

    void helpLinksOpenTheirPages()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.ui->actionNewsletter->trigger();
        w.ui->actionHelp_Translate->trigger();
        QCOMPARE(w.opened.size(), 2);
        QVERIFY(w.opened[0].endsWith(QStringLiteral("/ls6m")));
        QVERIFY(w.opened[1].endsWith(QStringLiteral("/sorvadel-translation/")));
        QVERIFY(w.messages.isEmpty());
    }
};

// The child of exitEndsWithinASecond: a window whose update check hangs at
// a server that takes the connection and never answers, closed with "Yes";
// then the end of the program's main().
int exitChild(QApplication &app)
{
    auto env = std::make_unique<testenv::WindowEnv>();
    env->writeConfig(R"({"firstrun": false})");
    QTcpServer silent;
    if (!silent.listen(QHostAddress::LocalHost)) return 2;
    MyMainForm::s_feedUrl = QStringLiteral("https://127.0.0.1:%1/feed").arg(silent.serverPort());
    MyMainForm::s_versionUrl = MyMainForm::s_feedUrl;
    auto w = std::make_unique<HarnessWindow>();
    w->answer = QMessageBox::Yes;
    w->show();
    QTimer::singleShot(500, w.get(), [&w] {
        if (w->siteinfocheckthread->isRunning()) std::printf("update check waits\n");
        std::printf("closing\n");
        std::fflush(stdout);
        w->close();
    });
    const int status = app.exec();
    w.reset();
    env.reset();  // its folder goes; the exit below runs no destructors
    abandon::exit_if_running(status);
    return status;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.installTranslator(new utils::FormTranslator(translating, &app));
    if (qEnvironmentVariableIsSet("SORVADEL_TEST_EXIT_CHILD")) return exitChild(app);
    TestMainWindow t;
    return QTest::qExec(&t, argc, argv);
}

#include "TestMainWindow.moc"
