#include "common/fakeimap.h"
#include "common/maildir.h"
#include "common/testenv.h"
#include "mail/imap/imapclient.h"
#include "mail/imap/imapcodec.h"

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

// Runs f, expecting an exception whose text contains `needle`.
template <typename F>
bool throwsWith(F f, const char *needle)
{
    try {
        f();
    } catch (const std::exception &e) {
        if (QByteArray(e.what()).contains(needle)) return true;
        qWarning("unexpected failure text: %s", e.what());
        return false;
    }
    qWarning("no failure");
    return false;
}
} // namespace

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
        QVERIFY(throwsWith([&] { c.open(host, direct()); }, "TLS with"));
        QVERIFY(!c.isOpen());
    }

    void certificateForAnotherHostIsRefused()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok"), true));
        Client c;
        QVERIFY(throwsWith([&] { c.open(fake.host(), direct()); }, "host name"));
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
            QVERIFY(QByteArray(e.what()).startsWith("LOGIN refused"));
            QVERIFY(!QByteArray(e.what()).contains(wrong));
        }
        c.login(QStringLiteral("clientuser"), testenv::env("SORVADEL_TEST_IMAP_PASSWORD"));
        QVERIFY(c.capability().contains("IMAP4REV1"));
        c.logout();
        QVERIFY(!c.isOpen());
    }

    void fetchFromDovecot()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        QVERIFY(maildir::reset(QStringLiteral("clientuser")));
        QVERIFY(maildir::createFolder(QStringLiteral("clientuser"), QStringLiteral("Ghost.Child")));
        const QByteArray m1 = "Subject: one\r\nFrom: a@example.com\r\n\r\nfirst {7}\r\n";
        QByteArray m2 = "Subject: two\r\n\r\n";
        for (int i = 0; i < 5000; ++i) m2 += "line " + QByteArray::number(i) + " \xe2\x82\xac\r\n";
        QVERIFY(!maildir::addMessage(QStringLiteral("clientuser"), QStringLiteral("INBOX"), m1).isEmpty());
        QVERIFY(!maildir::addMessage(QStringLiteral("clientuser"), QStringLiteral("INBOX"), m2, QStringLiteral("T")).isEmpty());

        Client c;
        c.open(host, direct());
        c.login(QStringLiteral("clientuser"), testenv::env("SORVADEL_TEST_IMAP_PASSWORD"));
        // A container that cannot be selected: NO, and nothing is selected.
        QVERIFY(throwsWith([&] { c.select(QStringLiteral("Ghost")); }, "SELECT refused"));
        QVERIFY(!c.hasSelection());
        c.select(QStringLiteral("INBOX"));
        QVERIFY(c.hasSelection() && !c.isReadOnly());
        QCOMPARE(c.search_all(), (std::vector<quint32>{1, 2}));
        QCOMPARE(c.fetch_rfc822(1).value_or("none"), m1);
        QCOMPARE(c.fetch_rfc822(2).value_or("none"), m2);
        c.store_deleted(1);
        c.expunge();  // removes both: 2 was flagged before
        QVERIFY(c.search_all().empty());
        QVERIFY(c.capability().contains("UNSELECT"));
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
        QVERIFY(throwsWith([&] { c.search_all(); }, "no mailbox selected"));
        QVERIFY(throwsWith([&] { c.fetch_rfc822(1); }, "no mailbox selected"));
        QVERIFY(throwsWith([&] { c.store_deleted(1); }, "no mailbox selected"));
        QVERIFY(throwsWith([&] { c.expunge(); }, "no mailbox selected"));
        QVERIFY(throwsWith([&] { c.close(); }, "no mailbox selected"));
        QVERIFY(throwsWith([&] { c.unselect(); }, "no mailbox selected"));
        c.logout();
        QCOMPARE(fake.commands(), (QStringList{"A0001 LOGIN u p", "A0002 LOGOUT"}));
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
        QVERIFY(throwsWith([&] { c.select(QStringLiteral("bad")); }, "BAD"));
        QVERIFY(c.hasSelection());
        QCOMPARE(c.search_all().size(), size_t(4));
        // A name that cannot be sent: refused before sending, selection unchanged.
        QVERIFY(throwsWith([&] { c.select(QStringLiteral("Z\u00fcrich")); }, "outside ASCII"));
        QVERIFY(c.hasSelection());
        // NO: failure, nothing selected.
        QVERIFY(throwsWith([&] { c.select(QStringLiteral("nope")); }, "SELECT refused"));
        QVERIFY(!c.hasSelection());
        // READ-ONLY: failure, then everything but SELECT fails at once.
        QVERIFY(throwsWith([&] { c.select(QStringLiteral("ro")); }, "read-only"));
        QVERIFY(c.isReadOnly());
        QVERIFY(throwsWith([&] { c.search_all(); }, "read-only"));
        QVERIFY(throwsWith([&] { c.expunge(); }, "read-only"));
        QVERIFY(throwsWith([&] { c.list(QString(), QStringLiteral("*")); }, "read-only"));
        QVERIFY(throwsWith([&] { c.logout(); }, "read-only"));
        c.select(QStringLiteral("box"));
        QVERIFY(c.hasSelection() && !c.isReadOnly());
        c.logout();
        QCOMPARE(fake.commands(),
                 (QStringList{"A0001 LOGIN u p", "A0002 SELECT box", "A0003 SELECT bad", "A0004 SEARCH ALL",
                              "A0005 SELECT nope", "A0006 SELECT ro", "A0007 SELECT box", "A0008 LOGOUT"}));
    }

    void fetchTakesTheFirstDataItem()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok")));
        Client c;
        c.open(fake.host(), direct());
        c.login(QStringLiteral("u"), QStringLiteral("p"));
        c.select(QStringLiteral("box"));
        QVERIFY(!c.fetch_rfc822(1));  // an unsolicited flag update came first
        const auto m = c.fetch_rfc822(2);
        QVERIFY(m);
        QCOMPARE(*m, QByteArray("Subject: fake\r\nFrom: a@example.com\r\n\r\nhello {5}\r\n) body\r\n"));
        QVERIFY(!c.fetch_rfc822(3));  // NO: no data
        QVERIFY(!c.fetch_rfc822(4));  // OK without data
        QVERIFY(throwsWith([&] { c.fetch_rfc822(5); }, "BAD"));
        // NO to STORE, EXPUNGE and CLOSE is passed over; CLOSE deselects.
        c.store_deleted(2);
        c.expunge();
        c.close();
        QVERIFY(!c.hasSelection());
        c.logout();
    }

    void unsendableArgumentsNeverReachTheServer()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok")));
        Client c;
        c.open(fake.host(), direct());
        QVERIFY_EXCEPTION_THROWN(c.login(QStringLiteral("u"), QStringLiteral("p\r\nA9 DELETE INBOX")), imap::EncodeError);
        QVERIFY_EXCEPTION_THROWN(c.login(QStringLiteral("us\u00e9r"), QStringLiteral("p")), imap::EncodeError);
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
            QVERIFY(throwsWith([&] { c.open(fake.host(), direct()); }, "greeting"));
        }
        {
            // Every wait is limited by the connection's time-out.
            FakeImap fake;
            QVERIFY(fake.start(QStringLiteral("greeting-stall")));
            Client c;
            QElapsedTimer t;
            t.start();
            QVERIFY(throwsWith([&] { c.open(fake.host(), direct(700)); }, "timed out"));
            QVERIFY(t.elapsed() < 8000);
            QVERIFY_EXCEPTION_THROWN(c.login(QStringLiteral("u"), QStringLiteral("p")), ImapError);
        }
        Client c;
        QVERIFY(throwsWith([&] { c.open(QString(), direct()); }, "no server host"));
        QVERIFY(throwsWith([&] { c.open(QStringLiteral("no-such-host.invalid"), direct()); }, "cannot resolve"));
        QVERIFY(throwsWith([&] { c.open(QStringLiteral("127.0.0.2:993"), direct()); }, "cannot resolve"));
    }
};

QTEST_GUILESS_MAIN(TestImapClient)
#include "TestImapClient.moc"
