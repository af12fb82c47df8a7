// The box at the end of an extraction run, made from the run's kind and
// numbers: a completed or stopped run, a failed login with its cause below
// the first line, and a connection that ended afterwards with the count of
// messages scanned. Beside it the words of a run under way (the status
// line, the bar, the summary) and of the results' counts.
#include "text/progresstext.h"
#include "text/runtext.h"
#include "utils/translating.h"

#include <QtTest>

using imap::ErrorKind;

namespace {

// Makes a run's result with its end and count, and a failure only when a kind is given; the rest
// stays at its defaults for a test to fill in. "DIAGNOSTIC" is a marker for the technical text,
// which boxes() checks never reaches the user.
FinishResult ended(RunEnd end, std::optional<ErrorKind> kind = std::nullopt, int scanned = 0)
{
    FinishResult r;
    r.end = end;
    r.scanned = scanned;
    if (kind) r.failure = imap::Failure::of(*kind, QStringLiteral("DIAGNOSTIC"), QStringLiteral("[AUTHENTICATIONFAILED] no"));
    return r;
}

// Makes the end of one label. The total is optional: a label that was never opened has none, and
// then no numbers are given for it.
LabelEnd label(const char *name, LabelState state, int scanned = 0, std::optional<int> total = std::nullopt)
{
    LabelEnd l;
    l.label = QString::fromUtf8(name);
    l.state = state;
    l.scanned = scanned;
    l.total = total;
    return l;
}

} // namespace

// Needed for these types to be columns of a test table. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(FinishResult)
Q_DECLARE_METATYPE(ProgressView)

class TestRunText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Starts every test with a fresh table that has no translation loaded, as the expected texts
    // are the English ones, word for word.
    void init() { translating = utils::translating(); }

    // One row for each way a run can end. The enums travel as plain ints, so they need no
    // registration with Qt, and -1 stands for a missing failure because 0 could be a real kind.
    void boxes_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("kind");  // -1: no failure
        QTest::addColumn<bool>("browser");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("start");
        const QString completed = QStringLiteral("The process has been completed.");
        QTest::newRow("completed") << int(RunEnd::Completed) << -1 << false << false << completed;
        QTest::newRow("stopped") << int(RunEnd::Stopped) << -1 << false << false << QStringLiteral("Stopped by you.");
        QTest::newRow("login refused")
            << int(RunEnd::LoginFailed) << int(ErrorKind::LoginRefused) << false << true
            << QStringLiteral("Login failed. Make sure IMAP is enabled and the app password is correct.\n\nThe server refused the login.");
        // The only row with a browser sign-in. The first line then leaves out the app password,
        // which such an account does not use here.
        QTest::newRow("sign-in refused")
            << int(RunEnd::LoginFailed) << int(ErrorKind::SignInRefused) << true << true
            << QStringLiteral("Login failed. Make sure IMAP is enabled for the account.\n\n");
        // This row and the next two end the same way and differ only in the kind of failure, so it
        // is the kind that picks the sentence. The 7 is the count that boxes() gives to every run.
        QTest::newRow("lost")
            << int(RunEnd::ConnectionLost) << int(ErrorKind::ConnectionLost) << false << true
            << QStringLiteral("The connection to the mail server was lost. Messages scanned: 7.");
        QTest::newRow("timed out")
            << int(RunEnd::ConnectionLost) << int(ErrorKind::TimedOut) << false << true
            << QStringLiteral("The mail server stopped answering within the time limit. Messages scanned: 7.");
        QTest::newRow("unreadable answer")
            << int(RunEnd::ConnectionLost) << int(ErrorKind::ProtocolError) << false << true
            << QStringLiteral("The mail server sent an answer that could not be read, so the connection was closed. Messages scanned: 7.");
    }
    void boxes()
    {
        QFETCH(int, end);
        QFETCH(int, kind);
        QFETCH(bool, browser);
        // Turns -1 back into "no failure"; casting it to ErrorKind would make a value that the
        // enum does not have.
        const FinishResult r = ended(RunEnd(end), kind < 0 ? std::nullopt : std::optional<ErrorKind>(ErrorKind(kind)), 7);
        const RunEndBox box = run_end_box(r, browser, QStringLiteral("imap.example.org"));
        QTEST(box.error, "error");
        QFETCH(QString, start);
        // Only the start is compared, because details may follow it; details() compares whole
        // texts.
        QVERIFY2(box.text.startsWith(start), qPrintable(box.text));
        QVERIFY(!box.text.contains(QStringLiteral("DIAGNOSTIC")));
    }

    // A run that read messages says how much less came down the link than
    // they hold.
    void bytesLine_data()
    {
        QTest::addColumn<qint64>("full");
        QTest::addColumn<qint64>("read");
        QTest::addColumn<QString>("line");
        // 1,468,006 bytes divided by 1,048,576 is 1.4 MB. Small amounts keep one decimal, while 61
        // MB is written without one.
        QTest::newRow("lean") << qint64(61) * (1 << 20) << qint64(1468006) << QStringLiteral("61 MB of messages, 1.4 MB downloaded");
        // 300 bytes are less than a kilobyte but read as 1 KB, so the line does not claim that
        // nothing came down.
        QTest::newRow("small") << qint64(900 * 1024) << qint64(300) << QStringLiteral("900 KB of messages, 1 KB downloaded");
        // 400 MB is 0.39 GB, so the sum reads 15.4 GB. Gigabytes keep their decimal above ten,
        // where megabytes drop it.
        QTest::newRow("large") << (qint64(15) << 30) + (qint64(400) << 20) << qint64(250) * (1 << 20)
                               << QStringLiteral("15.4 GB of messages, 250 MB downloaded");
        // With no message bytes there is nothing to compare, so the line is left out although
        // 5,000 bytes were received.
        QTest::newRow("nothing read") << qint64(0) << qint64(5000) << QString();
    }
    void bytesLine()
    {
        QFETCH(qint64, full);
        QFETCH(qint64, read);
        QFETCH(QString, line);
        FinishResult r = ended(RunEnd::Completed);
        r.bytesFull = full;
        r.bytesRead = read;
        const QString text = run_end_box(r, false, QString()).text;
        // The line stands below the first sentence with an empty line between; without it the text
        // ends at the sentence, with no blank lines trailing.
        QCOMPARE(text, line.isEmpty() ? QStringLiteral("The process has been completed.")
                                      : QStringLiteral("The process has been completed.\n\n") + line);
    }

    // Below the first line: messages scanned of the total, each label that
    // was not read to its end, and whether the rest can be continued.
    void details_data()
    {
        QTest::addColumn<FinishResult>("result");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("text");
        FinishResult r = ended(RunEnd::Completed);
        r.scanned = r.total = 12;
        // A label read to its end adds no line of its own, so only the total is shown.
        r.labels = {label("INBOX", LabelState::Read, 12, 12)};
        QTest::newRow("all read") << r << false << "The process has been completed.\n\nMessages scanned: 12 of 12.";

        r = ended(RunEnd::Completed);
        r.scanned = r.total = 3;
        LabelEnd gone = label("Old", LabelState::Refused);
        // The server's answer holds a line break, which becomes a space in the box, so each label
        // stays on one line.
        gone.serverText = QStringLiteral("[NONEXISTENT] Unknown\nMailbox: Old");
        LabelEnd big = label("Archive", LabelState::Read, 3, 3);
        // The label counts as read, 3 of 3, but the server's limit means that there may be more,
        // so it gets a line all the same.
        big.messageLimit = 1000;
        r.labels = {gone, big};
        QTest::newRow("refused and limited labels")
            << r << false
            << "The process has been completed.\n\nMessages scanned: 3 of 3.\n"
               "“Old” could not be opened. The server answered: “[NONEXISTENT] Unknown Mailbox: Old”\n"
               "“Archive”: the server shows at most 1000 of its messages; the label may hold more.";

        // A deleting run says what went and what stayed, and why.
        r = ended(RunEnd::Completed);
        r.loggedIn = true;
        r.deleteAfter = true;
        r.scanned = r.total = 10;
        r.deleted = 6;
        r.notWhole = 2;
        LabelEnd ro = label("Shared", LabelState::Read, 2, 2);
        // Being read-only matters only to a run that deletes; the next case uses the same label
        // without deleting and expects no line for it.
        ro.readOnly = true;
        LabelEnd refused = label("INBOX", LabelState::Read, 8, 8);
        refused.expungeRefused = true;
        r.labels = {ro, refused};
        QTest::newRow("deleting")
            << r << false
            << "The process has been completed.\n\nMessages scanned: 10 of 10.\nMessages removed from the server: 6.\n"
               "Messages that could not be read whole and were kept on the server: 2.\n"
               "“Shared” opens read-only on the server: its messages were kept.\n"
               "“INBOX”: the server refused to remove the messages read; they stay marked for deletion.";
        // The result still holds 6 deleted and 2 not whole. Without deleting, the first number is
        // not mentioned and the second loses its words about being kept on the server.
        r.deleteAfter = false;
        r.labels = {ro};
        QTest::newRow("not deleting: nothing kept to say")
            << r << false << "The process has been completed.\n\nMessages scanned: 10 of 10.\nMessages that could not be read whole: 2.";

        r = ended(RunEnd::Stopped);
        r.scanned = 5;
        r.total = 40;
        // The three labels show two kinds of line: the one begun gives its own count, the two
        // never opened just say so.
        r.labels = {label("INBOX", LabelState::Partly, 5, 30), label("Sent", LabelState::NotRead),
                    label("Spam", LabelState::NotRead)};
        // Adds the closing sentence about going on later; the box does not work this out from the
        // unread labels.
        r.resumable = true;
        QTest::newRow("stopped")
            << r << false
            << "Stopped by you. Messages scanned: 5 of 40.\n\n"
               "“INBOX”: messages scanned: 5 of 30.\n“Sent” was not read.\n“Spam” was not read.\n"
               "What is left can be continued: start the extraction again with the same account and choices.";

        // The first sentence already gives the number scanned, so the line below it gives only the
        // total and does not repeat the 7.
        r = ended(RunEnd::ConnectionLost, ErrorKind::ConnectionLost, 7);
        r.total = 20;
        r.labels = {label("INBOX", LabelState::Partly, 7, 20)};
        r.resumable = true;
        QTest::newRow("lost")
            << r << true
            << "The connection to the mail server was lost. Messages scanned: 7. The values found until then stay in the "
               "table.\n\nMessages in the labels searched: 20.\n“INBOX”: messages scanned: 7 of 20.\n"
               "What is left can be continued: start the extraction again with the same account and choices.";

        r = ended(RunEnd::ProviderLimit);
        r.scanned = 7;
        r.total = 20;
        // The provider's words are quoted in the first sentence. The result is not marked
        // resumable, so no sentence about continuing follows, although a label was only partly
        // read.
        r.providerText = QStringLiteral("Account exceeded command or bandwidth limits.");
        r.labels = {label("INBOX", LabelState::Partly, 7, 20)};
        QTest::newRow("provider's limit")
            << r << true
            << "The mail provider would not let the run go on: “Account exceeded command or bandwidth limits.”\n\n"
               "Messages scanned: 7 of 20.\n“INBOX”: messages scanned: 7 of 20.";
        // With no words from the provider the sentence closes with a full stop, not with a colon
        // and empty quotes.
        r.providerText.clear();
        r.labels.clear();
        QTest::newRow("provider's limit, no words")
            << r << true << "The mail provider would not let the run go on.\n\nMessages scanned: 7 of 20.";

        r = ended(RunEnd::LoginFailed, ErrorKind::LoginRefused);
        // The provider's signal takes the place of the general cause "The server refused the
        // login." The failure exists because a kind was passed to ended(), so it can be written
        // through.
        r.failure->provider = imap::ProviderSignal::TooManyConnections;
        r.failure->detail = QStringLiteral("[ALERT] Too many simultaneous connections. (Failure)");
        QTest::newRow("too many connections")
            << r << true
            << "Login failed. Make sure IMAP is enabled and the app password is correct.\n\nThe mail server refused the "
               "login because the account has too many connections open, counting every mail program that uses it. "
               "Close some of them, or try again later. The server answered: “[ALERT] Too many simultaneous "
               "connections. (Failure)”";
    }
    void details()
    {
        QFETCH(FinishResult, result);
        const RunEndBox box = run_end_box(result, false, QStringLiteral("imap.example.org"));
        QTEST(box.error, "error");
        // Compares the whole text, so the order of the lines and the blank line after the first
        // sentence are fixed too.
        QTEST(box.text, "text");
    }

    // A server's answer is cut to one line of at most 300 characters.
    void longAnswerIsCut()
    {
        FinishResult r = ended(RunEnd::ProviderLimit);
        r.providerText = QString(1000, QLatin1Char('x'));
        const QString text = run_end_box(r, false, QString()).text;
        // 299 letters and the ellipsis make 300; the ellipsis counts towards the limit, the quotes
        // around it do not.
        QCOMPARE(text, QStringLiteral("The mail provider would not let the run go on: “%1\u2026”").arg(QString(299, QLatin1Char('x'))));
    }

    void journalSetAside()
    {
        extract::Journal::Opened o;
        // A journal that opened normally gives an empty text, which means that there is nothing to
        // tell the user.
        QVERIFY(journal_set_aside_text(o).isEmpty());
        o.setAside = extract::Journal::Fault::Damaged;
        o.setAsidePath = QStringLiteral("/home/me/.local/share/Sorvadel_journal.sqlite.damaged");
        QCOMPARE(journal_set_aside_text(o),
                 QStringLiteral("The journal of an unfinished run could not be used and was set aside as "
                                "“/home/me/.local/share/Sorvadel_journal.sqlite.damaged”."));
    }

    // A run's progress view in words: nothing on the status line or the bar
    // before a report; a header the message lacks reads "None"; the bar
    // over megabytes (two decimals below 10 MB) with the time left rounded
    // up, else over messages.
    void progressTexts_data()
    {
        QTest::addColumn<ProgressView>("view");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("bar");
        QTest::addColumn<QString>("summary");
        // The view holds the latest report, the report the bar is drawn from, the values found,
        // the time passed in milliseconds, the time left if known, and the bar's maximum and
        // value. Even before any report the summary has something to say.
        QTest::newRow("before a report") << ProgressView{true, {}, {}, 0, 0, {}, 0, 0} << QString() << QString()
                                         << QStringLiteral("0 found \u00b7 00:00");
        // The sender is left unset on purpose and has to read "None", while the subject shows the
        // text it was given.
        ProgressInfo info;
        info.subject = QStringLiteral("None...");
        info.to = QStringLiteral("d@e.f");
        info.id = 3;
        info.total = 10;
        info.labelIndex = 1;
        info.labelCount = 2;
        const QString status = QStringLiteral("Processing... 3/10 | Subject:None... | From:None | To:d@e.f");
        QTest::newRow("messages") << ProgressView{true, info, info, 7, 3000, {}, 10, 3} << status << QStringLiteral("3 / 10")
                                  << QStringLiteral("Label 1/2 \u00b7 7 found \u00b7 00:03");
        // A second report for the bar, one message ahead of the first. The status line still
        // expects 3/10, which shows that the two texts do not draw on the same report.
        ProgressInfo bytes = info;
        bytes.id = 4;
        bytes.bytesDone = 3 << 20;
        bytes.bytesTotal = 12 << 20;
        // Formats by the user's locale, as the decimal sign differs between machines and a fixed
        // "3.0" would fail on some.
        const auto mb = [](double v, int decimals) { return QLocale().toString(v, 'f', decimals); };
        QTest::newRow("megabytes, time left")
            << ProgressView{true, info, bytes, 7, 3600000, qint64(69001), 1000, 250} << status
            << QStringLiteral("%1 of %2 MB \u00b7 about 01:10 left").arg(mb(3, 1), mb(12, 1))
            << QStringLiteral("Label 1/2 \u00b7 7 found \u00b7 1:00:00");
        // 3 << 19 is 1.5 MB, and of 4 MB that is 375 in 1000. The total is below ten, so both
        // amounts get two decimals.
        bytes.bytesDone = 3 << 19;
        bytes.bytesTotal = 4 << 20;
        // Without a label count the summary leaves out its "Label" part and does not write 1/0.
        bytes.labelCount = 0;
        // Time passed is rounded down, unlike time left: 59,999 ms still reads 00:59. With no
        // estimate the bar's text ends after the megabytes.
        QTest::newRow("small label, no time left yet")
            << ProgressView{false, bytes, bytes, 0, 59999, {}, 1000, 375}
            << QStringLiteral("Processing... 4/10 | Subject:None... | From:None | To:d@e.f")
            << QStringLiteral("%1 of %2 MB").arg(mb(1.5, 2), mb(4, 2)) << QStringLiteral("0 found \u00b7 00:59");
    }
    void progressTexts()
    {
        QFETCH(ProgressView, view);
        QTEST(progress_status_line(view), "status");
        QTEST(progress_bar_text(view), "bar");
        QTEST(progress_summary(view), "summary");
    }

    // What Copy and Export take is said in so many words; numbers in the
    // user's locale.
    void countsLine()
    {
        // The arguments are rows found, checked, shown, and both checked and shown. As all five
        // are shown, the short form is used.
        QCOMPARE(counts_text(5, 3, 5, 3), QStringLiteral("Found: 5 · Checked: 3 (Copy and Export take these)"));
        const QString n = QLocale().toString(6054);
        // All rows are checked but 14 are shown, so the line names the 14 that would be taken and
        // not the 6,054.
        QCOMPARE(counts_text(6054, 6054, 14, 14),
                 QStringLiteral("Found: %1 · Checked: %1 · Shown: 14 · Copy and Export take the 14 checked rows shown").arg(n));
        // The two sides of the hour: up to 59:59 there are only minutes and seconds, and from
        // 3,600,000 ms on the hours come in front without a leading zero.
        QCOMPARE(clock_text(3599000), QStringLiteral("59:59"));
        QCOMPARE(clock_text(3600000), QStringLiteral("1:00:00"));
    }
};

// These functions only turn values into text, so the tests run without a GUI application or a
// display.
QTEST_GUILESS_MAIN(TestRunText)
#include "TestRunText.moc"
