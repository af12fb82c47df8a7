// The span of sending dates in the main window: what a run gets from the
// two ends (the "until" day included), an empty span refused before anything
// is asked or sent, an unfinished run continued only with the same span, and
// against the test Dovecot the values of exactly the messages inside, the
// span remembered for the account.
#include "common/maildir.h"
#include "common/testenv.h"
#include "common/windowharness.h"
#include "mail/extract/journal.h"
#include "mail/workers/extractthread.h"
#include "session/resultsmodel.h"
#include "utils/translating.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QtTest>

namespace {

// Ticks and dates of the span row; a null date leaves that end unticked
// (with another date in its box, which must not count).
void chooseSpan(HarnessWindow &w, const QDate &since, const QDate &until)
{
    w.ui->dateEdit_sentsince->setDate(since.isValid() ? since : QDate(2001, 1, 1));
    w.ui->dateEdit_sentuntil->setDate(until.isValid() ? until : QDate(2001, 1, 2));
    w.ui->checkBox_sentsince->setChecked(since.isValid());
    w.ui->checkBox_sentuntil->setChecked(until.isValid());
}

// A window that believes it is logged in as "ann" with INBOX and Subject
// checked; its server refuses connections, so a run ends at once.
void loggedIn(HarnessWindow &w)
{
    w.useServer(QStringLiteral("127.0.0.1"), 1);
    w.ui->lineEdit_account->setText(QStringLiteral("ann"));
    w.ui->lineEdit_apppass->setText(QStringLiteral("pw"));
    const QStringList labels{"INBOX"};
    w.loginthread_finished(LoginResult{true, labels, labels, std::nullopt, {3}, {true}});
    w.ui->listWidget_labels->item(0)->setCheckState(Qt::Checked);
    w.ui->listWidget_fields->item(0)->setCheckState(Qt::Checked);
}

bool logIn(HarnessWindow &w, const QString &host, const QString &user, const QString &password)
{
    w.useServer(host);
    w.ui->lineEdit_account->setText(user);
    w.ui->lineEdit_apppass->setText(password);
    w.ui->pushButton_login->click();
    return QTest::qWaitFor([&] { return w.uiState() == UiState::LoggedIn || w.uiState() == UiState::LoggedOut; }, 20000) &&
           w.uiState() == UiState::LoggedIn;
}

} // namespace

class TestWindowSpan : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { testenv::trustTestCa(); }
    void init() { translating.translated_text.reset(); }

    // The boxes' dates count only where ticked; "until" is the last day
    // read, so the run's exclusive end is the day after.
    void spanReachesTheRun_data()
    {
        QTest::addColumn<QDate>("since");
        QTest::addColumn<QDate>("until");
        QTest::addColumn<QDate>("before");  // what the run gets
        QTest::newRow("both ends open") << QDate() << QDate() << QDate();
        QTest::newRow("since only") << QDate(2024, 1, 1) << QDate() << QDate();
        QTest::newRow("until only, a leap day") << QDate() << QDate(2024, 2, 29) << QDate(2024, 3, 1);
        QTest::newRow("one day") << QDate(2023, 12, 31) << QDate(2023, 12, 31) << QDate(2024, 1, 1);
    }
    void spanReachesTheRun()
    {
        QFETCH(QDate, since);
        QFETCH(QDate, until);
        QFETCH(QDate, before);
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        loggedIn(w);
        chooseSpan(w, since, until);
        QCOMPARE(w.ui->dateEdit_sentsince->isEnabled(), since.isValid());
        QCOMPARE(w.ui->dateEdit_sentuntil->isEnabled(), until.isValid());
        w.extractthread->since = w.extractthread->before = QDate(1999, 9, 9);  // the click must set both
        w.ui->pushButton_extract->click();
        QCOMPARE(w.uiState(), UiState::Extracting);
        QCOMPARE(w.extractthread->since, since);
        QCOMPARE(w.extractthread->before, before);
        QTRY_COMPARE_WITH_TIMEOUT(w.uiState(), UiState::LoggedIn, 20000);
    }

    // "Until" before "since": a warning naming both dates as the boxes show
    // them, and nothing else: no question about an unfinished run (there is
    // one), no run.
    void emptySpanRefused()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        loggedIn(w);
        extract::RunIdentity id;
        id.account = QStringLiteral("ann");
        id.host = QStringLiteral("127.0.0.1");
        id.port = 1;
        id.labels = QStringList{"INBOX"};
        id.fields.subject = true;
        id.since = QDate(2024, 3, 2);
        id.before = QDate(2024, 3, 2);
        QVERIFY(QDir().mkpath(QFileInfo(extract::Journal::defaultPath()).absolutePath()));
        extract::Journal journal(extract::Journal::defaultPath());
        journal.open(id);
        QVERIFY(journal.begin(id));

        chooseSpan(w, QDate(2024, 3, 2), QDate(2024, 3, 1));
        w.messages.clear();
        w.ui->pushButton_extract->click();
        QCOMPARE(w.uiState(), UiState::LoggedIn);
        QVERIFY(w.choices.isEmpty());
        QCOMPARE(w.messages.size(), 1);
        QCOMPARE(w.messages.first().icon, QMessageBox::Warning);
        const QString text = w.messages.first().text;
        QVERIFY2(text.startsWith(QLatin1String("The span of sending dates is empty")) &&
                     text.contains(w.ui->dateEdit_sentuntil->text() + QStringLiteral(" comes before “since” ") +
                                   w.ui->dateEdit_sentsince->text()),
                 qPrintable(text));
        // The boxes write the year whole, in the user's order of day, month and year.
        QVERIFY2(w.ui->dateEdit_sentsince->text().contains(QLatin1String("2024")), qPrintable(w.ui->dateEdit_sentsince->text()));
        journal.remove();
    }

    // The span is one of the choices a run is known by: an unfinished run
    // is offered only to an Extract with the same span.
    void continueOnlyTheSameSpan_data()
    {
        QTest::addColumn<QDate>("since");
        QTest::addColumn<QDate>("until");
        QTest::addColumn<bool>("asked");
        QTest::newRow("the same span") << QDate(2024, 1, 1) << QDate(2024, 2, 29) << true;
        QTest::newRow("a day more") << QDate(2024, 1, 1) << QDate(2024, 3, 1) << false;
        QTest::newRow("no span") << QDate() << QDate() << false;
    }
    void continueOnlyTheSameSpan()
    {
        QFETCH(QDate, since);
        QFETCH(QDate, until);
        QFETCH(bool, asked);
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        loggedIn(w);
        extract::RunIdentity id;
        id.account = QStringLiteral("ann");
        id.host = QStringLiteral("127.0.0.1");
        id.port = 1;
        id.labels = QStringList{"INBOX"};
        id.fields.subject = true;
        id.since = QDate(2024, 1, 1);
        id.before = QDate(2024, 3, 1);
        QVERIFY(QDir().mkpath(QFileInfo(extract::Journal::defaultPath()).absolutePath()));
        {
            extract::Journal journal(extract::Journal::defaultPath());
            journal.open(id);
            QVERIFY(journal.begin(id));
        }
        chooseSpan(w, since, until);
        w.choice = 2;  // Cancel
        w.ui->pushButton_extract->click();
        QCOMPARE(w.choices.size(), asked ? 1 : 0);
        QTRY_COMPARE_WITH_TIMEOUT(w.uiState(), UiState::LoggedIn, 20000);
        extract::Journal(extract::Journal::defaultPath()).remove();
    }

    // A deleting run with a span removes no more than the labels hold, and
    // maybe far fewer: the question says so instead of promising the count.
    void deletionQuestionKnowsTheSpan_data()
    {
        QTest::addColumn<QDate>("since");
        QTest::addColumn<QString>("removed");
        QTest::newRow("no span") << QDate() << QStringLiteral("Messages that will be removed from the server: %1.");
        QTest::newRow("a span") << QDate(2024, 1, 1)
                                << QStringLiteral("Messages that will be removed from the server: those sent in the chosen span, at most %1.");
    }
    void deletionQuestionKnowsTheSpan()
    {
        QFETCH(QDate, since);
        QFETCH(QString, removed);
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false, "delafterextract": true})");
        HarnessWindow w;
        loggedIn(w);
        chooseSpan(w, since, QDate());
        w.choice = 2;  // Cancel
        w.ui->pushButton_extract->click();
        QCOMPARE(w.choices.size(), 1);
        QVERIFY2(w.choices.first().text.endsWith(removed.arg(QLocale().toString(3))), qPrintable(w.choices.first().text));
        QCOMPARE(w.uiState(), UiState::LoggedIn);
    }

    // Against the test Dovecot: the table holds the values of exactly the
    // messages sent on the days of the span, by their Date headers; the span
    // is remembered for the account at logout and comes back at its next
    // login.
    void spanRunAndRemembered()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(password, "SORVADEL_TEST_IMAP_PASSWORD");
        const QString user = QStringLiteral("windowspan");
        QVERIFY(maildir::reset(user));
        const char *const sent[][2] = {
            {"before@span.example", "Sat, 30 Mar 2024 23:59:00 +0000"},
            {"first@span.example", "Sun, 31 Mar 2024 08:00:00 +0200"},
            {"last@span.example", "Tue, 2 Apr 2024 23:00:00 -0700"},
            {"after@span.example", "Wed, 3 Apr 2024 00:00:01 +0000"},
        };
        for (const auto &m : sent)
            QVERIFY(!maildir::addMessage(user, QStringLiteral("INBOX"),
                                         QByteArray("From: ") + m[0] + "\r\nDate: " + m[1] + "\r\nMessage-ID: <" + m[0] +
                                             ">\r\nSubject: hi\r\n\r\nhello\r\n")
                         .isEmpty());
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        QVERIFY(logIn(w, host, user, password));
        w.ui->listWidget_labels->findItems(QStringLiteral("INBOX"), Qt::MatchExactly).first()->setCheckState(Qt::Checked);
        for (int i = 0; i < w.ui->listWidget_fields->count(); ++i) w.ui->listWidget_fields->item(i)->setCheckState(Qt::Unchecked);
        w.ui->listWidget_fields->item(1)->setCheckState(Qt::Checked);  // From
        chooseSpan(w, QDate(2024, 3, 31), QDate(2024, 4, 2));
        w.messages.clear();
        w.ui->pushButton_extract->click();
        QVERIFY(QTest::qWaitFor([&] { return !w.messages.isEmpty(); }, 30000));
        QCOMPARE(w.uiState(), UiState::LoggedIn);
        QStringList values;
        for (int r = 0; r < w.results()->rowCount(); ++r) values << w.results()->text(r, ResultsModel::Data);
        QCOMPARE(values, (QStringList{"first@span.example", "last@span.example"}));

        w.ui->pushButton_login->click();  // logout: the choices are stored
        const QJsonArray stored = QJsonDocument::fromJson(env.readConfig()).object().value(QStringLiteral("remembered_choices")).toArray();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("since")).toString(), QStringLiteral("2024-03-31"));
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("before")).toString(), QStringLiteral("2024-04-03"));

        chooseSpan(w, QDate(), QDate());
        QVERIFY(logIn(w, host, user, password));
        QVERIFY(w.ui->checkBox_sentsince->isChecked() && w.ui->checkBox_sentuntil->isChecked());
        QVERIFY(w.ui->dateEdit_sentsince->isEnabled() && w.ui->dateEdit_sentuntil->isEnabled());
        QCOMPARE(w.ui->dateEdit_sentsince->date(), QDate(2024, 3, 31));
        QCOMPARE(w.ui->dateEdit_sentuntil->date(), QDate(2024, 4, 2));
    }
};

QTEST_MAIN(TestWindowSpan)
#include "TestWindowSpan.moc"
