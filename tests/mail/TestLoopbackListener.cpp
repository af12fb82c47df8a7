// The loopback listener against raw TCP clients: what it answers, what it
// waits through, and that it takes one answer and is gone.
#include "mail/oauth/loopbacklistener.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Sends `bytes` (in pieces when asked) and returns everything the listener
// answers until it closes the connection.
QByteArray exchange(quint16 port, const QList<QByteArray> &pieces)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!s.waitForConnected(3000)) return QByteArray("<no connection>");
    for (const QByteArray &p : pieces) {
        s.write(p);
        s.flush();
        QTest::qWait(30);
    }
    QByteArray answer;
    const bool closed = QTest::qWaitFor([&] {
        answer += s.readAll();
        return s.state() == QAbstractSocket::UnconnectedState;
    }, 5000);
    answer += s.readAll();
    return closed ? answer : QByteArray("<still open> ") + answer;
}

bool accepts(const QHostAddress &address, quint16 port)
{
    QTcpSocket s;
    s.connectToHost(address, port);
    const bool ok = s.waitForConnected(2000);
    s.abort();
    return ok;
}

} // namespace

class TestLoopbackListener : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void takesOneAnswerOnLoopbackOnly()
    {
        oauth::LoopbackListener l;
        QSignalSpy spy(&l, &oauth::LoopbackListener::answered);
        QString why;
        QVERIFY2(l.listen(QStringLiteral("/"), QStringLiteral("S1"), &why), qPrintable(why));
        const quint16 port = l.port();
        QVERIFY(port > 0);
        QCOMPARE(l.redirectUri(), QStringLiteral("http://127.0.0.1:%1/").arg(port));
        // 127.0.0.1 only: another loopback address of the same machine finds nothing.
        QVERIFY(!accepts(QHostAddress(QStringLiteral("127.0.0.2")), port));

        // What is not the answer gets an error page, and the wait goes on.
        QVERIFY(exchange(port, {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"}).startsWith("HTTP/1.1 404 "));
        QVERIFY(exchange(port, {"POST /?code=c&state=S1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}).startsWith("HTTP/1.1 405 "));
        QVERIFY(exchange(port, {"GET /" + QByteArray(9000, 'a')}).startsWith("HTTP/1.1 400 "));
        QVERIFY(exchange(port, {"NONSENSE\r\n\r\n"}).startsWith("HTTP/1.1 400 "));
        QVERIFY(exchange(port, {"GET /?code=a&code=b&state=S1 HTTP/1.1\r\n\r\n"}).startsWith("HTTP/1.1 400 "));
        QCOMPARE(spy.count(), 0);
        QVERIFY(l.isListening());

        // The answer, arriving in pieces.
        const QByteArray page = exchange(port, {"GET /?code=c%2B1&st", "ate=S1 HTTP/1.1\r\nHost: 127.0.0.1\r\n", "\r\n"});
        QVERIFY2(page.startsWith("HTTP/1.1 200 OK\r\n"), page.constData());
        QVERIFY(page.contains("return to Sorvadel"));
        QCOMPARE(spy.count(), 1);
        const oauth::RedirectOutcome o = qvariant_cast<oauth::RedirectOutcome>(spy.at(0).at(0));
        QCOMPARE(o.kind, oauth::RedirectOutcome::Code);
        QCOMPARE(o.code, QStringLiteral("c+1"));
        // Once: the port is closed, nothing more is emitted.
        QVERIFY(!l.isListening());
        QVERIFY(!accepts(QHostAddress(QHostAddress::LocalHost), port));
        QCOMPARE(spy.count(), 1);
    }

    void wrongStateEndsTheWait()
    {
        oauth::LoopbackListener l;
        QSignalSpy spy(&l, &oauth::LoopbackListener::answered);
        QVERIFY(l.listen(QStringLiteral("/"), QStringLiteral("S1"), nullptr));
        const QByteArray page = exchange(l.port(), {"GET /?code=c&state=S2 HTTP/1.1\r\n\r\n"});
        QVERIFY(page.startsWith("HTTP/1.1 400 "));
        QVERIFY(page.contains("does not belong"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(qvariant_cast<oauth::RedirectOutcome>(spy.at(0).at(0)).kind, oauth::RedirectOutcome::StateMismatch);
        QVERIFY(!l.isListening());
    }

    void closeDropsWaitingConnectionsSilently()
    {
        oauth::LoopbackListener l;
        QSignalSpy spy(&l, &oauth::LoopbackListener::answered);
        QVERIFY(l.listen(QStringLiteral("/"), QStringLiteral("S1"), nullptr));
        QTcpSocket half;
        half.connectToHost(QHostAddress(QHostAddress::LocalHost), l.port());
        QVERIFY(half.waitForConnected(2000));
        half.write("GET /?code=c&state=S1 HTTP/1.1\r\n"); // not finished yet
        QTest::qWait(50);
        l.close();
        QTRY_COMPARE(half.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(spy.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLoopbackListener)
#include "TestLoopbackListener.moc"
