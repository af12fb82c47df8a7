#include "mail/imap/imapcodec.h"

#include <QtTest>

class TestImapCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encodes_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("atom") << QStringLiteral("INBOX") << QByteArray("INBOX");
        QTest::newRow("address") << QStringLiteral("user@example.com") << QByteArray("user@example.com");
        QTest::newRow("bracket is astring") << QStringLiteral("a]b") << QByteArray("a]b");
        QTest::newRow("utf7 name") << QStringLiteral("&ZeVnLIqe-") << QByteArray("&ZeVnLIqe-");
        QTest::newRow("empty") << QString() << QByteArray("\"\"");
        QTest::newRow("blank") << QStringLiteral("Sent Items") << QByteArray("\"Sent Items\"");
        QTest::newRow("quote") << QStringLiteral("Say \"hi\"") << QByteArray("\"Say \\\"hi\\\"\"");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QByteArray("\"a\\\\b\"");
        QTest::newRow("specials") << QStringLiteral("p(a)s{5}%*") << QByteArray("\"p(a)s{5}%*\"");
        QTest::newRow("tab") << QStringLiteral("a\tb") << QByteArray("\"a\tb\"");
        QTest::newRow("DEL") << QStringLiteral("a\x7f") << QByteArray("\"a\x7f\"");
    }
    void encodes()
    {
        QFETCH(QString, in);
        QTEST(imap::encodeAstring(in, "password"), "out");
    }

    void refuses_data()
    {
        QTest::addColumn<QString>("in");
        QTest::newRow("CRLF injection") << QStringLiteral("secret\r\nA2 DELETE INBOX");
        QTest::newRow("LF") << QStringLiteral("a\nb");
        QTest::newRow("CR") << QStringLiteral("a\rb");
        QTest::newRow("NUL") << QString(QChar(0));
        QTest::newRow("accented") << QStringLiteral("caf\u00e9");
        QTest::newRow("chinese") << QStringLiteral("\u65e5\u672c");
    }
    void refuses()
    {
        QFETCH(QString, in);
        try {
            imap::encodeAstring(in, "password");
            QFAIL("encoded an unsendable string");
        } catch (const imap::EncodeError &e) {
            // The message names the argument, never its value.
            QVERIFY(QByteArray(e.what()).startsWith("password "));
            QVERIFY(!QString::fromUtf8(e.what()).contains(in));
        }
    }

    // Login arguments: quoted where possible, else literals of the UTF-8
    // bytes, non-synchronizing only where the server takes them; the line is
    // cut after each synchronizing announcement.
    void literals_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("plus");
        QTest::addColumn<bool>("minus");
        QTest::addColumn<QList<QByteArray>>("pieces");
        const QString umlaut = QStringLiteral("gr\u00fcn blau");  // 10 UTF-8 bytes
        QTest::newRow("quoted needs none") << "me@example.com" << "pa ss" << false << false
                                           << QList<QByteArray>{"me@example.com \"pa ss\""};
        QTest::newRow("LITERAL+") << "u" << umlaut << true << false
                                  << QList<QByteArray>{"u {10+}\r\ngr\xc3\xbcn blau"};
        QTest::newRow("LITERAL- short") << "u" << umlaut << false << true
                                        << QList<QByteArray>{"u {10+}\r\ngr\xc3\xbcn blau"};
        QTest::newRow("LITERAL- too long") << "u" << QString(5000, QLatin1Char('\n')) << false << true
                                           << QList<QByteArray>{"u {5000}", QByteArray(5000, '\n')};
        QTest::newRow("synchronizing") << "u" << umlaut << false << false
                                       << QList<QByteArray>{"u {10}", "gr\xc3\xbcn blau"};
        QTest::newRow("both synchronizing") << QStringLiteral("\u00e9") << umlaut << false << false
                                            << QList<QByteArray>{"{2}", "\xc3\xa9 {10}", "gr\xc3\xbcn blau"};
        // A line break is literal data, never the end of the command.
        QTest::newRow("CRLF injection") << "u" << "p\r\nA9 DELETE INBOX" << true << false
                                        << QList<QByteArray>{"u {18+}\r\np\r\nA9 DELETE INBOX"};
    }
    void literals()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(bool, plus);
        QFETCH(bool, minus);
        const std::vector<QByteArray> got =
            imap::encodeAstrings({{account, "account name"}, {password, "app password"}}, {plus, minus});
        QTEST(QList<QByteArray>(got.begin(), got.end()), "pieces");
    }

    void literalsRefuseNul()
    {
        try {
            imap::encodeAstrings({{QStringLiteral("u"), "account name"}, {QString::fromUtf8("se\0cret", 7), "app password"}},
                                 {true, false});
            QFAIL("a NUL was encoded");
        } catch (const imap::EncodeError &e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("app password holds NUL and cannot be sent"));
            QCOMPARE(QByteArray(e.argument()), QByteArray("app password"));
        }
    }
};

QTEST_GUILESS_MAIN(TestImapCodec)
#include "TestImapCodec.moc"
