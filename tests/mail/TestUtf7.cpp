#include "mail/imap/utf7.h"

#include <QtTest>

class TestUtf7 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("ascii") << QStringLiteral("INBOX.Archive") << QByteArray("INBOX.Archive");
        QTest::newRow("ampersand") << QStringLiteral("Tom & Jerry") << QByteArray("Tom &- Jerry");
        // RFC 3501's own example.
        QTest::newRow("rfc") << QStringLiteral("~peter/mail/\u53f0\u5317/\u65e5\u672c\u8a9e")
                             << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-");
        QTest::newRow("chinese") << QStringLiteral("\u65e5\u672c\u8a9e") << QByteArray("&ZeVnLIqe-");
        QTest::newRow("accented") << QStringLiteral("Entw\u00fcrfe") << QByteArray("Entw&APw-rfe");
        QTest::newRow("two runs") << QStringLiteral("\u00e9t\u00e9") << QByteArray("&AOk-t&AOk-");
        QTest::newRow("beyond BMP") << QStringLiteral("\U0001F600") << QByteArray("&2D3eAA-");
        QTest::newRow("slash alphabet") << QString(QChar(0xffff)) << QByteArray("&,,8-");
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, encoded);
        QCOMPARE(imap::encodeMailboxName(text), encoded);
        const auto back = imap::decodeMailboxName(encoded);
        QVERIFY(back);
        QCOMPARE(*back, text);
    }

    void invalid_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("unterminated") << QByteArray("&ZeVnLIqe");
        QTest::newRow("lone ampersand") << QByteArray("Tom & Jerry");
        QTest::newRow("bad base64") << QByteArray("&Ze/nLIqe-");
        QTest::newRow("leftover bits") << QByteArray("&AOl-");
        QTest::newRow("extra char") << QByteArray("&AOkA-");
        QTest::newRow("half unit") << QByteArray("&AO-");
        QTest::newRow("encoded ascii") << QByteArray("&AGE-");
        QTest::newRow("lone high surrogate") << QByteArray("&2D0-");
        QTest::newRow("lone low surrogate") << QByteArray("&3gA-");
        QTest::newRow("raw utf8") << QByteArray("caf\xc3\xa9");
        QTest::newRow("control") << QByteArray("a\tb");
    }
    void invalid()
    {
        QFETCH(QByteArray, encoded);
        QVERIFY(!imap::decodeMailboxName(encoded));
    }
};

QTEST_GUILESS_MAIN(TestUtf7)
#include "TestUtf7.moc"
