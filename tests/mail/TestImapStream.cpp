// Cutting a server's byte stream into responses, however the socket splits it.
#include "mail/imap/deflate.h"
#include "mail/imap/imapstream.h"

#include <QtTest>

namespace {

// Stands in for the socket: hands over `chunk` bytes at a time and drains next() after each feed,
// since one piece can complete several responses. With no `limit` pointer a StreamError goes on to
// the caller and fails the test; with one it sets the flag, and the responses cut before it are
// still returned.
QList<QByteArray> cut(const QByteArray &stream, int chunk, bool *limit = nullptr)
{
    imap::ResponseAssembler a;
    QList<QByteArray> out;
    if (limit) *limit = false;
    try {
        for (int pos = 0; pos < stream.size(); pos += chunk) {
            a.feed(stream.mid(pos, chunk));
            while (std::optional<QByteArray> r = a.next()) out << *r;
        }
    } catch (const imap::StreamError &) {
        if (!limit) throw;
        *limit = true;
    }
    return out;
}

} // namespace

class TestImapStream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void responses_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::newRow("lines") << QByteArray("* OK hi\r\na1 OK done\r\n")
                               << QList<QByteArray>{"* OK hi", "a1 OK done"};
        QTest::newRow("bare LF") << QByteArray("* 3 EXISTS\n") << QList<QByteArray>{"* 3 EXISTS"};
        // {6} covers a, CR, LF, b, CR, LF, so neither CRLF inside it ends the response; the one
        // after the closing bracket does, and the literal stays in the result.
        QTest::newRow("literal with CRLF inside")
            << QByteArray("* 1 FETCH (RFC822 {6}\r\na\r\nb\r\n)\r\na2 OK\r\n")
            << QList<QByteArray>{"* 1 FETCH (RFC822 {6}\r\na\r\nb\r\n)", "a2 OK"};
        QTest::newRow("two literals") << QByteArray("* LIST () \"/\" {1}\r\nx {2}\r\nyz\r\n")
                                      << QList<QByteArray>{"* LIST () \"/\" {1}\r\nx {2}\r\nyz"};
        QTest::newRow("empty literal") << QByteArray("* X {0}\r\n rest\r\n") << QList<QByteArray>{"* X {0}\r\n rest"};
        QTest::newRow("unfinished") << QByteArray("* OK hi\r\n* 1 FETCH (RFC822 {10}\r\nabc")
                                    << QList<QByteArray>{"* OK hi"};
    }

    void responses()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QList<QByteArray>, expected);
        // One-byte pieces part CR from LF and split {6} itself; 1 << 20 exceeds each stream, so it
        // arrives whole.
        for (int chunk : {1, 2, 3, 7, 1 << 20}) QCOMPARE(cut(stream, chunk), expected);
    }

    void limitsEndTheStream()
    {
        bool limit = false;
        // 2^28 + 1 bytes announced and none sent: the size alone has to raise the error.
        cut("* 1 FETCH (RFC822 {268435457}\r\n", 5, &limit);
        QVERIFY(limit);
        cut(QByteArray("* ") + QByteArray(imap::kMaxLineBytes, 'x') + "\r\n", 4096, &limit);
        QVERIFY(limit);
        // 2 + (kMaxLineBytes - 3) + 1 for the CR makes exactly kMaxLineBytes, which still passes.
        cut(QByteArray("* ") + QByteArray(imap::kMaxLineBytes - 3, 'x') + "\r\n", 4096, &limit); // the CR counts
        QVERIFY(!limit);
    }

    // COMPRESS=DEFLATE: one link's output is the other's input, cut
    // anywhere; a large inflation comes in bounded pieces; bytes that are
    // no deflate stream end it with StreamError.
    void deflateLink()
    {
        imap::DeflateLink client, server;
        QByteArray sent;
        QByteArray wire;
        for (int i = 0; i < 3; ++i) {
            const QByteArray cmd = "A000" + QByteArray::number(i) + " NOOP " + QByteArray(i * 400000, 'x') + "\r\n";
            sent += cmd;
            wire += client.compress(cmd);
        }
        QByteArray got;
        int largest = 0;
        // Seven-byte pieces ignore the command boundaries, so the server has to keep its inflate
        // state between calls.
        for (int at = 0; at < wire.size(); at += 7) {
            server.decompress(wire.mid(at, 7), [&](const QByteArray &piece) {
                got += piece;
                largest = qMax(largest, piece.size());
            });
        }
        QCOMPARE(got, sent);
        QVERIFY(largest <= imap::DeflateLink::kPieceBytes);
        // A new link, because the server's already has a stream under way; 0xff opens with block
        // type 3, which deflate reserves.
        imap::DeflateLink fresh;
        QVERIFY_EXCEPTION_THROWN(fresh.decompress(QByteArray("\xff\xff\xff\xff garbage"), [](const QByteArray &) {}),
                                 imap::StreamError);
    }
};

QTEST_GUILESS_MAIN(TestImapStream)
#include "TestImapStream.moc"
