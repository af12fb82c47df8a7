// The command pipeline on its own: bytes in, lines out, no socket.
#include "mail/imap/imapclient.h"
#include "mail/imap/pipeline.h"

#include <QtTest>

using namespace imap;

namespace {

Command fetch(quint32 uid, qint64 bytes = 0)
{
    return Client::fetchBody(uid, bytes);
}

Command plain(const char *name, bool exclusive = false)
{
    Command c;
    c.name = name;
    c.exclusive = exclusive;
    return c;
}

// A pipeline past its greeting.
Pipeline greeted(Pipeline::Limits limits = {8, 0})
{
    Pipeline p(limits);
    p.receive("* OK [CAPABILITY IMAP4rev1 UIDPLUS] hi\r\n");
    return p;
}

QByteArray body(quint32 uid)
{
    return "From: u" + QByteArray::number(uid) + "@example.com\r\n\r\nhi\r\n";
}

QByteArray fetchResponse(quint32 seq, quint32 uid)
{
    const QByteArray b = body(uid);
    return "* " + QByteArray::number(seq) + " FETCH (UID " + QByteArray::number(uid) + " BODY[] {"
           + QByteArray::number(b.size()) + "}\r\n" + b + ")\r\n";
}

QList<QByteArray> lines(const QByteArray &sent)
{
    QList<QByteArray> out = sent.split('\n');
    out.removeAll(QByteArray());
    for (QByteArray &l : out) l.chop(1);  // the CR
    return out;
}

QByteArray bodyOf(const Result &r)
{
    return r.fetched.empty() ? QByteArray("<none>") : r.fetched.front().item.bytes;
}

} // namespace

class TestImapPipeline : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Answers come back in any order and in any cut; each command gets its
    // own data by UID and its own tagged reply by tag.
    void answersMatchedByTagAndUid_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::newRow("whole") << 0;
        QTest::newRow("byte by byte") << 1;
        QTest::newRow("7 bytes") << 7;
    }
    void answersMatchedByTagAndUid()
    {
        QFETCH(int, chunk);
        Pipeline p = greeted();
        const CommandId a = p.enqueue(fetch(101));
        const CommandId b = p.enqueue(fetch(102));
        const CommandId c = p.enqueue(fetch(103));
        QCOMPARE(lines(p.takeSendable()), (QList<QByteArray>{"A0001 UID FETCH 101 (BODY.PEEK[])",
                                                             "A0002 UID FETCH 102 (BODY.PEEK[])",
                                                             "A0003 UID FETCH 103 (BODY.PEEK[])"}));
        // 103 first, then an unsolicited flag update that names 101 without
        // data, then 102 and 101 whose tagged replies come reversed.
        const QByteArray server = fetchResponse(3, 103) + "A0003 OK done\r\n" + "* 1 FETCH (UID 101 FLAGS (\\Seen))\r\n"
                                  + "* 7 FETCH (FLAGS (\\Deleted))\r\n" + fetchResponse(2, 102) + fetchResponse(1, 101)
                                  + "A0001 OK done\r\nA0002 NO gone meanwhile\r\n";
        if (chunk == 0) {
            p.receive(server);
        } else {
            for (int i = 0; i < server.size(); i += chunk) p.receive(server.mid(i, chunk));
        }
        QVERIFY(!p.failed());
        const Result ra = *p.take(a), rb = *p.take(b), rc = *p.take(c);
        QCOMPARE(ra.outcome, Outcome::Ok);
        QCOMPARE(bodyOf(ra), body(101));
        QCOMPARE(ra.fetched.size(), size_t(1));
        QCOMPARE(ra.fetched.front().seq, 1u);
        QCOMPARE(rb.outcome, Outcome::No);
        QCOMPARE(rb.tagged.respText, QByteArray("gone meanwhile"));
        QCOMPARE(bodyOf(rc), body(103));
        QCOMPARE(p.state().flagUpdates, 2u);
        QVERIFY(p.idle());
    }

    // A command asking for several items gets each, however the server
    // names them in case and however it spreads them over responses; what
    // the command did not ask for stays out.
    void severalItemsOfOneCommand()
    {
        Pipeline p = greeted();
        const CommandId id = p.enqueue(
            Client::fetchItems({5, 6}, {"BODY.PEEK[1.MIME]", "body.peek[1]", "X-GM-MSGID", "BODY.PEEK[]<10.2>"}, 0));
        QCOMPARE(lines(p.takeSendable()),
                 QList<QByteArray>{"A0001 UID FETCH 5:6 (BODY.PEEK[1.MIME] body.peek[1] X-GM-MSGID BODY.PEEK[]<10.2>)"});
        p.receive("* 1 FETCH (UID 5 body[1.mime] {4}\r\nh: x X-GM-MSGID 77 FLAGS (\\Seen))\r\n"
                  "* 1 FETCH (UID 5 BODY[1] \"text\" BODY[]<10> {2}\r\n\r\n)\r\n"
                  "* 2 FETCH (UID 6 BODY[1] NIL BODY[2] \"no\")\r\nA0001 OK\r\n");
        const Result r = *p.take(id);
        QStringList got;
        for (const FetchData &d : r.fetched)
            got << QStringLiteral("%1 %2 %3").arg(d.uid).arg(QString::fromLatin1(d.name),
                                                          d.item.isNil() ? QStringLiteral("NIL") : QString::fromLatin1(d.item.bytes));
        QCOMPARE(got, (QStringList{"5 BODY[1.MIME] h: x", "5 X-GM-MSGID 77", "5 BODY[1] text", "5 BODY[]<10> \r\n", "6 BODY[1] NIL"}));
    }

    // Everything the server says beside the answers is mailbox state.
    void untaggedDataIsMailboxState()
    {
        Pipeline p = greeted();
        Command sel = plain("SELECT", true);
        sel.selects = true;
        const CommandId s = p.enqueue(sel);
        p.takeSendable();
        QCOMPARE(p.state().capabilities.value_or(QList<QByteArray>{}), (QList<QByteArray>{"IMAP4REV1", "UIDPLUS"}));
        p.receive("* 4 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 42] v\r\n* FLAGS (\\Seen)\r\n"
                  "A0001 OK [READ-ONLY] selected\r\n");
        QCOMPARE(p.take(s)->outcome, Outcome::Ok);
        QCOMPARE(p.state().exists, std::optional<quint32>(4));
        QCOMPARE(p.state().uidValidity, std::optional<quint32>(42));
        QVERIFY(p.state().readOnly);
        QVERIFY(p.state().capabilities);  // kept across the selection

        const CommandId f = p.enqueue(fetch(9));
        p.takeSendable();
        p.receive("* 2 EXPUNGE\r\n* 5 EXISTS\r\n* 3 FETCH (UID 10 BODY[] {1}\r\nx)\r\n* BYE going\r\nA0002 OK\r\n");
        const Result r = *p.take(f);
        QCOMPARE(r.outcome, Outcome::Ok);
        QVERIFY(r.fetched.empty());  // data for a UID this command did not ask for
        QCOMPARE(p.state().expunged, 1u);
        QCOMPARE(p.state().exists, std::optional<quint32>(5));
        QCOMPARE(p.state().flagUpdates, 1u);
        QCOMPARE(p.state().bye, std::optional<QByteArray>("going"));
    }

    // The in-flight limit, the byte budget and exclusive commands decide
    // what goes out; the order of the queue is kept.
    void limitsDecideWhatIsSent()
    {
        Pipeline p = greeted({2, 1000});
        const CommandId a = p.enqueue(fetch(1, 600));
        const CommandId b = p.enqueue(fetch(2, 600));  // beyond the budget while 1 is held
        p.enqueue(fetch(3, 10));
        QCOMPARE(lines(p.takeSendable()).size(), 1);
        QCOMPARE(p.heldBytes(), qint64(600));
        p.receive(fetchResponse(1, 1) + "A0001 OK\r\n");
        QVERIFY(p.takeSendable().isEmpty());  // the answer is held until released
        const Result ra = *p.take(a);
        QCOMPARE(bodyOf(ra), body(1));
        p.release(a);
        QCOMPARE(p.heldBytes(), qint64(0));
        QCOMPARE(lines(p.takeSendable()), (QList<QByteArray>{"A0002 UID FETCH 2 (BODY.PEEK[])",
                                                             "A0003 UID FETCH 3 (BODY.PEEK[])"}));
        p.enqueue(plain("EXPUNGE", true));
        const CommandId four = p.enqueue(fetch(4));
        QVERIFY(p.takeSendable().isEmpty());  // the in-flight limit, then the exclusive command waits
        p.receive("A0002 NO\r\nA0003 NO\r\n");
        QCOMPARE(p.heldBytes(), qint64(0));  // no data: nothing held
        QCOMPARE(lines(p.takeSendable()), QList<QByteArray>{"A0004 EXPUNGE"});
        QVERIFY(p.takeSendable().isEmpty());  // nothing after it until it ends
        p.receive("A0004 OK\r\n");
        QCOMPARE(lines(p.takeSendable()), QList<QByteArray>{"A0005 UID FETCH 4 (BODY.PEEK[])"});
        QVERIFY(p.isDone(b));
        // Taken back before it went out: it ends Cancelled; one in flight cannot be.
        const CommandId queued = p.enqueue(plain("NOOP", true));
        QVERIFY(p.cancel(queued));
        QCOMPARE(p.take(queued)->outcome, Outcome::Cancelled);
        QVERIFY(!p.cancel(four));
    }

    // A message larger than the whole budget still goes, alone.
    void oversizedMessageGoesAlone()
    {
        Pipeline p = greeted({4, 100});
        p.enqueue(fetch(1, 5000));
        p.enqueue(fetch(2, 10));
        QCOMPARE(lines(p.takeSendable()).size(), 1);
        QCOMPARE(p.heldBytes(), qint64(5000));
    }

    // What is no longer wanted is dropped: queued commands never go out,
    // data of in-flight ones is not kept, the budget comes back.
    void discardedCommands()
    {
        Pipeline p = greeted({1, 0});
        const CommandId a = p.enqueue(fetch(1, 50));
        const CommandId b = p.enqueue(fetch(2, 50));
        p.takeSendable();
        p.discard(a);
        p.discard(b);
        p.receive(fetchResponse(1, 1) + "A0001 OK\r\n");
        QVERIFY(!p.isDone(a) && !p.isDone(b));
        QVERIFY(p.takeSendable().isEmpty());
        QVERIFY(p.idle());
        QCOMPARE(p.heldBytes(), qint64(0));
    }

    // Faults of the server end every command with one clear result.
    void protocolErrorsEndEverything_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QString>("why");
        QTest::newRow("unknown tag") << QByteArray("A0042 OK\r\n") << "A0042";
        QTest::newRow("unreadable FETCH") << QByteArray("* 1 FETCH (UID 1 BODY[] \"x)\r\n") << "unterminated";
        QTest::newRow("continuation nobody asked for") << QByteArray("+ go on\r\n") << "continuation";
        QTest::newRow("literal beyond the limit") << QByteArray("* 1 FETCH (BODY[] {999999999999}\r\n") << "limit";
    }
    void protocolErrorsEndEverything()
    {
        QFETCH(QByteArray, server);
        QFETCH(QString, why);
        Pipeline p = greeted();
        const CommandId a = p.enqueue(fetch(1));
        p.takeSendable();
        const CommandId b = p.enqueue(fetch(2));
        p.receive(server);
        QVERIFY(p.failed());
        QCOMPARE(p.failed()->kind, ErrorKind::ProtocolError);
        for (CommandId id : {a, b}) {
            const Result r = *p.take(id);
            QCOMPARE(r.outcome, Outcome::Lost);
            QVERIFY2(r.failure && r.failure->text.contains(why, Qt::CaseInsensitive), qPrintable(r.failure->text));
        }
        QCOMPARE(p.take(p.enqueue(fetch(3)))->outcome, Outcome::Lost);  // nothing goes on afterwards
        QVERIFY(p.takeSendable().isEmpty());
    }

    // Unreadable data that can be put down to its command makes that
    // command unusable, not the connection.
    // Whatever the server sends, what it may make the client hold is capped:
    // a command's answers (repeated items too) at twice what it announced
    // and a slack, data nobody asked for between two tagged replies. Past a
    // cap the connection ends as a protocol error.
    void answersAreCapped_data()
    {
        QTest::addColumn<QString>("flood");
        QTest::addColumn<bool>("breaks");
        QTest::newRow("one answer, as announced") << "once" << false;
        QTest::newRow("the same item over and over") << "repeat" << true;
        QTest::newRow("data of a message nobody asked for") << "other" << true;
        QTest::newRow("flag updates without end") << "flags" << true;
        QTest::newRow("a few repeats within the slack") << "few" << false;
    }
    void answersAreCapped()
    {
        QFETCH(QString, flood);
        QFETCH(bool, breaks);
        Pipeline p = greeted();
        const QByteArray big(1 << 20, 'x');
        const CommandId id = p.enqueue(fetch(101, big.size()));
        p.takeSendable();
        const QByteArray literal = "{" + QByteArray::number(big.size()) + "}\r\n" + big + ")\r\n";
        const int rounds = flood == QLatin1String("once") ? 1 : flood == QLatin1String("few") ? 4 : 200;
        // Long lines reach the cap on unasked data in few of them.
        const QByteArray flagLine = "* 1 FETCH (FLAGS (\\Seen $" + QByteArray(1000, 'k') + "))\r\n";
        for (int i = 0; i < rounds && !p.failed(); ++i) {
            if (flood == QLatin1String("flags")) p.receive(flagLine.repeated(1000));
            else if (flood == QLatin1String("other")) p.receive("* 2 FETCH (UID 999 BODY[] " + literal);
            else p.receive("* 1 FETCH (UID 101 BODY[] " + literal);
        }
        QCOMPARE(bool(p.failed()), breaks);
        if (breaks) {
            QCOMPARE(p.failed()->kind, ErrorKind::ProtocolError);
            QCOMPARE(p.take(id)->outcome, Outcome::Lost);
            return;
        }
        p.receive("A0001 OK done\r\n");
        const std::optional<Result> r = p.take(id);
        QVERIFY(r && r->ok());
        QCOMPARE(r->fetched.size(), size_t(rounds));
        p.release(id);
        QCOMPARE(p.heldBytes(), qint64(0));
    }

    void unreadableReplyOfOneCommand()
    {
        Pipeline p = greeted();
        Command list = plain("LIST");
        list.collect = "LIST";
        const CommandId l = p.enqueue(list);
        const CommandId n = p.enqueue(plain("NOOP"));
        p.takeSendable();
        p.receive("* LIST (\\X \"/\" \"cut\r\n* OK [ALERT unterminated\r\nA0001 OK listed\r\nA0002 what\r\n");
        QVERIFY(!p.failed());
        const Result rl = *p.take(l);
        QCOMPARE(rl.outcome, Outcome::Bad);
        QVERIFY(!rl.problem.isEmpty());
        QCOMPARE(p.take(n)->outcome, Outcome::Bad);
    }

    // The SEARCH answer of a large mailbox is one long line.
    void searchOfALargeMailbox()
    {
        Pipeline p = greeted();
        Command search = plain("UID SEARCH");
        search.collect = "SEARCH";
        const CommandId id = p.enqueue(search);
        p.takeSendable();
        QByteArray line = "* SEARCH";
        for (int uid = 1000001; uid <= 1400000; ++uid) line += ' ' + QByteArray::number(uid);
        p.receive(line + "\r\nA0001 OK\r\n");
        const Result r = *p.take(id);
        QCOMPARE(r.outcome, Outcome::Ok);
        QCOMPARE(r.collected.front().data.size(), size_t(400000));
        QCOMPARE(r.collected.front().data.back().number(), std::optional<quint32>(1400000));
    }

    void lostConnection()
    {
        Pipeline p = greeted();
        const CommandId a = p.enqueue(fetch(1));
        p.takeSendable();
        const CommandId b = p.enqueue(fetch(2));
        p.fail(Failure::of(ErrorKind::TimedOut, QStringLiteral("timed out")));
        QCOMPARE(p.take(a)->failure->kind, ErrorKind::TimedOut);
        QCOMPARE(p.take(b)->outcome, Outcome::Lost);
        QVERIFY(p.idle());
    }

    // A SASL exchange: the answer to a continuation request goes out
    // before anything queued; the password-like line is not kept.
    void continuationAnswers()
    {
        Pipeline p = greeted();
        Command auth = plain("AUTHENTICATE", true);
        auth.args = "XOAUTH2";
        auth.secret = true;
        auth.continuation = [](const QByteArray &text) { return text == "" ? QByteArray("dG9rZW4=") : QByteArray(); };
        const CommandId a = p.enqueue(auth);
        p.enqueue(plain("CAPABILITY"));
        QCOMPARE(lines(p.takeSendable()), QList<QByteArray>{"A0001 AUTHENTICATE XOAUTH2"});
        p.receive("+ \r\n");
        QCOMPARE(lines(p.takeSendable()), QList<QByteArray>{"dG9rZW4="});
        p.receive("+ eyJzdGF0dXMiOiI0MDAifQ==\r\n");
        QCOMPARE(p.takeSendable(), QByteArray("\r\n"));  // the error challenge acknowledged
        p.receive("A0001 NO [AUTHENTICATIONFAILED] invalid\r\n");
        QCOMPARE(p.take(a)->outcome, Outcome::No);
        QCOMPARE(lines(p.takeSendable()), QList<QByteArray>{"A0002 CAPABILITY"});
    }

    void uidSets_data()
    {
        QTest::addColumn<QList<uint>>("uids");
        QTest::addColumn<QByteArray>("set");
        QTest::newRow("one") << QList<uint>{7} << QByteArray("7");
        QTest::newRow("runs") << QList<uint>{1, 2, 3, 5, 7, 8} << QByteArray("1:3,5,7:8");
        QTest::newRow("unsorted, repeats") << QList<uint>{9, 4, 5, 4, 10} << QByteArray("4:5,9:10");
        QTest::newRow("largest UID") << QList<uint>{4294967295u, 4294967294u} << QByteArray("4294967294:4294967295");
    }
    void uidSets()
    {
        QFETCH(QList<uint>, uids);
        QTEST(uidSet(std::vector<quint32>(uids.begin(), uids.end())), "set");
    }

    // A paused pipeline sends nothing new and still takes answers; each
    // result carries the provider's signal of its tagged reply, a lost one
    // that of the BYE before the end; UIDFETCH data (UIDONLY) goes by UID.
    void pausedProviderSignalsAndUidFetch()
    {
        Pipeline p = greeted();
        const CommandId a = p.enqueue(fetch(101));
        QCOMPARE(lines(p.takeSendable()).size(), 1);
        p.setPaused(true);
        const CommandId b = p.enqueue(fetch(102));
        const CommandId c = p.enqueue(fetch(103));
        QVERIFY(p.takeSendable().isEmpty());
        const QByteArray b101 = body(101);
        p.receive("* 101 UIDFETCH (BODY[] {" + QByteArray::number(b101.size()) + "}\r\n" + b101
                  + ")\r\nA0001 NO Request is throttled. Suggested Backoff Time: 2000 milliseconds\r\n");
        const Result ra = *p.take(a);
        QCOMPARE(bodyOf(ra), b101);
        QCOMPARE(ra.provider.signal, ProviderSignal::Throttled);
        QCOMPARE(ra.provider.backoffMs, std::optional<qint64>(2000));
        p.setPaused(false);
        QCOMPARE(lines(p.takeSendable()).size(), 2);
        p.receive("A0002 OK Success [THROTTLED]\r\n* BYE Session expired, please login again.\r\n");
        QCOMPARE(p.take(b)->provider.signal, ProviderSignal::Throttled);
        p.fail(Failure::of(ErrorKind::ConnectionLost, QStringLiteral("closed")));
        const Result rc = *p.take(c);
        QCOMPARE(rc.outcome, Outcome::Lost);
        QCOMPARE(rc.provider.signal, ProviderSignal::SessionExpired);
        QCOMPARE(p.state().alert.text, QStringLiteral("Session expired, please login again."));
    }
};

QTEST_GUILESS_MAIN(TestImapPipeline)
#include "TestImapPipeline.moc"
