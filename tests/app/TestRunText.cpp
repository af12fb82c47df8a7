// The box at the end of an extraction run, made from the run's kind and
// numbers: a completed or stopped run, a failed login with its cause below
// the first line, and a connection that ended afterwards with the count of
// messages scanned.
#include "app/runtext.h"
#include "utils/translating.h"

#include <QtTest>

using imap::ErrorKind;

namespace {

FinishResult ended(RunEnd end, std::optional<ErrorKind> kind = std::nullopt, int scanned = 0)
{
    FinishResult r;
    r.end = end;
    r.scanned = scanned;
    if (kind) r.failure = imap::Failure::of(*kind, QStringLiteral("DIAGNOSTIC"), QStringLiteral("[AUTHENTICATIONFAILED] no"));
    return r;
}

} // namespace

class TestRunText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { translating = utils::translating(); }

    void boxes_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("kind");  // -1: no failure
        QTest::addColumn<bool>("browser");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("start");
        const QString completed = QStringLiteral("The process has been completed.");
        QTest::newRow("completed") << int(RunEnd::Completed) << -1 << false << false << completed;
        QTest::newRow("stopped") << int(RunEnd::Stopped) << -1 << false << false << completed;
        QTest::newRow("login refused")
            << int(RunEnd::LoginFailed) << int(ErrorKind::LoginRefused) << false << true
            << QStringLiteral("Login failed. Make sure IMAP is enabled and the app password is correct.\n\nThe server refused the login.");
        QTest::newRow("sign-in refused")
            << int(RunEnd::LoginFailed) << int(ErrorKind::SignInRefused) << true << true
            << QStringLiteral("Login failed. Make sure IMAP is enabled for the account.\n\n");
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
        const FinishResult r = ended(RunEnd(end), kind < 0 ? std::nullopt : std::optional<ErrorKind>(ErrorKind(kind)), 7);
        const RunEndBox box = run_end_box(r, browser, QStringLiteral("imap.example.org"));
        QTEST(box.error, "error");
        QFETCH(QString, start);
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
        QTest::newRow("lean") << qint64(61) * (1 << 20) << qint64(1468006) << QStringLiteral("61 MB of messages, 1.4 MB downloaded");
        QTest::newRow("small") << qint64(900 * 1024) << qint64(300) << QStringLiteral("900 KB of messages, 1 KB downloaded");
        QTest::newRow("large") << (qint64(15) << 30) + (qint64(400) << 20) << qint64(250) * (1 << 20)
                               << QStringLiteral("15.4 GB of messages, 250 MB downloaded");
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
        QCOMPARE(text, line.isEmpty() ? QStringLiteral("The process has been completed.")
                                      : QStringLiteral("The process has been completed.\n\n") + line);
    }
};

QTEST_GUILESS_MAIN(TestRunText)
#include "TestRunText.moc"
