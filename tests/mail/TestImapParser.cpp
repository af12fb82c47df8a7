#include "mail/imap/imapparser.h"

#include <QRandomGenerator>
#include <QtTest>

using imap::Response;
using imap::Status;

Q_DECLARE_METATYPE(imap::Status)
Q_DECLARE_METATYPE(imap::Response::Kind)

namespace {
QByteArray lit(const QByteArray &b)
{
    return "{" + QByteArray::number(b.size()) + "}\r\n" + b;
}
} // namespace

class TestImapParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusResponses_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<Response::Kind>("kind");
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("codeArgs");
        QTest::addColumn<QByteArray>("text");
        const auto T = Response::Kind::Tagged;
        const auto U = Response::Kind::Untagged;
        QTest::newRow("greeting") << QByteArray("* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ AUTH=PLAIN] Dovecot (Debian) ready.")
                                  << U << QByteArray() << Status::Ok << QByteArray("CAPABILITY")
                                  << QByteArray("IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ AUTH=PLAIN")
                                  << QByteArray("Dovecot (Debian) ready.");
        QTest::newRow("login ok") << QByteArray("A0001 OK [CAPABILITY IMAP4rev1 UNSELECT] Logged in")
                                  << T << QByteArray("A0001") << Status::Ok << QByteArray("CAPABILITY")
                                  << QByteArray("IMAP4rev1 UNSELECT") << QByteArray("Logged in");
        QTest::newRow("login no") << QByteArray("A0001 NO [AUTHENTICATIONFAILED] Authentication failed.")
                                  << T << QByteArray("A0001") << Status::No << QByteArray("AUTHENTICATIONFAILED")
                                  << QByteArray() << QByteArray("Authentication failed.");
        QTest::newRow("read-only") << QByteArray("a3 ok [READ-ONLY] Select completed (0.001 + 0.000 secs).")
                                   << T << QByteArray("a3") << Status::Ok << QByteArray("READ-ONLY")
                                   << QByteArray() << QByteArray("Select completed (0.001 + 0.000 secs).");
        QTest::newRow("permanentflags") << QByteArray("* OK [PERMANENTFLAGS (\\Answered \\Deleted \\*)] Flags permitted.")
                                        << U << QByteArray() << Status::Ok << QByteArray("PERMANENTFLAGS")
                                        << QByteArray("(\\Answered \\Deleted \\*)") << QByteArray("Flags permitted.");
        QTest::newRow("bad without text") << QByteArray("X BAD") << T << QByteArray("X") << Status::Bad
                                          << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("bye") << QByteArray("* BYE Logging out") << U << QByteArray() << Status::Bye
                             << QByteArray() << QByteArray() << QByteArray("Logging out");
        QTest::newRow("code with ] in quotes") << QByteArray("* NO [BADCHARSET (\"a]b\")] no")
                                               << U << QByteArray() << Status::No << QByteArray("BADCHARSET")
                                               << QByteArray("(\"a]b\")") << QByteArray("no");
        QTest::newRow("continuation") << QByteArray("+ Ready for literal") << Response::Kind::Continuation
                                      << QByteArray() << Status::None << QByteArray() << QByteArray()
                                      << QByteArray("Ready for literal");
    }
    void statusResponses()
    {
        QFETCH(QByteArray, line);
        const Response r = imap::parseResponse(line);
        QTEST(r.kind, "kind");
        QTEST(r.tag, "tag");
        QTEST(r.status, "status");
        QTEST(r.code, "code");
        QTEST(r.codeArgs, "codeArgs");
        QTEST(r.text, "text");
    }

    void listEntries_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("delimiter");  // empty: NIL
        QTest::addColumn<int>("flagCount");
        QTest::newRow("quoted") << QByteArray("* LIST (\\HasNoChildren) \"/\" \"INBOX\"") << QByteArray("INBOX") << QByteArray("/") << 1;
        QTest::newRow("atom") << QByteArray("* LIST (\\HasNoChildren) \"/\" INBOX") << QByteArray("INBOX") << QByteArray("/") << 1;
        QTest::newRow("blank") << QByteArray("* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"") << QByteArray("Sent Items") << QByteArray("/") << 2;
        QTest::newRow("noselect") << QByteArray("* LIST (\\HasChildren \\Noselect) \"/\" \"Projects\"") << QByteArray("Projects") << QByteArray("/") << 2;
        QTest::newRow("spaced") << QByteArray("* LIST (\\HasNoChildren) \"/\" \" spaced \"") << QByteArray(" spaced ") << QByteArray("/") << 1;
        QTest::newRow("escaped quotes") << QByteArray("* LIST (\\HasNoChildren) \"/\" \"Say \\\"hi\\\" there\"") << QByteArray("Say \"hi\" there") << QByteArray("/") << 1;
        QTest::newRow("escaped backslash") << QByteArray("* LIST () \".\" \"a\\\\b\"") << QByteArray("a\\b") << QByteArray(".") << 0;
        QTest::newRow("nil delimiter") << QByteArray("* LIST (\\HasNoChildren) NIL INBOX") << QByteArray("INBOX") << QByteArray() << 1;
        QTest::newRow("utf7") << QByteArray("* LIST (\\HasNoChildren) \".\" \"&ZeVnLIqe-\"") << QByteArray("&ZeVnLIqe-") << QByteArray(".") << 1;
        QTest::newRow("empty") << QByteArray("* LIST (\\Noselect) \"/\" \"\"") << QByteArray() << QByteArray("/") << 1;
        QTest::newRow("literal name") << QByteArray("* LIST () \"/\" " + lit("odd\r\n\"name")) << QByteArray("odd\r\n\"name") << QByteArray("/") << 0;
        QTest::newRow("bracket atom") << QByteArray("* LIST () \"/\" a]b[c") << QByteArray("a]b[c") << QByteArray("/") << 0;
        QTest::newRow("extended") << QByteArray("* list (\\HasChildren) \"/\" Foo (\"CHILDINFO\" (\"SUBSCRIBED\"))") << QByteArray("Foo") << QByteArray("/") << 1;
    }
    void listEntries()
    {
        QFETCH(QByteArray, line);
        const Response r = imap::parseResponse(line);
        QCOMPARE(r.name, QByteArray("LIST"));
        const imap::ListEntry e = imap::listEntry(r);
        QTEST(e.name, "name");
        QFETCH(QByteArray, delimiter);
        QCOMPARE(e.delimiter.has_value(), !delimiter.isEmpty());
        if (e.delimiter) QCOMPARE(QByteArray(1, *e.delimiter), delimiter);
        QTEST(int(e.flags.size()), "flagCount");
    }

    void fetchAndSearch()
    {
        const QByteArray msg = "Subject: x\r\n\r\nbody with ) and \" and {3}\r\n";
        Response r = imap::parseResponse("* 12 FETCH (FLAGS (\\Seen) RFC822 " + lit(msg) + ")");
        QCOMPARE(r.name, QByteArray("FETCH"));
        QCOMPARE(*r.number, 12u);
        const imap::Value *v = imap::fetchItem(r, "rfc822");
        QVERIFY(v && v->isString() && v->literal);
        QCOMPARE(v->bytes, msg);
        QVERIFY(imap::fetchItem(r, "FLAGS")->isList());

        r = imap::parseResponse("* 3 FETCH (BODY[HEADER.FIELDS (FROM TO)] {0}\r\n UID 7)");
        QVERIFY(imap::fetchItem(r, "BODY[HEADER.FIELDS (FROM TO)]"));
        QCOMPARE(*imap::fetchItem(r, "UID")->number(), 7u);

        r = imap::parseResponse("* 4 FETCH (FLAGS (\\Deleted))");
        QVERIFY(!imap::fetchItem(r, "RFC822"));

        r = imap::parseResponse("* SEARCH 2 84 882");
        QCOMPARE(int(r.data.size()), 3);
        QCOMPARE(*r.data[2].number(), 882u);
        r = imap::parseResponse("* SEARCH ");  // empty result with a stray blank
        QVERIFY(r.data.empty());

        r = imap::parseResponse("* 23 EXISTS");
        QCOMPARE(r.name, QByteArray("EXISTS"));
        QCOMPARE(*r.number, 23u);

        r = imap::parseResponse("* CAPABILITY IMAP4rev1 unselect AUTH=PLAIN");
        QCOMPARE(imap::capabilities(r), (QList<QByteArray>{"IMAP4REV1", "UNSELECT", "AUTH=PLAIN"}));

        // Unknown untagged data is kept raw, not parsed.
        r = imap::parseResponse("* XWEIRD [ { \" stuff");
        QCOMPARE(r.text, QByteArray("[ { \" stuff"));
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("offset");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("no tag status") << QByteArray("A1 DONE fine") << 3;
        QTest::newRow("tag only") << QByteArray("A1") << 2;
        QTest::newRow("star only") << QByteArray("*") << 1;
        QTest::newRow("unterminated quote") << QByteArray("* LIST () \"/\" \"abc") << 18;
        QTest::newRow("bad escape") << QByteArray("* LIST () \"/\" \"a\\nb\"") << 16;
        QTest::newRow("unterminated list") << QByteArray("* LIST (\\A \"/\" x") << 16;
        QTest::newRow("literal too long") << QByteArray("* LIST () \"/\" {10}\r\nabc") << 15;
        QTest::newRow("literal without CRLF") << QByteArray("* LIST () \"/\" {3}abc") << 17;
        QTest::newRow("huge number") << QByteArray("* 99999999999 EXISTS") << 2;
        QTest::newRow("fetch trailing") << QByteArray("* 1 FETCH (UID 1) junk") << 18;
        QTest::newRow("fetch not list") << QByteArray("* 1 FETCH UID 1") << 10;
        QTest::newRow("unclosed code") << QByteArray("A1 OK [READ-ONLY done") << 21;
        QTest::newRow("LF in text") << QByteArray("A1 OK fine\nA2 OK") << 10;
        QTest::newRow("lists nested too deeply") << QByteArray("* LIST " + QByteArray(imap::kMaxListNesting + 1, '(')) << 7 + imap::kMaxListNesting;
        QTest::newRow("NUL in quoted") << QByteArray("* LIST () \"/\" \"a\0b\"", 19) << 16;
    }
    void malformed()
    {
        QFETCH(QByteArray, line);
        try {
            imap::parseResponse(line);
            QFAIL("parsed a malformed response");
        } catch (const imap::ParseError &e) {
            QTEST(e.offset(), "offset");
        }
    }

    void nestingUpToTheLimitParses()
    {
        const int n = imap::kMaxListNesting;
        const Response r = imap::parseResponse("* LIST " + QByteArray(n, '(') + QByteArray(n, ')') + " \"/\" x");
        const imap::Value *v = &r.data.at(0);
        for (int depth = 1; depth < n; ++depth) v = &v->items.at(0);
        QVERIFY(v->isList() && v->items.empty());
    }

    void listEntryRejectsWrongShapes()
    {
        for (const char *line : {"* LIST (\\A) \"/\"", "* LIST \\A \"/\" x", "* LIST () \"//\" x",
                                 "* LIST () \"/\" NIL", "* LIST () \"/\" (x)"}) {
            const Response r = imap::parseResponse(line);
            QVERIFY_EXCEPTION_THROWN(imap::listEntry(r), imap::ParseError);
        }
    }

    // Truncations and random corruptions of real responses either parse or
    // throw ParseError; they never crash or read out of bounds.
    void corpusNeverCrashes()
    {
        const QList<QByteArray> seeds = {
            "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready",
            "* LIST (\\HasNoChildren) \"/\" \"Say \\\"hi\\\" there\"",
            "* LIST () \"/\" " + lit("abc"),
            "* 1 FETCH (FLAGS (\\Seen) RFC822 " + lit("Subject: a\r\n\r\nb") + " UID 5)",
            "* 7 FETCH (BODY[HEADER.FIELDS (FROM)]<0> {4}\r\nab\r\n)",
            "A0002 NO [READ-ONLY] x", "* SEARCH 1 2 3", "+ go on",
        };
        QRandomGenerator rng(20240607);
        int parsed = 0;
        for (const QByteArray &seed : seeds) {
            for (int cut = 0; cut <= seed.size(); ++cut) {
                try { imap::parseResponse(seed.left(cut)); ++parsed; } catch (const imap::ParseError &) {}
            }
            for (int round = 0; round < 3000; ++round) {
                QByteArray b = seed;
                const int edits = 1 + int(rng.bounded(4));
                for (int k = 0; k < edits; ++k) {
                    const int at = int(rng.bounded(b.size() + 1));
                    static const char pool[] = "(){}[]\"\\ \r\n*+0123456789NIL\x00\xff";
                    const char c = pool[rng.bounded(int(sizeof pool - 1))];
                    switch (rng.bounded(3)) {
                    case 0: b.insert(at, c); break;
                    case 1: if (at < b.size()) b[at] = c; break;
                    default: b.remove(at, 1 + int(rng.bounded(3))); break;
                    }
                }
                try { imap::parseResponse(b); ++parsed; } catch (const imap::ParseError &) {}
            }
        }
        for (int round = 0; round < 3000; ++round) {
            QByteArray b;
            const int n = int(rng.bounded(60));
            for (int k = 0; k < n; ++k) b.append(char(rng.bounded(256)));
            try { imap::parseResponse(b); ++parsed; } catch (const imap::ParseError &) {}
        }
        QVERIFY(parsed > 0);
    }
};

QTEST_GUILESS_MAIN(TestImapParser)
#include "TestImapParser.moc"
