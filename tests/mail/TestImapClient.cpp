/*
 * Runs the IMAP client through whole sessions and checks both ends: the results or errors the
 * client hands back, and, with the scripted FakeImap, the exact command lines that arrived. A
 * scenario string picks how the fake behaves; other tests use a Dovecot server whose mailboxes
 * maildir prepares before the client connects. A session goes open, login, select, after which
 * submit() puts commands in flight and wait() collects each result by its id. Tags count up from
 * A0001 on each connection, so an expected command list fixes the number and the order of commands
 * as well as their text.
 */
#include "common/fakeimap.h"
#include "common/maildir.h"
#include "common/testenv.h"
#include "mail/imap/backoff.h"
#include "mail/imap/imapclient.h"
#include "mail/imap/signin.h"

#include <QElapsedTimer>
#include <QMap>
#include <QtTest>

using imap::Client;
using imap::ImapError;

namespace {
// Sets the time-out and leaves the other fields at their defaults. The stall tests pass 700 ms so
// that they end soon; openFailures takes this snapshot and adds a proxy to it.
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
    // The outcome goes back as a bool because QVERIFY leaves only the function it stands in. The
    // caller wraps the call in QVERIFY, so that the test slot itself stops on a failure.
    try {
        f();
    } catch (const ImapError &e) {
        // Kind and text must both match. A mismatch is printed with what really came, since the
        // false that QVERIFY sees would not tell.
        if (e.kind() == kind && QByteArray(e.what()).contains(needle)) return true;
        qWarning("unexpected failure: %s: %s", imap::kindName(e.kind()), e.what());
        return false;
    } catch (const std::exception &e) {
        // An exception of another type becomes a false as well, so it does not escape from the
        // slot.
        qWarning("not an ImapError: %s", e.what());
        return false;
    }
    qWarning("no failure");
    return false;
}

// Starts the fake server with `scenario` and logs in to it with "box"
// selected and up to eight commands in flight.
bool openBox(FakeImap &fake, Client &c, const QString &scenario)
{
    // False means only that the fake did not start; a failure of the client comes out as an
    // exception. LOGIN and SELECT use up A0001 and A0002, so the caller's first own command is
    // A0003.
    if (!fake.start(scenario)) return false;
    c.setLimits({8, 0});
    c.open(fake.host(), direct());
    c.login(QStringLiteral("u"), QStringLiteral("p"));
    c.select(QStringLiteral("box"));
    return true;
}

// Joins the UID sets with '|', so one comparison checks both where the list is split and how each
// part is written: 101 to 108 with three per batch gives "101:103|104:106|107:108".
QString uidBatchesOf(const std::vector<quint32> &uids, int perBatch)
{
    QStringList sets;
    for (const std::vector<quint32> &b : imap::uidBatches(uids, perBatch)) sets << QString::fromLatin1(imap::uidSet(b));
    return sets.join(QLatin1Char('|'));
}

// Looks at the first fetched message only. The marker for an empty result keeps front() from being
// called on an empty vector, which is undefined, and makes a failed comparison readable.
QByteArray bodyOf(const imap::Result &r)
{
    return r.fetched.empty() ? QByteArray("<none>") : r.fetched.front().item.bytes;
}
} // namespace

using K = imap::ErrorKind;

// Qt Test runs the private slots in the order of their declaration, and a slot named x_data
// supplies the rows for which x is run. untrustedChainIsRefused has to stay first: a slot before
// it would already have trusted the test CA for the process.
class TestImapClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each data row too, so trustTestCa() is called repeatedly in one process and has
    // to allow that. When the check fails here, Qt Test skips the test function it was preparing.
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
        // Written out rather than passed to failsWith because the TLS error list inside the
        // failure is checked too.
        try {
            c.open(host, direct());
            QFAIL("an untrusted chain was accepted");
        } catch (const ImapError &e) {
            QCOMPARE(e.kind(), K::TlsFailed);
            QVERIFY(QByteArray(e.what()).startsWith("TLS with"));
            QVERIFY(!e.failure().tlsErrors.isEmpty());
        }
        // An open() that threw leaves the client closed, not half connected.
        QVERIFY(!c.isOpen());
    }

    // The test CA is trusted by now, so what is under test is the host name check, separately from
    // the check of the chain.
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
        // The refusal comes during the TLS handshake, before a command line could be sent.
        QVERIFY(fake.commands().isEmpty());
    }

    void loginRightAndWrongPassword()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        Client c;
        c.open(host, direct());
        // A distinctive string, so that finding it in the error text below could not be a
        // coincidence.
        const char *wrong = "not-the-secret-42";
        try {
            c.login(QStringLiteral("clientuser"), QString::fromLatin1(wrong));
            QFAIL("wrong password accepted");
        } catch (const ImapError &e) {
            QCOMPARE(e.kind(), K::LoginRefused);
            QVERIFY(QByteArray(e.what()).startsWith("LOGIN refused"));
            QVERIFY(e.failure().detail.contains(QLatin1String("AUTHENTICATIONFAILED")));
            // Error texts may end up in logs or on screen, so the password that was tried must not
            // be in them.
            QVERIFY(!QByteArray(e.what()).contains(wrong));
        }
        // There is no second open(): a refused LOGIN leaves the connection usable, and the next
        // attempt goes over the same one.
        c.login(QStringLiteral("clientuser"), testenv::env("SORVADEL_TEST_IMAP_PASSWORD"));
        QVERIFY(c.hasCapability("IMAP4REV1"));
        c.logout();
        QVERIFY(!c.isOpen());
    }

    // Folders with their message counts, by LIST-STATUS and by one STATUS
    // per folder alike; a parent that only holds folders cannot be selected
    // and has no count.
    void folderCounts()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        const QString u = QStringLiteral("clientuser");
        QVERIFY(maildir::reset(u));
        // The dot separates the levels here, so this creates a child whose parent has no mailbox
        // of its own.
        QVERIFY(maildir::createFolder(u, QStringLiteral("Projects.2024")));  // "Projects" itself does not exist
        QVERIFY(maildir::createFolder(u, QStringLiteral("Tom & Jerry")));
        const QByteArray m = "Subject: x\r\n\r\nx\r\n";
        for (int i = 0; i < 3; ++i) QVERIFY(!maildir::addMessage(u, QStringLiteral("INBOX"), m).isEmpty());
        for (int i = 0; i < 2; ++i) QVERIFY(!maildir::addMessage(u, QStringLiteral("Projects.2024"), m).isEmpty());
        // Both ways of counting run against the same mailboxes and must meet the same
        // expectations. A new client per round keeps the two from sharing state.
        for (const bool listStatus : {true, false}) {
            Client c;
            c.open(host, direct());
            c.login(u, testenv::env("SORVADEL_TEST_IMAP_PASSWORD"));
            QVERIFY(c.hasCapability("LIST-STATUS"));
            QMap<QByteArray, QString> seen;  // name: "count" or "-" (no count) or "noselect"
            // The nested choice keeps four cases apart. A folder that cannot be selected yet
            // carries a count gets a text that no expectation below accepts, so that mistake fails
            // the test instead of passing as "noselect".
            for (const imap::Folder &f : c.listWithCounts(listStatus))
                seen[f.entry.name] = !imap::isSelectable(f.entry) ? (f.messages ? QStringLiteral("noselect with count")
                                                                                 : QStringLiteral("noselect"))
                                     : f.messages ? QString::number(*f.messages)
                                                  : QStringLiteral("-");
            // A folder missing from the map yields an empty string, which matches none of these
            // numbers.
            QCOMPARE(seen.value("INBOX"), QStringLiteral("3"));
            QCOMPARE(seen.value("Projects.2024"), QStringLiteral("2"));
            // The name is in its wire form: IMAP's modified UTF-7 writes '&' as "&-". An empty
            // folder must report "0", which differs from "-", the mark for no count at all.
            QCOMPARE(seen.value("Tom &- Jerry"), QStringLiteral("0"));
            // The default value accepts a server that leaves the parent out of its list as well as
            // one that lists it as not selectable. A count or "-" would still fail.
            QCOMPARE(seen.value("Projects", QStringLiteral("noselect")), QStringLiteral("noselect"));
            c.logout();
        }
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
        // Makes "Ghost" exist only as the parent of a folder, for the refused SELECT further down.
        QVERIFY(maildir::createFolder(u, QStringLiteral("Ghost.Child")));
        // The "{7}" before the line break looks like the start of an IMAP literal. The client has
        // to read the message by its announced length and not search its text for syntax.
        const QByteArray m1 = "Subject: one\r\nFrom: a@example.com\r\n\r\nfirst {7}\r\n";
        QByteArray m2 = "Subject: two\r\n\r\n";
        // Builds 73906 bytes: 16 of header, then 5000 lines of 11 bytes plus the digits of the
        // number, 18890 digits in all. The repetition compresses well, and the three-byte euro
        // sign shows up any mix-up of characters and bytes.
        for (int i = 0; i < 5000; ++i) m2 += "line " + QByteArray::number(i) + " \xe2\x82\xac\r\n";
        QVERIFY(!maildir::addMessage(u, QStringLiteral("INBOX"), m1).isEmpty());
        // The "T" is Maildir's trashed flag, seen over IMAP as \Deleted. This message is thus
        // marked for deletion before the client does anything, which the expunge steps below
        // depend on.
        QVERIFY(!maildir::addMessage(u, QStringLiteral("INBOX"), m2, QStringLiteral("T")).isEmpty());

        Client c;
        c.setLimits({8, 0});
        c.open(host, direct());
        c.login(u, testenv::env("SORVADEL_TEST_IMAP_PASSWORD"));
        if (compressed) {
            QVERIFY(c.hasCapability("COMPRESS=DEFLATE"));  // announced after the login
            QVERIFY(c.compress());
            // Asking again on a link that is already compressed also reports success.
            QVERIFY(c.compressing() && c.compress());
        }
        // Taken after login and compression are done, so the difference measured later covers the
        // mailbox traffic alone.
        const qint64 before = c.bytesReceived();
        // A container that cannot be selected: NO, and nothing is selected.
        QVERIFY(failsWith([&] { c.select(QStringLiteral("Ghost")); }, K::CommandRefused, "SELECT refused"));
        // A refused SELECT leaves the session without a mailbox, so commands that need one must
        // not go on as if the name had been opened.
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
        // Waits in the reverse order of submission. Answers that arrive for the other two commands
        // meanwhile must be kept under their own ids until they are asked for.
        const imap::Result r2 = c.wait(f2);
        const imap::Result r1 = c.wait(f1);
        const imap::Result rs = c.wait(sizes);
        QCOMPARE(bodyOf(r1), m1);
        QCOMPARE(bodyOf(r2), m2);
        QCOMPARE(rs.fetched.size(), size_t(2));
        QCOMPARE(rs.fetched[1].uid, uids[1]);
        // The size the server reports equals the bytes put into the mailbox, so it can be compared
        // with the length of a fetched body.
        QCOMPARE(rs.fetched[1].item.number(), std::optional<quint32>(quint32(m2.size())));
        QCOMPARE(maildir::flagsOf(u, QStringLiteral("INBOX")), (QStringList{"", "T"}));  // BODY.PEEK marks nothing
        const qint64 read = c.bytesReceived() - before;
        // With 73906 bytes in the second message, the plain run must read more than that, and the
        // compressed run fewer than 18476, a quarter of it. The number read is printed when the
        // check fails.
        QVERIFY2(compressed ? read < m2.size() / 4 : read > m2.size(), qPrintable(QString::number(read)));

        // Both messages are \Deleted from here on: the first by this command, the second since it
        // was stored.
        QVERIFY(c.wait(c.submit(Client::storeFlags({uids[0]}, "\\Seen \\Deleted"))).ok());
        // Naming the UID is what spares the second message. A plain EXPUNGE at this point would
        // have removed both.
        c.uidExpunge({uids[0]});  // only what this client flagged
        QCOMPARE(c.uidSearchAll(), std::vector<quint32>{uids[1]});
        // The server's untagged EXPUNGE answers are counted in the mailbox state; one message has
        // gone so far.
        QCOMPARE(c.mailbox().expunged, 1u);
        c.expunge();  // everything flagged \Deleted
        QVERIFY(c.uidSearchAll().empty());
        QVERIFY(c.hasCapability("UNSELECT"));
        c.unselect();
        QVERIFY(!c.hasSelection());
        c.logout();
    }

    // Each of these commands makes sense only in a selected mailbox, so the client refuses them
    // itself instead of spending a round trip on the server's BAD.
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
        // LOGOUT carries A0002, directly after the login: the five refused calls sent nothing and
        // did not use up a tag either.
        QCOMPARE(fake.commands(), (QStringList{"A0001 LOGIN u p", "A0002 LOGOUT"}));
        // After the logout the same call names the missing connection, so that is checked ahead of
        // the missing selection.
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
        // The search shows that the server still has the old mailbox open too, and that it is not
        // just the client's flag that survived.
        QCOMPARE(c.uidSearchAll().size(), size_t(4));
        // A name that cannot be sent: refused before sending, selection unchanged.
        QVERIFY(failsWith([&] { c.select(QStringLiteral("Z\u00fcrich")); }, K::CannotSend, "outside ASCII"));
        // The client caught the name before the server heard of it, so neither side's selection
        // can have changed.
        QVERIFY(c.hasSelection());
        // NO: failure, nothing selected.
        QVERIFY(failsWith([&] { c.select(QStringLiteral("nope")); }, K::CommandRefused, "SELECT refused"));
        QVERIFY(!c.hasSelection());
        // READ-ONLY is reported; what to make of it is the caller's business.
        QVERIFY(c.select(QStringLiteral("ro")).readOnly);
        QVERIFY(!c.select(QStringLiteral("box")).readOnly);
        c.logout();
        // The name with the umlaut is absent and the tags have no gap, which proves that it was
        // refused before a command was built. Changing from "ro" to "box" needs no CLOSE or
        // UNSELECT in between.
        QCOMPARE(fake.commands(),
                 (QStringList{"A0001 LOGIN u p", "A0002 SELECT box", "A0003 SELECT bad", "A0004 UID SEARCH ALL",
                              "A0005 SELECT nope", "A0006 SELECT ro", "A0007 SELECT box", "A0008 LOGOUT"}));
    }

    // Each FETCH answer goes to the command that asked for its UID, whatever
    // comes before it; NO, an empty OK and flag updates give no data.
    void fetchDataRoutedByUid()
    {
        FakeImap fake;
        Client c;
        QVERIFY(openBox(fake, c, QStringLiteral("ok,ooo")));
        std::vector<imap::CommandId> ids;
        // The second argument does not show on the wire: the commands listed below hold the UID
        // and BODY.PEEK[] only.
        for (quint32 uid : {101u, 102u, 103u, 104u}) ids.push_back(c.submit(Client::fetchBody(uid, 100)));
        const imap::Result r101 = c.wait(ids[0]);
        QCOMPARE(r101.outcome, imap::Outcome::Ok);
        // The body holds "{5}" at a line end and a line that begins with ")". Both look like the
        // protocol's own syntax, so a reader that did not count the literal's bytes would cut the
        // message short or lose its place.
        QCOMPARE(bodyOf(r101), QByteArray("Subject: fake 101\r\nFrom: uid101@example.com\r\n\r\nhello {5}\r\n) body\r\n"));
        QCOMPARE(bodyOf(c.wait(ids[1])), QByteArray("Subject: fake 102\r\nFrom: uid102@example.com\r\n\r\nhello {5}\r\n) body\r\n"));
        const imap::Result r103 = c.wait(ids[2]);
        // A NO is returned as an outcome of wait() and not thrown, so one refused message does not
        // disturb the others in flight.
        QCOMPARE(r103.outcome, imap::Outcome::No);
        QVERIFY(r103.fetched.empty());
        const imap::Result r104 = c.wait(ids[3]);
        QCOMPARE(r104.outcome, imap::Outcome::Ok);
        // Ok does not promise data: the server may complete a fetch without sending the message.
        // Callers have to check fetched before they use it.
        QVERIFY(r104.fetched.empty());
        // Flag changes arrive as FETCH answers too, yet must not be taken for a message body. They
        // are counted on the mailbox instead.
        QCOMPARE(c.mailbox().flagUpdates, 2u);
        c.logout();
        // All four went out before the first answer came back.
        QCOMPARE(fake.commands().mid(2, 4),
                 (QStringList{"A0003 UID FETCH 101 (BODY.PEEK[])", "A0004 UID FETCH 102 (BODY.PEEK[])",
                              "A0005 UID FETCH 103 (BODY.PEEK[])", "A0006 UID FETCH 104 (BODY.PEEK[])"}));
    }

    // What a quoted string cannot carry goes as a literal of its UTF-8
    // bytes, non-synchronizing only where the server takes it; a line break
    // stays inside the literal and never starts a command.
    void loginWithLiterals_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("sent");
        // Eleven characters but twelve bytes in UTF-8, since the ü takes two. The literal lengths
        // below count bytes, so this gives {12} and the six-letter account name gives {7}.
        const QString green = QStringLiteral("Gr\u00fcne Wiese");
        // The account name needs no quotes. The password's blank requires them, and the quote and
        // the backslash inside are each escaped with a backslash.
        QTest::newRow("quoted") << "ok" << "me@example.com" << "pa ss\"w\\d"
                                << "A0001 LOGIN me@example.com \"pa ss\\\"w\\\\d\"";
        QTest::newRow("LITERAL+") << "ok" << QStringLiteral("j\u00fcrgen") << green
                                  << QStringLiteral("A0001 LOGIN {7+}<j\u00fcrgen> {12+}<Gr\u00fcne Wiese>");
        // LITERAL- allows the "+" form for literals of up to 4096 bytes, so twelve bytes may still
        // go without waiting.
        QTest::newRow("LITERAL-") << "literal-minus" << "u" << green
                                  << QStringLiteral("A0001 LOGIN u {12+}<Gr\u00fcne Wiese>");
        // Without the "+" the client has to wait for the server's go-ahead before it sends the
        // bytes of each literal.
        QTest::newRow("synchronizing") << "no-literalplus" << QStringLiteral("j\u00fcrgen") << green
                                       << QStringLiteral("A0001 LOGIN {7}<j\u00fcrgen> {12}<Gr\u00fcne Wiese>");
        // The announced 18 bytes are the "p", the line break's two and the 15 of the text after
        // it. The server takes them all as the password, and no DELETE appears as a command of its
        // own.
        QTest::newRow("CRLF injection") << "no-literalplus" << "u" << "p\r\nA9 DELETE INBOX"
                                        << "A0001 LOGIN u {18}<p\\r\\nA9 DELETE INBOX>";
    }
    void loginWithLiterals()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, sent);
        FakeImap fake;
        QVERIFY(fake.start(scenario));
        Client c;
        c.open(fake.host(), direct());
        c.login(account, password);
        c.logout();
        // LOGOUT as the second and last entry shows that each literal was read to its exact end; a
        // wrong length would have garbled what follows.
        QCOMPARE(fake.commands(), (QStringList{sent, "A0002 LOGOUT"}));
    }

    void nulNeverReachesTheServer()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok")));
        Client c;
        c.open(fake.host(), direct());
        // The explicit length of 7 is needed: without it fromUtf8 would stop at the NUL and the
        // test would try the harmless password "se".
        QVERIFY(failsWith([&] { c.login(QStringLiteral("u"), QString::fromUtf8("se\0cret", 7)); }, K::CannotSend,
                          "app password holds NUL"));
        QVERIFY(fake.commands().isEmpty());
    }

    // A password that needs more than a quoted string goes with
    // AUTHENTICATE PLAIN where offered (with SASL-IR or after the empty
    // challenge); every login then sends ID where offered.
    void logInWithPlainAndId_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("after the challenge") << "auth-plain,id";
        QTest::newRow("SASL-IR") << "auth-plain,sasl-ir,id";
    }
    void logInWithPlainAndId()
    {
        QFETCH(QString, scenario);
        FakeImap fake;
        QVERIFY(fake.start(scenario));
        Client c;
        c.open(fake.host(), direct());
        imap::log_in(c, fake.host(), QStringLiteral("j\u00fcrgen"),
                     imap::Credential::appPassword(QStringLiteral("Gr\u00fcne Wiese")));
        QStringList cmds = fake.commands();
        // Guards the index accesses below, which would be out of range if the login had sent too
        // little.
        QVERIFY2(cmds.size() >= 2, qPrintable(cmds.join(QLatin1Char('|'))));
        QString response;
        // Without SASL-IR the fake records the response as an entry of its own. Taking it out of
        // the list puts the ID command at index 1 in both cases, and 11 is the length of
        // "(response) ".
        if (cmds[0] == QLatin1String("A0001 AUTHENTICATE PLAIN")) {
            QVERIFY(cmds[1].startsWith(QLatin1String("(response) ")));
            response = cmds.takeAt(1).mid(11);
        } else {
            QVERIFY(cmds[0].startsWith(QLatin1String("A0001 AUTHENTICATE PLAIN ")));
            // The response follows on the same line here, after the 25 characters of the tag, the
            // command and the mechanism with their blanks.
            response = cmds[0].mid(25);
        }
        // PLAIN joins an empty authorization name, the account and the password with NULs: 1 + 7 +
        // 1 + 12 = 21 bytes. The length must be given because the data begins with a NUL.
        QCOMPARE(QByteArray::fromBase64(response.toLatin1()), QByteArray("\0j\xc3\xbcrgen\0Gr\xc3\xbcne Wiese", 21));
        // The ID is A0002 in both rows, as the response to a challenge carries no tag.
        QCOMPARE(cmds.value(1), QStringLiteral("A0002 ID (\"name\" \"Sorvadel\" \"version\" \"" SORVADEL_VERSION "\")"));
    }

    // Refusals that are no wrong password: the failure says which, with the
    // provider's own text; a server that wants ID first gets it.
    // What needs no answer in between goes together: ID behind the login,
    // UID SEARCH behind SELECT, LOGOUT behind UNSELECT. COMPRESS waits for
    // the ID's answer (late here), since everything up to its own answer
    // comes uncompressed and nothing may follow it.
    void pairsGoTogether()
    {
        // Declared ahead of the fake that reads from it, so the directory is removed only after
        // the fake has been destroyed.
        QTemporaryDir tmp;
        QVERIFY(FakeImap::writeMaildir(tmp.path(), {"Subject: a\r\nFrom: a@example.com\r\n\r\nhello\r\n"}));
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("mime,gmail,id-late"), FakeImap::Cert::Test,
                           {QStringLiteral("--maildir"), tmp.path()}));
        Client c;
        c.open(fake.host(), direct(5000));
        imap::log_in(c, fake.host(), QStringLiteral("u"), imap::Credential::appPassword(QStringLiteral("p")));
        QVERIFY(c.compress());
        // The mailbox holds the one message written above, so the search that rides behind the
        // SELECT finds exactly one UID.
        const Client::Opened opened = c.selectAndSearch(QStringLiteral("INBOX"), "ALL");
        QVERIFY(!opened.selected.readOnly);
        QCOMPARE(opened.uids.size(), size_t(1));
        QVERIFY(!c.unselectAndLogout());
        const QString id = QStringLiteral("ID (\"name\" \"Sorvadel\" \"version\" \"" SORVADEL_VERSION "\")");
        QCOMPARE(fake.commands(), (QStringList{"A0001 LOGIN u p", "A0002 " + id, "A0003 COMPRESS DEFLATE",
                                               "A0004 SELECT INBOX", "A0005 UID SEARCH ALL", "A0006 UNSELECT",
                                               "A0007 LOGOUT"}));
        // Lists the commands that arrived while an earlier one was still unanswered. A0003 is
        // absent because COMPRESS waited for the ID's answer, and A0004 because the SELECT waited
        // for the compression to be in force.
        QCOMPARE(fake.pipelined(), (QStringList{"A0002", "A0005", "A0007"}));
    }

    void providerRefusalsAtLoginAndSelect()
    {
        {
            FakeImap fake;
            QVERIFY(fake.start(QStringLiteral("too-many-connections")));
            Client c;
            c.open(fake.host(), direct());
            try {
                imap::log_in(c, fake.host(), QStringLiteral("u"), imap::Credential::appPassword(QStringLiteral("p")));
                QFAIL("the login went through");
            } catch (const ImapError &e) {
                // The kind is the same as for a wrong password. Code that decides whether to ask
                // for a new one has to look at the provider signal as well.
                QCOMPARE(e.kind(), K::LoginRefused);
                QCOMPARE(e.failure().provider, imap::ProviderSignal::TooManyConnections);
                // The server's wording is kept whole, with its response code in brackets, so it
                // can be shown to the user.
                QCOMPARE(e.failure().detail, QStringLiteral("[ALERT] Too many simultaneous connections. (Failure)"));
            }
        }
        {
            // Logged in without ID: the refused SELECT brings it, then again.
            FakeImap fake;
            // Uses the client's bare login(), which sends no ID, unlike log_in() in the next
            // block.
            QVERIFY(fake.start(QStringLiteral("unsafe-login")));
            Client c;
            c.open(fake.host(), direct());
            c.login(QStringLiteral("u"), QStringLiteral("p"));
            // The caller sees one successful select(); the refusal, the ID and the second attempt
            // stay inside the client.
            QVERIFY(c.select(QStringLiteral("INBOX")).exists);
            c.logout();
            const QStringList cmds = fake.commands();
            // LOGIN, SELECT, ID, SELECT and LOGOUT. A repeated SELECT is a new command and gets a
            // new tag.
            QCOMPARE(cmds.size(), 5);
            QCOMPARE(cmds.mid(1, 2), (QStringList{"A0002 SELECT INBOX", "A0003 ID (\"name\" \"Sorvadel\" \"version\" \"" SORVADEL_VERSION "\")"}));
            QCOMPARE(cmds[3], QStringLiteral("A0004 SELECT INBOX"));
        }
        {
            // log_in sends ID at once: one SELECT does.
            FakeImap fake;
            QVERIFY(fake.start(QStringLiteral("unsafe-login")));
            Client c;
            c.open(fake.host(), direct());
            imap::log_in(c, fake.host(), QStringLiteral("u"), imap::Credential::appPassword(QStringLiteral("p")));
            c.select(QStringLiteral("INBOX"));
            // A count of two would mean that the ID had come only after a refusal.
            QCOMPARE(fake.commands().filter(QStringLiteral("SELECT")).size(), 1);
        }
    }

    // Three fetches of a window in flight against a provider's answers: each
    // result carries the provider's signal, a BYE's included when the
    // connection ends with it.
    void providerAnswersInAWindow_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("results");  // outcome:signal of each fetch
        // A signal can come with a success: these fetches deliver, and still tell the caller to
        // slow down.
        QTest::newRow("Gmail throttled") << "many,throttled"
                                         << QStringList{"ok:throttled", "ok:throttled", "ok:throttled"};
        QTest::newRow("Gmail daily cap") << "many,overquota" << QStringList{"ok:none", "no:daily cap", "no:daily cap"};
        // The BYE's reason is attached to the command it cut off, while the two answered before it
        // stay clean of it.
        QTest::newRow("BYE mid-window") << "many,bye-midwindow"
                                        << QStringList{"ok:none", "ok:none", "lost:session expired"};
        // The third fetch is lost with the connection and gets no signal. The rate limit belongs
        // to the command that was refused with it.
        QTest::newRow("Yahoo rate limit") << "many,rate-limit" << QStringList{"ok:none", "no:rate limited", "lost:none"};
        QTest::newRow("Microsoft back-off") << "many,ms-throttle" << QStringList{"ok:none", "no:throttled", "no:throttled"};
    }
    void providerAnswersInAWindow()
    {
        QFETCH(QString, scenario);
        FakeImap fake;
        Client c;
        QVERIFY(openBox(fake, c, scenario));
        std::vector<imap::CommandId> ids;
        for (quint32 uid : {101u, 102u, 103u}) ids.push_back(c.submit(Client::fetchBody(uid, 0)));
        QStringList got;
        // Waiting in order of submission lines the list up with the expected results, even where
        // the connection ends before the last fetch is answered.
        for (imap::CommandId id : ids) {
            const imap::Result r = c.wait(id);
            got << QStringLiteral("%1:%2").arg(QLatin1String(imap::outcomeName(r.outcome)),
                                                QLatin1String(imap::signalName(r.provider.signal)));
            if (r.provider.signal == imap::ProviderSignal::DailyCap)
                QCOMPARE(r.provider.text, QStringLiteral("Account exceeded command or bandwidth limits."));
            // A lost command reports the signal in two places, in the result and in its failure,
            // and the two must agree. The row ending in "lost:none" passes by this check.
            if (r.outcome == imap::Outcome::Lost && r.provider)
                QCOMPARE(r.failure->provider, r.provider.signal);
        }
        QTEST(got, "results");
    }

    // Microsoft refuses commands sent sooner than the time it suggested: the
    // back-off's pause holds the retries back until then.
    void backoffPauseThenRetry()
    {
        FakeImap fake;
        Client c;
        QVERIFY(openBox(fake, c, QStringLiteral("many,ms-throttle")));
        // Begins with the same eight commands in flight that openBox set on the client, so both
        // start from one limit.
        imap::Backoff backoff(8);
        // The fake answers the first fetch normally and throttles from the second on.
        QVERIFY(c.wait(c.submit(Client::fetchBody(101, 0))).ok());
        const imap::Result refused = c.wait(c.submit(Client::fetchBody(102, 0)));
        // The time the server suggested is passed on in milliseconds, and the step worked out next
        // builds on it.
        QCOMPARE(refused.provider.backoffMs, std::optional<qint64>(300));
        const imap::Backoff::Step step = backoff.throttled(refused.provider);
        // The back-off only advises; the lower number in flight takes effect when it is handed to
        // the client here.
        c.setLimits({step.inFlight, 0});
        // Queued during the pause, sent after it.
        const imap::CommandId again = c.submit(Client::fetchBody(102, 0));
        const imap::CommandId next = c.submit(Client::fetchBody(103, 0));
        // True means that the pause ran its full length. The two fetches above are already
        // submitted, so sending them during the pause would earn another refusal.
        QVERIFY(c.pause(step.pauseMs));
        QVERIFY(c.wait(again).ok());
        QVERIFY(c.wait(next).ok());
        // A stop request ends a pause early.
        QVERIFY(!c.pause(60000, [] { return true; }));
        c.logout();
    }

    // MESSAGELIMIT: a search pages down below the lowest UID each answer
    // covered; a fetch over the limit says which it covered; after ENABLE
    // UIDONLY the data comes as UIDFETCH and is still routed by UID.
    void messageLimitAndUidOnly()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("messagelimit")));
        Client c;
        c.setLimits({8, 0});
        c.open(fake.host(), direct());
        c.login(QStringLiteral("u"), QStringLiteral("p"));
        // The limit is the server's own announcement, known once the login is done.
        QCOMPARE(c.messagesPerCommand(), 3);
        c.select(QStringLiteral("big"));
        const std::vector<quint32> all = c.uidSearchAll();
        // The pages come from the top down: 106 to 108, then 103 to 105 from the range 1:105, then
        // 101 and 102 from 1:102. The client still returns one ascending list.
        QCOMPARE(all, (std::vector<quint32>{101, 102, 103, 104, 105, 106, 107, 108}));
        const imap::Result sizes = c.wait(c.submit(Client::fetchSizes(all)));
        QCOMPARE(sizes.provider.signal, imap::ProviderSignal::MessageLimit);
        // Asked for eight sizes, the server answers for the three highest UIDs, 106 to 108.
        // Everything below 106 has to be asked for again.
        QCOMPARE(sizes.provider.lowestUid, std::optional<quint32>(106));
        QCOMPARE(sizes.fetched.size(), size_t(3));
        // Batches no larger than the limit avoid such partial answers from the start.
        QCOMPARE(uidBatchesOf(all, c.messagesPerCommand()), QStringLiteral("101:103|104:106|107:108"));

        // enable() returns what the server really switched on, which can be less than what was
        // asked.
        QCOMPARE(c.enable({"UIDONLY"}), (QList<QByteArray>{"UIDONLY"}));
        // Two messages stay under the limit of three, so both bodies come with one command.
        const imap::Result bodies = c.wait(c.submit(Client::fetchBodies({101, 102}, 0)));
        QVERIFY(bodies.ok());
        QCOMPARE(bodies.fetched.size(), size_t(2));
        QCOMPARE(bodies.fetched[1].uid, 102u);
        QVERIFY(bodies.fetched[1].item.bytes.startsWith("Subject: fake 102"));
        c.logout();
        QCOMPARE(fake.commands().filter(QStringLiteral("UID SEARCH")),
                 (QStringList{"A0003 UID SEARCH ALL", "A0004 UID SEARCH UID 1:105 ALL", "A0005 UID SEARCH UID 1:102 ALL"}));
    }

    // Deletion without UIDPLUS: the messages others flagged \Deleted are
    // found, unflagged and flagged again.
    void deletedFlagsOnDovecot()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        const QString u = QStringLiteral("clientuser");
        QVERIFY(maildir::reset(u));
        // Three messages: without flags, trashed, and both seen and trashed. The last one shows
        // whether its \Seen survives the changes below.
        for (const QString &flags : {QString(), QStringLiteral("T"), QStringLiteral("ST")})
            QVERIFY(!maildir::addMessage(u, QStringLiteral("INBOX"), "Subject: x\r\n\r\nx\r\n", flags).isEmpty());
        Client c;
        c.open(host, direct());
        c.login(u, testenv::env("SORVADEL_TEST_IMAP_PASSWORD"));
        c.select(QStringLiteral("INBOX"));
        const std::vector<quint32> uids = c.uidSearchAll();
        QCOMPARE(uids.size(), size_t(3));
        // Noted before any flag is touched. This list is the only record of which marks to
        // restore, because EXPUNGE without UIDPLUS removes every message flagged \Deleted and so
        // the foreign marks have to come off first.
        const std::vector<quint32> others = c.uidSearchDeleted();
        QCOMPARE(others, (std::vector<quint32>{uids[1], uids[2]}));
        QVERIFY(c.wait(c.submit(Client::removeFlags(others, "\\Deleted"))).ok());
        QVERIFY(c.uidSearchDeleted().empty());
        // Only \Deleted was taken away: the third message keeps its "S".
        QCOMPARE(maildir::flagsOf(u, QStringLiteral("INBOX")), (QStringList{"", "", "S"}));
        QVERIFY(c.wait(c.submit(Client::storeFlags(others, "\\Deleted"))).ok());
        // After the round trip the same messages are marked as before.
        QCOMPARE(c.uidSearchDeleted(), others);
        c.logout();
    }

    // A password with a non-ASCII letter and a blank: as a literal with
    // LOGIN, and with AUTHENTICATE PLAIN as log_in chooses it; ID reaches
    // the server's log. A wrong one is refused without showing it.
    void utf8PasswordOnDovecot()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(user, "SORVADEL_TEST_IMAP_UNICODE_USER");
        const QString password = testenv::env("SORVADEL_TEST_IMAP_UNICODE_PASSWORD");
        // Makes sure the configured password really has the ü and the blank. With a simpler one
        // both logins would pass without using the paths meant here.
        QVERIFY(password.contains(QChar(0xfc)) && password.contains(QLatin1Char(' ')));
        {
            Client c;
            c.open(host, direct());
            c.login(user, password);
            c.logout();
        }
        {
            // log_in() may choose AUTHENTICATE only if the server offers it, hence the check for
            // AUTH=PLAIN first.
            Client c;
            c.open(host, direct());
            QVERIFY(c.hasCapability("AUTH=PLAIN"));
            imap::log_in(c, host, user, imap::Credential::appPassword(password));
            QVERIFY(c.select(QStringLiteral("INBOX")).exists);
            c.logout();
        }
        // The wrong password begins with the right one, so the search for the right one in the
        // error text would find either.
        const QString wrong = password + QStringLiteral("\u00e9");
        Client c;
        c.open(host, direct());
        try {
            imap::log_in(c, host, user, imap::Credential::appPassword(wrong));
            QFAIL("a wrong password was accepted");
        } catch (const ImapError &e) {
            QCOMPARE(e.kind(), K::LoginRefused);
            QVERIFY(!QString::fromUtf8(e.what()).contains(password));
        }
        QFile log(testenv::env("SORVADEL_TEST_IMAP_LOG"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("ID sent: name=Sorvadel, version=" SORVADEL_VERSION));
    }
    void openFailures()
    {
        {
            FakeImap fake;
            // The server says goodbye instead of greeting, which counts as no greeting at all.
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
            // The bound leaves room for a slow machine, yet lies below the 10 seconds direct()
            // sets by default, so it also shows that the 700 ms were used.
            QVERIFY(t.elapsed() < 8000);
            // After a failed open() a command throws at once; it neither waits nor reconnects.
            QVERIFY_EXCEPTION_THROWN(c.login(QStringLiteral("u"), QStringLiteral("p")), ImapError);
        }
        // One client serves all the attempts below, so a failed open() must leave it fit for the
        // next.
        Client c;
        QVERIFY(failsWith([&] { c.open(QString(), direct()); }, K::HostNotFound, "no server host"));
        // The .invalid domain is reserved and never resolves.
        QVERIFY(failsWith([&] { c.open(QStringLiteral("no-such-host.invalid"), direct()); }, K::HostNotFound,
                          "cannot resolve"));
        // A port behind the address is not split off. The whole text is taken as a host name, and
        // that does not resolve.
        QVERIFY(failsWith([&] { c.open(QStringLiteral("127.0.0.2:993"), direct()); }, K::HostNotFound, "cannot resolve"));
        // Nothing listens on port 993 of this address.
        QVERIFY(failsWith([&] { c.open(QStringLiteral("127.0.0.1"), direct()); }, K::ConnectionRefused, "cannot connect"));
        // Proxy failures name the proxy as the peer.
        netstate::Snapshot viaProxy = direct();
        // Nothing is expected to listen on port 1, so the proxy itself refuses. The kind is the
        // same as for a refusing mail server, and only the peer field tells them apart.
        viaProxy.proxy = netstate::Proxy{netstate::ProxyKind::Socks5, QStringLiteral("127.0.0.1"), 1, {}, {}};
        try {
            c.open(QStringLiteral("127.0.0.1"), viaProxy);
            QFAIL("a dead proxy let the connection through");
        } catch (const ImapError &e) {
            QCOMPARE(e.kind(), K::ConnectionRefused);
            QCOMPARE(e.failure().peer, imap::Peer::Proxy);
        }
        // Ports end at 65535. The setting can hold the larger number, so the range is checked
        // before it is used, and the detail names the field at fault.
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
        // The short time-out covers the login and the SELECT too, but only the fetches meet
        // silence in this scenario.
        c.open(fake.host(), direct(700));
        c.login(QStringLiteral("u"), QStringLiteral("p"));
        c.select(QStringLiteral("box"));
        const imap::CommandId a = c.submit(Client::fetchBody(101, 0));
        const imap::CommandId b = c.submit(Client::fetchBody(102, 0));
        QElapsedTimer t;
        t.start();
        const imap::Result ra = c.wait(a);
        // wait() reports the loss as a result instead of throwing, with the cause in failure.
        QCOMPARE(ra.outcome, imap::Outcome::Lost);
        QCOMPARE(ra.failure->kind, K::TimedOut);
        // The first wait already ended both commands, so this one returns the stored outcome
        // without waiting out a second time-out.
        QCOMPARE(c.wait(b).outcome, imap::Outcome::Lost);
        QVERIFY(t.elapsed() < 5000);
        QVERIFY(!c.isOpen());
        // The client remembers why the connection ended: a later call reports the time-out and not
        // merely that nothing is connected.
        QVERIFY(failsWith([&] { c.logout(); }, K::TimedOut, "LOGOUT"));
    }
};

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc output has
// to be included after the class because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestImapClient)
#include "TestImapClient.moc"
