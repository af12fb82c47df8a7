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
};

QTEST_GUILESS_MAIN(TestImapCodec)
#include "TestImapCodec.moc"
