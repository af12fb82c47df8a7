/*
 * Checks how server answer lines are turned into signals, and how those signals steer the pace of
 * commands. Raw lines go through the parser and the classifier, and the resulting signal,
 * suggested pause, limits and end-of-run flag are compared with a table. The same classified
 * answers are then fed to Backoff, which keeps a streak and a number of commands in flight between
 * calls, so the order of calls in those tests matters. Pauses are returned as numbers and
 * compared; the tests do not wait for them.
 */
#include "mail/imap/backoff.h"
#include "mail/imap/provideranswers.h"

#include <QtTest>

using imap::Backoff;
using imap::ProviderAnswer;
using imap::ProviderSignal;
using Sig = imap::ProviderSignal;

// Sig is an alias of this enum, so the one declaration also serves addColumn<Sig> and QFETCH(Sig,
// ...).
Q_DECLARE_METATYPE(imap::ProviderSignal)

namespace {
// Takes the line without its CR LF and sends it through the real parser, so a row also depends on
// how parseResponse() splits tag, status, code and text.
ProviderAnswer answer(const QByteArray &line)
{
    return imap::classify(imap::parseResponse(line));
}
} // namespace

class TestProviderAnswers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Answer lines as the providers send them; -1: no such value.
    void classifies_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<Sig>("signal");
        QTest::addColumn<qint64>("backoffMs");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("lowestUid");
        // Expected result of endsRun(). It does not follow from the status: of the NO lines below,
        // the daily cap ends the run while too many connections does not.
        QTest::addColumn<bool>("endsRun");
        // Gmail
        QTest::newRow("Gmail throttled OK") << QByteArray("A00000003 OK Success [THROTTLED]") << Sig::Throttled
                                            << -1ll << -1ll << -1ll << false;
        QTest::newRow("Gmail daily cap") << QByteArray("A7 NO [OVERQUOTA] Account exceeded command or bandwidth limits.")
                                         << Sig::DailyCap << -1ll << -1ll << -1ll << true;
        QTest::newRow("Gmail session expired") << QByteArray("* BYE Session expired, please login again.")
                                               << Sig::SessionExpired << -1ll << -1ll << -1ll << true;
        QTest::newRow("Gmail connections") << QByteArray("R00000001 NO [ALERT] Too many simultaneous connections. (Failure)")
                                           << Sig::TooManyConnections << -1ll << -1ll << -1ll << false;
        // A refusal that concerns the password, not the pace, must give None, or a wrong password
        // would be treated as throttling.
        QTest::newRow("Gmail wrong password") << QByteArray("R00000002 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)")
                                              << Sig::None << -1ll << -1ll << -1ll << false;
        // Microsoft, with NO and with BAD
        QTest::newRow("Microsoft NO") << QByteArray("1069 NO Request is throttled. Suggested Backoff Time: 299609 milliseconds")
                                      << Sig::Throttled << 299609ll << -1ll << -1ll << false;
        QTest::newRow("Microsoft BAD") << QByteArray("A12 BAD Request is throttled. Suggested Backoff Time: 89117 milliseconds")
                                       << Sig::Throttled << 89117ll << -1ll << -1ll << false;
        // The trailing 14 must not be taken for a backoff time or a limit.
        QTest::newRow("Microsoft close") << QByteArray("* BYE Connection closed. 14") << Sig::None << -1ll << -1ll << -1ll
                                         << false;
        // Yahoo and AOL; [LIMIT] alone is any implementation limit
        QTest::newRow("Yahoo rate limit") << QByteArray("3 NO [LIMIT] CAPABILITY Rate limit hit.") << Sig::RateLimited
                                          << -1ll << -1ll << -1ll << true;
        // Same [LIMIT] code as the row above; the text has to tell the two apart.
        QTest::newRow("other LIMIT") << QByteArray("A5 NO [LIMIT] Too many identical messages") << Sig::None << -1ll
                                     << -1ll << -1ll << false;
        // Two numbers in the code: 1000 is the limit and 23221 the lowest UID. The signal is
        // expected although the command ended with OK.
        QTest::newRow("partial FETCH") << QByteArray("A1 OK [MESSAGELIMIT 1000 23221] FETCH completed")
                                       << Sig::MessageLimit << -1ll << 1000ll << 23221ll << false;
        // With a single number the limit is set and the lowest UID stays absent.
        QTest::newRow("refused COPY") << QByteArray("A5 NO [MESSAGELIMIT 2] Too many messages to copy, try a smaller subset")
                                      << Sig::MessageLimit << -1ll << 2ll << -1ll << false;
        // 163.com, before ID; QQ Mail's refusal names no cause for certain
        QTest::newRow("163 unsafe login") << QByteArray("xm002 NO SELECT Unsafe Login. Please contact kefu@188.com for help")
                                          << Sig::NeedsId << -1ll << -1ll << -1ll << false;
        QTest::newRow("QQ refusal")
            << QByteArray("A1 NO Login fail. Account is abnormal, service is not open, password is incorrect, login "
                          "frequency limited, or system is busy.")
            << Sig::None << -1ll << -1ll << -1ll << false;
        // Dovecot
        QTest::newRow("Dovecot connections")
            << QByteArray("A1 NO [UNAVAILABLE] Maximum number of connections from user+IP exceeded "
                          "(mail_max_userip_connections=16)")
            << Sig::TooManyConnections << -1ll << -1ll << -1ll << false;
        QTest::newRow("idle logout") << QByteArray("* BYE Autologout; idle for too long") << Sig::None << -1ll << -1ll
                                     << -1ll << false;
        // Gmail's throttled line without its [THROTTLED] marker: the words "OK Success" alone
        // carry no signal.
        QTest::newRow("plain OK") << QByteArray("A5 OK Success") << Sig::None << -1ll << -1ll << -1ll << false;
    }
    void classifies()
    {
        QFETCH(QByteArray, line);
        QFETCH(Sig, signal);
        QFETCH(qint64, backoffMs);
        QFETCH(qint64, limit);
        QFETCH(qint64, lowestUid);
        const ProviderAnswer a = answer(line);
        // Comparing names instead of enum values makes a failure print readable text.
        QCOMPARE(QByteArray(imap::signalName(a.signal)), QByteArray(imap::signalName(signal)));
        QCOMPARE(a.backoffMs.value_or(-1), backoffMs);
        // The inner cast makes both branches signed 64-bit. Mixed with an unsigned 32-bit value,
        // the -1 would turn into 4294967295.
        QCOMPARE(qint64(a.messageLimit ? qint64(*a.messageLimit) : -1), limit);
        QCOMPARE(qint64(a.lowestUid ? qint64(*a.lowestUid) : -1), lowestUid);
        QTEST(a.endsRun(), "endsRun");
    }

    void keepsTheProvidersWords()
    {
        // The text begins after tag, status and bracketed code; the next check covers an untagged
        // line without a code.
        QCOMPARE(answer("A7 NO [OVERQUOTA] Account exceeded command or bandwidth limits.").text,
                 QStringLiteral("Account exceeded command or bandwidth limits."));
        QCOMPARE(answer("* BYE Session expired, please login again.").text,
                 QStringLiteral("Session expired, please login again."));
    }

    void messageLimitFromCapabilities()
    {
        QCOMPARE(imap::messageLimit({"IMAP4REV1", "UIDONLY", "MESSAGELIMIT=1000"}), std::optional<quint32>(1000));
        QCOMPARE(imap::messageLimit({"IMAP4REV1", "UIDPLUS"}), std::optional<quint32>());
        // Zero and a value that is no number both count as no limit, so the result is empty, not
        // 0.
        QCOMPARE(imap::messageLimit({"MESSAGELIMIT=0", "MESSAGELIMIT=x"}), std::optional<quint32>());
    }

    // A suggested time is taken as it is, up to a cap; a refusal leaves one
    // command in flight.
    void backoffTakesTheSuggestedTime()
    {
        // 8 is the full number of commands in flight, the most that recovery can return to.
        Backoff b(8);
        Backoff::Step s = b.throttled(answer("1069 NO Request is throttled. Suggested Backoff Time: 299609 milliseconds"));
        QCOMPARE(s.pauseMs, 299609);
        // Without a suggested time the first refusal would leave 4 of the 8; with one it drops
        // straight to 1.
        QCOMPARE(s.inFlight, 1);
        // 86400000 ms is a whole day, more than the cap allows, so the cap is returned.
        s = b.throttled(answer("1070 NO Request is throttled. Suggested Backoff Time: 86400000 milliseconds"));
        QCOMPARE(s.pauseMs, Backoff::kMaxSuggestedPauseMs);
    }

    // Without a suggestion the pause doubles up to its ceiling and the
    // commands in flight halve; calm commands win both back step by step.
    void backoffGrowsAndRecovers()
    {
        Backoff b(8);
        // This line suggests no time, so Backoff has to work out the pause itself.
        const ProviderAnswer gmail = answer("A1 OK Success [THROTTLED]");
        QList<qint64> pauses;
        QList<int> inFlight;
        for (int i = 0; i < 8; ++i) {
            const Backoff::Step s = b.throttled(gmail);
            pauses << s.pauseMs;
            inFlight << s.inFlight;
        }
        // Each pause is twice the last: 1000, 2000 and so on to 32000. The next would be 64000 and
        // is cut to 60000, where it stays.
        QCOMPARE(pauses, (QList<qint64>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
        // 8 halves to 4, 2 and 1, then stays at 1, since 0 would stop all work.
        QCOMPARE(inFlight, (QList<int>{4, 2, 1, 1, 1, 1, 1, 1}));

        // One calm command short of kCalmToGrow must change nothing; the next call completes the
        // step.
        for (int i = 0; i < Backoff::kCalmToGrow - 1; ++i) QCOMPARE(b.calm(), 1);
        QCOMPARE(b.calm(), 2);
        // Eight refusals made a streak of 8, and one full step of calm takes one off.
        QCOMPARE(b.streak(), 7);
        // Twenty more steps are ample for the remaining streak of 7, so the checks below see both
        // values at their bounds.
        for (int i = 0; i < 20 * Backoff::kCalmToGrow; ++i) b.calm();
        QCOMPARE(b.inFlight(), 8);  // never above the full number
        QCOMPARE(b.streak(), 0);
        // With the streak back at 0, a new refusal starts again from the first pause instead of
        // the 60000 reached before.
        QCOMPARE(b.throttled(gmail).pauseMs, Backoff::kFirstPauseMs);
    }
};

// No GUI is started, as the tests need just the event-loop application object.
QTEST_GUILESS_MAIN(TestProviderAnswers)
#include "TestProviderAnswers.moc"
