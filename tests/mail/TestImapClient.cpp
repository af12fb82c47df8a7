#include "common/fakeimap.h"
#include "common/maildir.h"
#include "common/testenv.h"
#include "mail/imap/imapclient.h"

#include <QElapsedTimer>
#include <QtTest>

using imap::Client;
using imap::ImapError;

namespace {
netstate::Snapshot direct(int timeoutMs = 10000)
{
    netstate::Snapshot s;
    s.timeoutMs = timeoutMs;
    return s;
}

// Runs f, expecting an ImapError of that kind whose text contains `needle`.
template <typename F>
bool failsWith(F f, imap::ErrorKind kind, const char *needle)
{
    try {
        f();
    } catch (const ImapError &e) {
        if (e.kind() == kind && QByteArray(e.what()).contains(needle)) return true;
        qWarning("unexpected failure: %s: %s", imap::kindName(e.kind()), e.what());
        return false;
    } catch (const std::exception &e) {
        qWarning("not an ImapError: %s", e.what());
        return false;
    }
    qWarning("no failure");
    return false;
}

QByteArray bodyOf(const imap::Result &r)
{
    return r.fetched.empty() ? QByteArray("<none>") : r.fetched.front().item.bytes;
}
} // namespace

using K = imap::ErrorKind;

class TestImapClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The first test checks the chain before the test CA is trusted.
        if (qstrcmp(QTest::currentTestFunction(), "untrustedChainIsRefused") != 0) QVERIFY(testenv::trustTestCa());
    }

    void untrustedChainIsRefused()
    {
        // Before the test CA is trusted, Dovecot's certificate does not verify.
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        Client c;
        try {
            c.open(host, direct());
            QFAIL("an untrusted chain was accepted");
        } catch (const ImapError &e) {
            QCOMPARE(e.kind(), K::TlsFailed);
            QVERIFY(QByteArray(e.what()).startsWith("TLS with"));
            QVERIFY(!e.failure().tlsErrors.isEmpty());
        }
        QVERIFY(!c.isOpen());
    }

    void certificateForAnotherHostIsRefused()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok"), FakeImap::Cert::OtherHost));
        Client c;
        try {
            c.open(fake.host(), direct());
            QFAIL("a certificate for another host was accepted");
        } catch (const ImapError &e) {
            QCOMPARE(e.kind(), K::TlsFailed);
            QVERIFY(e.failure().tlsErrors.contains(QSslError::HostNameMismatch));
        }
        QVERIFY(fake.commands().isEmpty());
    }

    void loginRightAndWrongPassword()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        Client c;
        c.open(host, direct());
        const char *wrong = "not-the-secret-42";
        try {
            c.login(QStringLiteral("clientuser"), QString::fromLatin1(wrong));
            QFAIL("wrong password accepted");
        } catch (const ImapError &e) {
            QCOMPARE(e.kind(), K::LoginRefused);
            QVERIFY(QByteArray(e.what()).startsWith("LOGIN refused"));
            QVERIFY(e.failure().detail.contains(QLatin1String("AUTHENTICATIONFAILED")));
            QVERIFY(!QByteArray(e.what()).contains(wrong));
        }
        c.login(QStringLiteral("clientuser"), testenv::env("SORVADEL_TEST_IMAP_PASSWORD"));
        QVERIFY(c.hasCapability("IMAP4REV1"));
        c.logout();
        QVERIFY(!c.isOpen());
    }

    // UIDs, sizes, whole messages without marking them, flags, expunge;
    // the same with COMPRESS=DEFLATE on, with fewer bytes over the link.
    void fetchFromDovecot_data()
    {
        QTest::addColumn<bool>("compressed");
        QTest::newRow("plain") << false;
        QTest::newRow("compressed") << true;
    }
    void fetchFromDovecot()
    {
        QFETCH(bool, compressed);
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        const QString u = QStringLiteral("clientuser");
        QVERIFY(maildir::reset(u));
        QVERIFY(maildir::createFolder(u, QStringLiteral("Ghost.Child")));
        const QByteArray m1 = "Subject: one\r\nFrom: a@example.com\r\n\r\nfirst {7}\r\n";
        QByteArray m2 = "Subject: two\r\n\r\n";
        for (int i = 0; i < 5000; ++i) m2 += "line " + QByteArray::number(i) + " \xe2\x82\xac\r\n";
        QVERIFY(!maildir::addMessage(u, QStringLiteral("INBOX"), m1).isEmpty());
        QVERIFY(!maildir::addMessage(u, QStringLiteral("INBOX"), m2, QStringLiteral("T")).isEmpty());

        Client c;
        c.setLimits({8, 0});
        c.open(host, direct());
        c.login(u, testenv::env("SORVADEL_TEST_IMAP_PASSWORD"));
        if (compressed) {
            QVERIFY(c.hasCapability("COMPRESS=DEFLATE"));  // announced after the login
            QVERIFY(c.compress());
            QVERIFY(c.compressing() && c.compress());
        }
        const qint64 before = c.bytesReceived();
        // A container that cannot be selected: NO, and nothing is selected.
        QVERIFY(failsWith([&] { c.select(QStringLiteral("Ghost")); }, K::CommandRefused, "SELECT refused"));
        QVERIFY(!c.hasSelection());
        const imap::Selected sel = c.select(QStringLiteral("INBOX"));
        QVERIFY(c.hasSelection() && !sel.readOnly);
        QCOMPARE(sel.exists, std::optional<quint32>(2));
        QVERIFY(sel.uidValidity);
        const std::vector<quint32> uids = c.uidSearchAll();
        QCOMPARE(uids.size(), size_t(2));

        // Pipelined: the sizes and both messages in flight at once.
        const imap::CommandId sizes = c.submit(Client::fetchSizes(uids));
        const imap::CommandId f1 = c.submit(Client::fetchBody(uids[0], 0));
        const imap::CommandId f2 = c.submit(Client::fetchBody(uids[1], 0));
        const imap::Result r2 = c.wait(f2);
        const imap::Result r1 = c.wait(f1);
        const imap::Result rs = c.wait(sizes);
        QCOMPARE(bodyOf(r1), m1);
        QCOMPARE(bodyOf(r2), m2);
        QCOMPARE(rs.fetched.size(), size_t(2));
        QCOMPARE(rs.fetched[1].uid, uids[1]);
        QCOMPARE(rs.fetched[1].item.number(), std::optional<quint32>(quint32(m2.size())));
        QCOMPARE(maildir::flagsOf(u, QStringLiteral("INBOX")), (QStringList{"", "T"}));  // BODY.PEEK marks nothing
        const qint64 read = c.bytesReceived() - before;
        QVERIFY2(compressed ? read < m2.size() / 4 : read > m2.size(), qPrintable(QString::number(read)));

        QVERIFY(c.wait(c.submit(Client::storeFlags({uids[0]}, "\\Seen \\Deleted"))).ok());
        c.uidExpunge({uids[0]});  // only what this client flagged
        QCOMPARE(c.uidSearchAll(), std::vector<quint32>{uids[1]});
        QCOMPARE(c.mailbox().expunged, 1u);
        c.expunge();  // everything flagged \Deleted
        QVERIFY(c.uidSearchAll().empty());
        QVERIFY(c.hasCapability("UNSELECT"));
        c.unselect();
        QVERIFY(!c.hasSelection());
        c.logout();
    }

    void commandsWithoutSelectionFailUnsent()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok")));
        Client c;
        c.open(fake.host(), direct());
        c.login(QStringLiteral("u"), QStringLiteral("p"));
        QVERIFY(failsWith([&] { c.uidSearchAll(); }, K::NotConnected, "no mailbox selected"));
        QVERIFY(failsWith([&] { c.expunge(); }, K::NotConnected, "no mailbox selected"));
        QVERIFY(failsWith([&] { c.uidExpunge({1}); }, K::NotConnected, "no mailbox selected"));
        QVERIFY(failsWith([&] { c.close(); }, K::NotConnected, "no mailbox selected"));
        QVERIFY(failsWith([&] { c.unselect(); }, K::NotConnected, "no mailbox selected"));
        c.logout();
        QCOMPARE(fake.commands(), (QStringList{"A0001 LOGIN u p", "A0002 LOGOUT"}));
        QVERIFY(failsWith([&] { c.uidSearchAll(); }, K::NotConnected, "no open connection"));
    }

    void selectReplyTreatment()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok")));
        Client c;
        c.open(fake.host(), direct());
        c.login(QStringLiteral("u"), QStringLiteral("p"));
        c.select(QStringLiteral("box"));
        // BAD: failure, selection unchanged.
        QVERIFY(failsWith([&] { c.select(QStringLiteral("bad")); }, K::CommandRefused, "BAD"));
        QVERIFY(c.hasSelection());
        QCOMPARE(c.uidSearchAll().size(), size_t(4));
        // A name that cannot be sent: refused before sending, selection unchanged.
        QVERIFY(failsWith([&] { c.select(QStringLiteral("Z\u00fcrich")); }, K::CannotSend, "outside ASCII"));
        QVERIFY(c.hasSelection());
        // NO: failure, nothing selected.
        QVERIFY(failsWith([&] { c.select(QStringLiteral("nope")); }, K::CommandRefused, "SELECT refused"));
        QVERIFY(!c.hasSelection());
        // READ-ONLY is reported; what to make of it is the caller's business.
        QVERIFY(c.select(QStringLiteral("ro")).readOnly);
        QVERIFY(!c.select(QStringLiteral("box")).readOnly);
        c.logout();
        QCOMPARE(fake.commands(),
                 (QStringList{"A0001 LOGIN u p", "A0002 SELECT box", "A0003 SELECT bad", "A0004 UID SEARCH ALL",
                              "A0005 SELECT nope", "A0006 SELECT ro", "A0007 SELECT box", "A0008 LOGOUT"}));
    }

    // Each FETCH answer goes to the command that asked for its UID, whatever
    // comes before it; NO, an empty OK and flag updates give no data.
    void fetchDataRoutedByUid()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok,ooo")));
        Client c;
        c.setLimits({8, 0});
        c.open(fake.host(), direct());
        c.login(QStringLiteral("u"), QStringLiteral("p"));
        c.select(QStringLiteral("box"));
        std::vector<imap::CommandId> ids;
        for (quint32 uid : {101u, 102u, 103u, 104u}) ids.push_back(c.submit(Client::fetchBody(uid, 100)));
        const imap::Result r101 = c.wait(ids[0]);
        QCOMPARE(r101.outcome, imap::Outcome::Ok);
        QCOMPARE(bodyOf(r101), QByteArray("Subject: fake 101\r\nFrom: uid101@example.com\r\n\r\nhello {5}\r\n) body\r\n"));
        QCOMPARE(bodyOf(c.wait(ids[1])), QByteArray("Subject: fake 102\r\nFrom: uid102@example.com\r\n\r\nhello {5}\r\n) body\r\n"));
        const imap::Result r103 = c.wait(ids[2]);
        QCOMPARE(r103.outcome, imap::Outcome::No);
        QVERIFY(r103.fetched.empty());
        const imap::Result r104 = c.wait(ids[3]);
        QCOMPARE(r104.outcome, imap::Outcome::Ok);
        QVERIFY(r104.fetched.empty());
        QCOMPARE(c.mailbox().flagUpdates, 2u);
        c.logout();
        // All four went out before the first answer came back.
        QCOMPARE(fake.commands().mid(2, 4),
                 (QStringList{"A0003 UID FETCH 101 (BODY.PEEK[])", "A0004 UID FETCH 102 (BODY.PEEK[])",
                              "A0005 UID FETCH 103 (BODY.PEEK[])", "A0006 UID FETCH 104 (BODY.PEEK[])"}));
    }

    void unsendableArgumentsNeverReachTheServer()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok")));
        Client c;
        c.open(fake.host(), direct());
        QVERIFY(failsWith([&] { c.login(QStringLiteral("u"), QStringLiteral("p\r\nA9 DELETE INBOX")); }, K::CannotSend,
                          "app password holds CR"));
        QVERIFY(failsWith([&] { c.login(QStringLiteral("us\u00e9r"), QStringLiteral("p")); }, K::CannotSend,
                          "account name"));
        c.login(QStringLiteral("me@example.com"), QStringLiteral("pa ss\"w\\d"));
        c.logout();
        QCOMPARE(fake.commands(), (QStringList{"A0001 LOGIN me@example.com \"pa ss\\\"w\\\\d\"", "A0002 LOGOUT"}));
    }

    void openFailures()
    {
        {
            FakeImap fake;
            QVERIFY(fake.start(QStringLiteral("greeting-bye")));
            Client c;
            QVERIFY(failsWith([&] { c.open(fake.host(), direct()); }, K::NoGreeting, "greeting"));
        }
        {
            // Every wait is limited by the connection's time-out.
            FakeImap fake;
            QVERIFY(fake.start(QStringLiteral("greeting-stall")));
            Client c;
            QElapsedTimer t;
            t.start();
            QVERIFY(failsWith([&] { c.open(fake.host(), direct(700)); }, K::NoGreeting, "timed out"));
            QVERIFY(t.elapsed() < 8000);
            QVERIFY_EXCEPTION_THROWN(c.login(QStringLiteral("u"), QStringLiteral("p")), ImapError);
        }
        Client c;
        QVERIFY(failsWith([&] { c.open(QString(), direct()); }, K::HostNotFound, "no server host"));
        QVERIFY(failsWith([&] { c.open(QStringLiteral("no-such-host.invalid"), direct()); }, K::HostNotFound,
                          "cannot resolve"));
        QVERIFY(failsWith([&] { c.open(QStringLiteral("127.0.0.2:993"), direct()); }, K::HostNotFound, "cannot resolve"));
        // Nothing listens on port 993 of this address.
        QVERIFY(failsWith([&] { c.open(QStringLiteral("127.0.0.1"), direct()); }, K::ConnectionRefused, "cannot connect"));
        // Proxy failures name the proxy as the peer.
        netstate::Snapshot viaProxy = direct();
        viaProxy.proxy = netstate::Proxy{netstate::ProxyKind::Socks5, QStringLiteral("127.0.0.1"), 1};
        try {
            c.open(QStringLiteral("127.0.0.1"), viaProxy);
            QFAIL("a dead proxy let the connection through");
        } catch (const ImapError &e) {
            QCOMPARE(e.kind(), K::ConnectionRefused);
            QCOMPARE(e.failure().peer, imap::Peer::Proxy);
        }
        viaProxy.proxy->port = 70000;
        try {
            c.open(QStringLiteral("127.0.0.1"), viaProxy);
            QFAIL("a proxy port out of range was used");
        } catch (const ImapError &e) {
            QCOMPARE(e.kind(), K::ProxyInvalid);
            QCOMPARE(e.failure().detail, QStringLiteral("port"));
        }
    }

    // A server that stops answering with commands in flight: the time-out
    // ends every one of them, once.
    void stalledServerEndsInFlightCommands()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("fetch-stall")));
        Client c;
        c.setLimits({8, 0});
        c.open(fake.host(), direct(700));
        c.login(QStringLiteral("u"), QStringLiteral("p"));
        c.select(QStringLiteral("box"));
        const imap::CommandId a = c.submit(Client::fetchBody(101, 0));
        const imap::CommandId b = c.submit(Client::fetchBody(102, 0));
        QElapsedTimer t;
        t.start();
        const imap::Result ra = c.wait(a);
        QCOMPARE(ra.outcome, imap::Outcome::Lost);
        QCOMPARE(ra.failure->kind, K::TimedOut);
        QCOMPARE(c.wait(b).outcome, imap::Outcome::Lost);
        QVERIFY(t.elapsed() < 5000);
        QVERIFY(!c.isOpen());
        QVERIFY(failsWith([&] { c.logout(); }, K::TimedOut, "LOGOUT"));
    }
};

QTEST_GUILESS_MAIN(TestImapClient)
#include "TestImapClient.moc"
