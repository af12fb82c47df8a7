// The controllers beside the session, without widgets: what is remembered
// per account, where an export goes, how far a run got.
#include "session/accountmemory.h"
#include "session/exportplan.h"
#include "session/runprogress.h"
#include "utils/settingsstore.h"
#include "utils/translating.h"

#include <QSignalSpy>
#include <QtTest>

// Drives the account memory, the export target and the run progress directly and checks the values
// they give back. The memory tests put an AccountMemory over a SettingsStore and look from both
// sides: through the memory's own lookups and at the JSON lists the store holds. The export and
// time tests are tables: Qt Test runs the function once for each row of its _data partner. The
// progress test follows one RunProgress from start through two reports to finish, so its steps
// depend on their order and on real time passing.
Q_DECLARE_METATYPE(SheetFormat)

class TestSessionControllers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so translated text left by
    // one cannot reach the next.
    void init() { translating.translated_text.reset(); }

    // Choices per server and account, the latest first, other accounts
    // kept, at most twenty; a way per provider and account, the account
    // without regard to case.
    void accountMemory()
    {
        SettingsStore s;
        AccountMemory m(s);
        QVERIFY(!m.choices(QStringLiteral("imap.example.org"), QStringLiteral("ann")));
        Choices c;
        // Labels are compared as a whole list later, so both the spelling and the order must
        // survive storing.
        c.labels = QStringList{QStringLiteral("INBOX"), QStringLiteral("&ZeVnLIqe-")};
        c.fields.to = c.fields.bcc = true;
        c.kind = matchers::DataKind::Phone;
        c.since = QDate(2023, 12, 31);  // the "before" end left open
        m.rememberChoices(QStringLiteral("imap.example.org"), QStringLiteral("ann"), c);
        // These 25 entries are all newer than ann's on imap.example.org. With room for twenty, h5
        // to h24 stay, and the older ones drop out.
        for (int i = 0; i < 25; ++i) m.rememberChoices(QStringLiteral("h%1").arg(i), QStringLiteral("ann"), Choices{});
        QCOMPARE(int(s.rememberedChoices().size()), AccountMemory::kRememberedAccounts);
        QVERIFY(!m.choices(QStringLiteral("imap.example.org"), QStringLiteral("ann")));  // pushed out

        m.rememberChoices(QStringLiteral("imap.example.org"), QStringLiteral("ann"), c);
        m.rememberChoices(QStringLiteral("imap.example.org"), QStringLiteral("bob"), Choices{});
        const std::optional<Choices> back = m.choices(QStringLiteral("imap.example.org"), QStringLiteral("ann"));
        QVERIFY(back);
        QCOMPARE(back->labels, c.labels);
        // The fields left unset are checked too: a reader that turned every field on would pass
        // the first half alone.
        QVERIFY(back->fields.to && back->fields.bcc && !back->fields.subject && !back->fields.body);
        QCOMPARE(back->kind, matchers::DataKind::Phone);
        QCOMPARE(back->since, c.since);
        QVERIFY(back->before.isNull());
        c.before = QDate(2024, 2, 29);
        // The same server and account again: the new choices replace the old ones, so the lookup
        // now gives the end date that was open before.
        m.rememberChoices(QStringLiteral("imap.example.org"), QStringLiteral("ann"), c);
        QCOMPARE(m.choices(QStringLiteral("imap.example.org"), QStringLiteral("ann"))->before, c.before);
        // Brings bob to the front, so that the store's order can be checked below and ann's next
        // storing has an entry to move past.
        m.rememberChoices(QStringLiteral("imap.example.org"), QStringLiteral("bob"), Choices{});
        QVERIFY(!m.choices(QStringLiteral("imap.example.org"), QStringLiteral("Ann")));  // exactly this account
        QCOMPARE(QString::fromStdString(s.rememberedChoices()[0].value("account", std::string())), QStringLiteral("bob"));
        // Stored again: one entry, moved to the front.
        m.rememberChoices(QStringLiteral("imap.example.org"), QStringLiteral("ann"), c);
        int entries = 0;
        // Each match adds one. Both parts of the key must agree, as bob shares the server and an
        // entry for ann on another server may still be in the list.
        for (const ordered_json &e : s.rememberedChoices()) entries += e.value("account", std::string()) == "ann" && e.value("server", std::string()) == "imap.example.org";
        QCOMPARE(entries, 1);

        QVERIFY(!m.signInWay(QStringLiteral("google"), QStringLiteral("ann@example.com")));
        // Stored with spaces and capitals, found below without them: the name is trimmed as well
        // as compared without case, unlike the account of the choices above.
        m.rememberSignInWay(QStringLiteral("google"), QStringLiteral(" Ann@Example.com "), SignInWay::Browser);
        m.rememberSignInWay(QStringLiteral("microsoft"), QStringLiteral("ann@example.com"), SignInWay::AppPassword);
        QCOMPARE(m.signInWay(QStringLiteral("google"), QStringLiteral("ann@example.com")), std::optional<SignInWay>(SignInWay::Browser));
        // The same address under another provider keeps its own way, so the provider is part of
        // the key.
        QCOMPARE(m.signInWay(QStringLiteral("microsoft"), QStringLiteral("ANN@example.com")),
                 std::optional<SignInWay>(SignInWay::AppPassword));
        m.rememberSignInWay(QString(), QStringLiteral("ann"), SignInWay::Browser);  // no provider: nothing
        m.rememberSignInWay(QStringLiteral("google"), QStringLiteral("  "), SignInWay::Browser);  // no account: nothing
        // Only the google and microsoft entries count; the two calls without a provider or an
        // account added none.
        QCOMPARE(int(s.signInWays().size()), 2);
    }

    // Stored by older versions or edited by hand: what cannot be read is
    // skipped, the rest still counts.
    void accountMemoryReadsWhatItCan()
    {
        SettingsStore s;
        // One fault of each sort: an entry that is no object, a label that is a number, a label
        // given twice, an unknown field and kind, a day that February lacks, and a date given as a
        // number. None of them may cost the entry its good values.
        s.setRememberedChoices(ordered_json::parse(R"([7, {"server": "h", "account": "a", "labels": ["INBOX", 3, "INBOX", "Sent"],
            "fields": ["to", "nonsense"], "datakind": "no such kind", "since": "2024-02-30", "before": 20240301}])"));
        s.setSignInWays(ordered_json::parse(R"([{"provider": "google", "account": "a", "way": "carrier pigeon"}])"));
        const AccountMemory m(s);
        const std::optional<Choices> c = m.choices(QStringLiteral("h"), QStringLiteral("a"));
        QVERIFY(c);
        QCOMPARE(c->labels, (QStringList{"INBOX", "Sent"}));
        QVERIFY(c->fields.to && !c->fields.from);
        // An unknown kind falls back to Email, while an unreadable date becomes a null one, which
        // means an open end.
        QCOMPARE(c->kind, matchers::DataKind::Email);
        QVERIFY(c->since.isNull() && c->before.isNull());
        // An unknown way reads as nothing remembered, not as some default way.
        QVERIFY(!m.signInWay(QStringLiteral("google"), QStringLiteral("a")));
    }

    // A typed known extension wins over the filter; any other name gets the
    // filter's format and extension.
    void exportTarget_data()
    {
        // The first two columns are the input, the last two the expected result, which QTEST
        // fetches by name.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<SheetFormat>("chosen");
        QTest::addColumn<SheetFormat>("format");
        QTest::addColumn<QString>("path");
        QTest::newRow(".xlsx under the .xls filter") << "/d/out.xlsx" << SheetFormat::Xls << SheetFormat::Xlsx << "/d/out.xlsx";
        QTest::newRow(".csv under the .xls filter") << "/d/out.csv" << SheetFormat::Xls << SheetFormat::Csv << "/d/out.csv";
        // The extension is matched without regard to case, but the path stays as typed.
        QTest::newRow(".XLS in capitals") << "/d/OUT.XLS" << SheetFormat::Csv << SheetFormat::Xls << "/d/OUT.XLS";
        QTest::newRow("no extension, CSV filter") << "/d/real" << SheetFormat::Csv << SheetFormat::Csv << "/d/real.csv";
        // The unknown extension is kept as part of the name, and the filter's is added after it.
        QTest::newRow("unknown extension") << "/d/list.txt" << SheetFormat::Xlsx << SheetFormat::Xlsx << "/d/list.txt.xlsx";
        // The dot already there is used, so the name does not end in two dots and an extension.
        QTest::newRow("a trailing dot") << "/d/out." << SheetFormat::Xls << SheetFormat::Xls << "/d/out.xls";
        // Only the file name is searched for an extension; the dot in the folder must not make
        // this an .xls export.
        QTest::newRow("a dotted folder") << "/d.xls/out" << SheetFormat::Csv << SheetFormat::Csv << "/d.xls/out.csv";
    }
    void exportTarget()
    {
        QFETCH(QString, typed);
        QFETCH(SheetFormat, chosen);
        const ExportTarget t = export_target(typed, chosen);
        QTEST(t.format, "format");
        QTEST(t.path, "path");
    }

    void timeLeft_data()
    {
        QTest::addColumn<qint64>("spent");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("left");  // -1: none
        QTest::newRow("half after 10 s") << qint64(10000) << qint64(50) << qint64(100) << qint64(10000);
        // The rate so far is carried on: 25 took 2000 ms, so the remaining 75 take 2000 * 75 / 25
        // = 6000 ms.
        QTest::newRow("a quarter after 2 s") << qint64(2000) << qint64(25) << qint64(100) << qint64(6000);
        // Just under the threshold: half is done, yet no estimate is given so early.
        QTest::newRow("before a second") << qint64(999) << qint64(50) << qint64(100) << qint64(-1);
        // With nothing done there is no rate to carry on, and dividing by it would fail.
        QTest::newRow("nothing read") << qint64(5000) << qint64(0) << qint64(100) << qint64(-1);
        QTest::newRow("all read") << qint64(5000) << qint64(100) << qint64(100) << qint64(-1);
    }
    void timeLeft()
    {
        QFETCH(qint64, spent);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(qint64, left);
        // An absent estimate becomes -1 here, so that one number column can hold both cases.
        QCOMPARE(time_left_ms(spent, done, total).value_or(-1), left);
    }

    // The view: the first report shown at once, then at most every
    // interval the last one; the bar over the label's bytes, or its
    // messages without sizes. (The words: TestRunText.)
    void progressView()
    {
        RunProgress p;
        QSignalSpy shown(&p, &RunProgress::shownChanged);
        p.start();
        QVERIFY(p.view().running);
        QVERIFY(!p.view().shown);
        QCOMPARE(p.view().barMaximum, 0);  // busy until the first report
        // The byte counts are left alone at first, so the bar has to run over the messages: 3 of
        // 10.
        ProgressInfo info;
        info.id = 3;
        info.total = 10;
        info.labelIndex = 1;
        info.labelCount = 2;
        p.report(info);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(p.view().shown->id, 3);
        QCOMPARE(p.view().barMaximum, 10);
        QCOMPARE(p.view().barValue, 3);
        QVERIFY(!p.view().leftMs);
        info.id = 4;
        info.bytesDone = 3 << 20;
        info.bytesTotal = 12 << 20;
        p.report(info);
        QCOMPARE(shown.count(), 1);  // within the interval
        QCOMPARE(p.view().shown->id, 3);
        // No further report is made: the one held back must come out by itself once the interval
        // is over, while this macro keeps the event loop turning.
        QTRY_COMPARE(shown.count(), 2);
        QCOMPARE(p.view().shown->id, 4);
        QCOMPARE(p.view().last.bytesDone, qint64(3 << 20));
        // With sizes known the bar runs to a fixed 1000 whatever the byte total: 3 of 12 MiB is a
        // quarter, so 250.
        QCOMPARE(p.view().barMaximum, 1000);
        QCOMPARE(p.view().barValue, 250);
        QVERIFY(!p.view().leftMs);  // not within the label's first second
        // The count of finds comes apart from the reports, and must still be in the view after the
        // finish.
        p.setFound(7);
        p.finish();
        QVERIFY(!p.view().running);
        QCOMPARE(p.view().found, 7);
        QCOMPARE(p.view().last.labelIndex, 1);
        // The upper bound is loose on purpose, for slow machines; it only catches a time that was
        // never based on the start.
        QVERIFY2(p.view().elapsedMs >= 0 && p.view().elapsedMs < 10000, qPrintable(QString::number(p.view().elapsedMs)));
    }
};

// The guiless main still gives a core application, whose event loop the wait for the delayed
// report needs.
QTEST_GUILESS_MAIN(TestSessionControllers)
#include "TestSessionControllers.moc"
