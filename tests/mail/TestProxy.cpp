// Proxy tunnels: the wire formats as tables, the socket layer against a
// scripted fake proxy (short reads, closes, stalls, extra bytes), the
// configuration entry point, and TLS through real Dante, microsocks and
// tinyproxy with their logs as proof that the connection went through them.
#include "common/testenv.h"
#include "mail/imap/imapclient.h"
#include "mail/imap/proxyhandshake.h"
#include "mail/imap/serverchoice.h"
#include "utils/netstate.h"

#include <QFile>
#include <QSemaphore>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <unistd.h>

using netstate::ProxyKind;
Q_DECLARE_METATYPE(ProxyKind)

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Runs `f` and returns the message of the std::exception it throws, or an
// empty string when it returns normally.
template <class F>
QString errorOf(F f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

#define CHECK_ERROR(message, wanted)                                                               \
    do {                                                                                           \
        if (QString(wanted).isEmpty())                                                             \
            QVERIFY2((message).isEmpty(), qPrintable(message));                                    \
        else                                                                                       \
            QVERIFY2((message).contains(wanted), qPrintable(QStringLiteral("\"%1\" lacks \"%2\"")  \
                                                               .arg(message, wanted)));            \
    } while (0)

// What diag::out prints while it runs goes to a file instead of the terminal.
class StdoutCapture {
public:
    StdoutCapture()
    {
        file_.open();
        std::fflush(stdout);
        saved_ = ::dup(1);
        ::dup2(file_.handle(), 1);
    }
    ~StdoutCapture() { finish(); }
    QString finish()
    {
        if (saved_ >= 0) {
            std::fflush(stdout);
            ::dup2(saved_, 1);
            ::close(saved_);
            saved_ = -1;
            file_.seek(0);
            text_ = QString::fromUtf8(file_.readAll());
        }
        return text_;
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
    QString text_;
};

// ---- a scripted fake proxy: accepts one connection and plays its script

struct Step {
    enum Op { Expect, Send, Pause, Close } op;
    QByteArray data;
    int n = 0;
};
using Script = QVector<Step>;

Step expect(int n) { return {Step::Expect, {}, n}; }
Step sendBytes(const QByteArray &b) { return {Step::Send, b, 0}; }
Step pause(int ms) { return {Step::Pause, {}, ms}; }
Step closeConn() { return {Step::Close, {}, 0}; }
// Sends `b` one byte at a time with a pause between, so the client sees
// the reply in many short reads.
Script trickle(const QByteArray &b)
{
    Script s;
    for (char c : b) s << sendBytes(QByteArray(1, c)) << pause(15);
    return s;
}

class FakeProxy {
public:
    explicit FakeProxy(const Script &script) : script_(script)
    {
        thread_.reset(QThread::create([this] { run(); }));
        thread_->start();
        ready_.acquire();
    }
    ~FakeProxy() { thread_->wait(); }
    quint16 port() const { return port_; }
    // What the client sent; waits until the fake has finished.
    QByteArray received()
    {
        thread_->wait();
        return received_;
    }

private:
    void run()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port_ = server.serverPort();
        ready_.release();
        if (!server.waitForNewConnection(5000)) return;
        std::unique_ptr<QTcpSocket> c(server.nextPendingConnection());
        for (const Step &s : script_) {
            switch (s.op) {
            case Step::Expect: {
                const int until = received_.size() + s.n;
                while (received_.size() < until) {
                    if (c->bytesAvailable() == 0 && !c->waitForReadyRead(5000)) return;
                    received_ += c->read(until - received_.size());
                }
                break;
            }
            case Step::Send:
                c->write(s.data);
                while (c->bytesToWrite() > 0 && c->waitForBytesWritten(5000)) {
                }
                break;
            case Step::Pause: QThread::msleep(s.n); break;
            case Step::Close:
                c->disconnectFromHost();
                if (c->state() != QAbstractSocket::UnconnectedState) c->waitForDisconnected(1000);
                return;
            }
        }
        // Keep the tunnel open until the client goes away; note anything more.
        while (c->state() == QAbstractSocket::ConnectedState && c->waitForReadyRead(5000))
            received_ += c->readAll();
    }

    Script script_;
    std::unique_ptr<QThread> thread_;
    QSemaphore ready_;
    quint16 port_ = 0;
    QByteArray received_;
};

// ---- a TLS server on port 993 that sends one greeting line per connection

class DescriptorServer : public QTcpServer {
public:
    QList<qintptr> pending;

protected:
    void incomingConnection(qintptr d) override { pending << d; }
};

class TlsGreeter {
public:
    static constexpr const char *kGreeting = "* OK sorvadel proxy test ready";

    TlsGreeter(const QString &certFile, const QString &keyFile)
    {
        QFile cf(certFile), kf(keyFile);
        if (cf.open(QIODevice::ReadOnly)) cert_ = QSslCertificate(&cf, QSsl::Pem);
        if (kf.open(QIODevice::ReadOnly)) key_ = QSslKey(&kf, QSsl::Rsa, QSsl::Pem);
        thread_.reset(QThread::create([this] { run(); }));
        thread_->start();
        ready_.acquire();
    }
    ~TlsGreeter()
    {
        stop_ = true;
        thread_->wait();
    }
    // The loopback address it listens on (port 993), or null when no
    // address between 127.0.0.4 and 127.0.0.9 was free.
    QHostAddress address() const { return address_; }
    QString listenError() const { return listenError_; }
    int encryptedConnections() const { return encrypted_; }

private:
    void run()
    {
        DescriptorServer server;
        // Other test servers take low addresses; the certificate names all
        // of 127.0.0.1 ... 127.0.0.9.
        for (int last = 9; last >= 4 && address_.isNull(); --last) {
            const QHostAddress a(QStringLiteral("127.0.0.%1").arg(last));
            if (server.listen(a, 993))
                address_ = a;
            else
                listenError_ = server.errorString();
        }
        ready_.release();
        if (address_.isNull()) return;
        while (!stop_) {
            server.waitForNewConnection(50);
            while (!server.pending.isEmpty()) serve(server.pending.takeFirst());
        }
    }

    void serve(qintptr descriptor)
    {
        QSslSocket s;
        if (!s.setSocketDescriptor(descriptor)) return;
        s.setLocalCertificate(cert_);
        s.setPrivateKey(key_);
        s.startServerEncryption();
        if (!s.waitForEncrypted(5000)) return;
        ++encrypted_;
        s.write(QByteArray(kGreeting) + "\r\n");
        while (s.bytesToWrite() > 0 && s.waitForBytesWritten(5000)) {
        }
        s.waitForDisconnected(5000);
    }

    QSslCertificate cert_;
    QSslKey key_;
    std::unique_ptr<QThread> thread_;
    QSemaphore ready_;
    std::atomic<bool> stop_{false};
    std::atomic<int> encrypted_{0};
    QHostAddress address_;
    QString listenError_;
};

// What a client got through a proxy, run in a worker thread without an
// event loop as the mail workers do it.
struct Outcome {
    QString greeting;
    QString error;
    QList<QSslError::SslError> sslErrors;
};

Outcome tlsThroughProxy(ProxyKind kind, quint16 proxyPort, const QHostAddress &dest,
                        const QString &peerName)
{
    Outcome out;
    std::unique_ptr<QThread> t(QThread::create([&] {
        try {
            QSslSocket s;
            s.connectToHost(QHostAddress::LocalHost, proxyPort);
            if (!s.waitForConnected(5000)) throw std::runtime_error("proxy: " + s.errorString().toStdString());
            proxy_handshake(s, kind, dest, 993, 5000);
            s.setPeerVerifyName(peerName);
            s.startClientEncryption();
            if (!s.waitForEncrypted(5000)) {
                for (const QSslError &e : s.sslHandshakeErrors()) out.sslErrors << e.error();
                throw std::runtime_error("TLS: " + s.errorString().toStdString());
            }
            while (!s.canReadLine())
                if (!s.waitForReadyRead(5000)) throw std::runtime_error("no greeting");
            out.greeting = QString::fromLatin1(s.readLine()).trimmed();
            s.disconnectFromHost();
        } catch (const std::exception &e) {
            out.error = QString::fromUtf8(e.what());
        }
    }));
    t->start();
    t->wait();
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits until the log grew past `from` by a text holding `needle`.
bool logShows(const QString &path, int from, const QByteArray &needle)
{
    for (int i = 0; i < 40; ++i) {
        if (readFile(path).mid(from).contains(needle)) return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Script)

class TestProxy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<ProxyKind>(); }

    // ---- requests
    void requests_data()
    {
        QTest::addColumn<ProxyKind>("kind");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("wanted");
        QTest::addColumn<QString>("error");
        const auto H = ProxyKind::Http;
        const auto S4 = ProxyKind::Socks4;
        const auto S5 = ProxyKind::Socks5;
        QTest::newRow("http v4") << H << "127.0.0.2" << 993
                                 << QByteArray("CONNECT 127.0.0.2:993 HTTP/1.1\r\nHost: 127.0.0.2:993\r\n\r\n") << "";
        QTest::newRow("http v6 in brackets")
            << H << "2001:db8::5" << 993
            << QByteArray("CONNECT [2001:db8::5]:993 HTTP/1.1\r\nHost: [2001:db8::5]:993\r\n\r\n") << "";
        QTest::newRow("http v4-mapped as v4")
            << H << "::ffff:10.1.2.3" << 993
            << QByteArray("CONNECT 10.1.2.3:993 HTTP/1.1\r\nHost: 10.1.2.3:993\r\n\r\n") << "";
        QTest::newRow("socks4") << S4 << "127.0.0.2" << 993 << hex("040103e17f00000200") << "";
        QTest::newRow("socks4 port order") << S4 << "192.168.1.200" << 1080 << hex("04010438c0a801c800") << "";
        QTest::newRow("socks4 v4-mapped") << S4 << "::ffff:127.0.0.3" << 993 << hex("040103e17f00000300") << "";
        QTest::newRow("socks4 refuses v6") << S4 << "::1" << 993 << QByteArray() << "SOCKS4 proxy: cannot carry the IPv6 address ::1";
        QTest::newRow("socks5 v4") << S5 << "127.0.0.2" << 993 << hex("050100017f00000203e1") << "";
        QTest::newRow("socks5 v6")
            << S5 << "2001:db8::1" << 993 << hex("0501000420010db800000000000000000000000103e1") << "";
        QTest::newRow("http no address") << H << "" << 993 << QByteArray() << "HTTP proxy: no destination address";
        QTest::newRow("socks5 no address") << S5 << "" << 993 << QByteArray() << "SOCKS5 proxy: no destination address";
    }
    void requests()
    {
        QFETCH(ProxyKind, kind);
        QFETCH(QString, dest);
        QFETCH(int, port);
        QFETCH(QByteArray, wanted);
        QFETCH(QString, error);
        const QHostAddress a(dest);
        QByteArray got;
        const QString message = errorOf([&] {
            switch (kind) {
            case ProxyKind::Http: got = proxywire::httpConnectRequest(a, quint16(port)); break;
            case ProxyKind::Socks4: got = proxywire::socks4ConnectRequest(a, quint16(port)); break;
            case ProxyKind::Socks5: got = proxywire::socks5ConnectRequest(a, quint16(port)); break;
            }
        });
        CHECK_ERROR(message, error);
        QCOMPARE(got.toHex(), wanted.toHex());
    }

    // ---- a user name and password: what goes out and what the answers mean
    void authenticationWire()
    {
        const QHostAddress dest(QStringLiteral("127.0.0.2"));
        // HTTP Basic over UTF-8: "user:päss wörd".
        QCOMPARE(proxywire::httpConnectRequest(dest, 993, QStringLiteral("user"), QStringLiteral("p\u00e4ss w\u00f6rd")),
                 QByteArray("CONNECT 127.0.0.2:993 HTTP/1.1\r\nHost: 127.0.0.2:993\r\n"
                            "Proxy-Authorization: Basic dXNlcjpww6RzcyB3w7ZyZA==\r\n\r\n"));
        CHECK_ERROR(errorOf([&] { proxywire::httpConnectRequest(dest, 993, QStringLiteral("a:b"), QStringLiteral("c")); }),
                    "cannot hold a colon");
        CHECK_ERROR(errorOf([] { proxywire::checkHttpConnectReply("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"); }),
                    "wants a user name and password");
        QCOMPARE(proxywire::socks4ConnectRequest(dest, 993, QStringLiteral("ann")).toHex(), QByteArray("040103e17f000002616e6e00"));
        // SOCKS5: both methods offered, the choice, the RFC 1929 exchange.
        QCOMPARE(proxywire::socks5Greeting(true).toHex(), QByteArray("05020002"));
        QCOMPARE(int(proxywire::checkSocks5MethodReply(hex("0502"), true)), 2);
        QCOMPARE(int(proxywire::checkSocks5MethodReply(hex("0500"), true)), 0);
        CHECK_ERROR(errorOf([] { proxywire::checkSocks5MethodReply(hex("05ff"), true); }), "accepts none of the methods offered");
        QCOMPARE(proxywire::socks5PasswordRequest(QStringLiteral("u"), QStringLiteral("p\u00e4")).toHex(),
                 QByteArray("0101750370c3a4"));
        CHECK_ERROR(errorOf([] { proxywire::socks5PasswordRequest(QString(256, QLatin1Char('u')), QString()); }),
                    "1 to 255 bytes");
        proxywire::checkSocks5PasswordReply(hex("0100"));
        CHECK_ERROR(errorOf([] { proxywire::checkSocks5PasswordReply(hex("0101")); }),
                    "refused the user name and password (status 0x01)");
        CHECK_ERROR(errorOf([] { proxywire::checkSocks5PasswordReply(hex("0500")); }), "not RFC 1929");
    }

    // ---- fixed-size replies: SOCKS4 and the SOCKS5 method choice
    void fixedReplies_data()
    {
        QTest::addColumn<ProxyKind>("kind");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        const auto S4 = ProxyKind::Socks4;
        const auto S5 = ProxyKind::Socks5;
        QTest::newRow("socks4 granted (Dante)") << S4 << hex("005ae8597f000001") << "";
        QTest::newRow("socks4 rejected") << S4 << hex("005b000000000000") << "request rejected or failed (reply code 0x5B)";
        QTest::newRow("socks4 identd") << S4 << hex("005c000000000000") << "identd";
        QTest::newRow("socks4 user id") << S4 << hex("005d000000000000") << "different user id";
        QTest::newRow("socks4 unknown code") << S4 << hex("0099000000000000") << "unknown reply code 0x99";
        QTest::newRow("socks4 version 4 in reply") << S4 << hex("045a000000000000") << "not SOCKS4 (version byte 0x04)";
        QTest::newRow("socks4 short") << S4 << hex("005a0000000000") << "7 bytes instead of 8";
        QTest::newRow("socks5 no auth") << S5 << hex("0500") << "";
        QTest::newRow("socks5 no method") << S5 << hex("05ff") << "accepts no connection without authentication";
        QTest::newRow("socks5 wants password") << S5 << hex("0502") << "authentication method 0x02";
        QTest::newRow("socks5 version") << S5 << hex("0400") << "not SOCKS5 (version byte 0x04)";
        QTest::newRow("socks5 short") << S5 << hex("05") << "1 bytes instead of 2";
    }
    void fixedReplies()
    {
        QFETCH(ProxyKind, kind);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        const QString message = errorOf([&] {
            if (kind == ProxyKind::Socks4)
                proxywire::checkSocks4Reply(reply);
            else
                proxywire::checkSocks5MethodReply(reply);
        });
        CHECK_ERROR(message, error);
        if (!error.isEmpty()) QVERIFY(message.startsWith(kind == ProxyKind::Socks4 ? "SOCKS4 proxy: " : "SOCKS5 proxy: "));
    }

    // ---- SOCKS5 CONNECT reply: length as the bytes arrive, codes, bound address
    void socks5ReplyLength_data()
    {
        QTest::addColumn<QByteArray>("soFar");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing yet") << QByteArray() << 4 << "";
        QTest::newRow("three bytes") << hex("050000") << 4 << "";
        QTest::newRow("ipv4") << hex("05000001") << 10 << "";
        QTest::newRow("ipv6") << hex("05000004") << 22 << "";
        QTest::newRow("name, length unknown") << hex("05000003") << 5 << "";
        QTest::newRow("name of 11") << hex("050000030b") << 18 << "";
        QTest::newRow("empty name") << hex("0500000300") << 7 << "";
        QTest::newRow("name of 255") << hex("05000003ff") << 262 << "";
        QTest::newRow("unknown type") << hex("05000007") << 0 << "unknown address type 0x07";
        QTest::newRow("wrong version") << hex("04000001") << 0 << "not SOCKS5 (version byte 0x04)";
        QTest::newRow("rep 1") << hex("05010001") << 0 << "general proxy server failure (reply code 1)";
        QTest::newRow("rep 2") << hex("05020001") << 0 << "not allowed by the proxy's rules (reply code 2)";
        QTest::newRow("rep 3") << hex("05030001") << 0 << "network unreachable (reply code 3)";
        QTest::newRow("rep 4") << hex("05040001") << 0 << "host unreachable (reply code 4)";
        QTest::newRow("rep 5") << hex("05050001") << 0 << "connection refused by the destination (reply code 5)";
        QTest::newRow("rep 6") << hex("05060001") << 0 << "TTL expired (reply code 6)";
        QTest::newRow("rep 7") << hex("05070001") << 0 << "command not supported (reply code 7)";
        // Dante's answer to an IPv6 destination when its external side is IPv4.
        QTest::newRow("rep 8 (Dante, v6)") << hex("0508000400000000000000000000000000000001") << 0
                                           << "address type not supported (reply code 8)";
        QTest::newRow("rep 9") << hex("05090001") << 0 << "unassigned reply code (reply code 9)";
    }
    void socks5ReplyLength()
    {
        QFETCH(QByteArray, soFar);
        QFETCH(int, length);
        QFETCH(QString, error);
        int got = 0;
        const QString message = errorOf([&] { got = proxywire::socks5ConnectReplyLength(soFar); });
        CHECK_ERROR(message, error);
        if (error.isEmpty()) QCOMPARE(got, length);
    }

    void socks5BoundAddress_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("error");
        QTest::newRow("ipv4 (Dante)") << hex("050000017f000001d48b") << "127.0.0.1" << 54411 << "";
        QTest::newRow("zeros (microsocks)") << hex("05000001000000000000") << "0.0.0.0" << 0 << "";
        QTest::newRow("ipv6") << hex("0500000420010db8000000000000000000000001d48b") << "2001:db8::1" << 54411 << "";
        QTest::newRow("name") << (hex("050000030d") + "proxy.example" + hex("0438")) << "proxy.example" << 1080 << "";
        QTest::newRow("empty name") << hex("05000003000102") << "" << 258 << "";
        QTest::newRow("one byte too many") << hex("050000017f000001d48b00") << "" << 0 << "11 bytes instead of 10";
        QTest::newRow("cut short") << hex("050000017f0000") << "" << 0 << "7 bytes instead of 10";
        QTest::newRow("only the head") << hex("05000003") << "" << 0 << "4 bytes instead of 5";
    }
    void socks5BoundAddress()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, error);
        proxywire::BoundAddress b;
        const QString message = errorOf([&] { b = proxywire::parseSocks5ConnectReply(reply); });
        CHECK_ERROR(message, error);
        if (error.isEmpty()) {
            QCOMPARE(b.host, host);
            QCOMPARE(int(b.port), port);
        }
    }

    // ---- HTTP CONNECT reply
    void httpReplyHead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("length");
        const QByteArray tiny = "HTTP/1.0 200 Connection established\r\nProxy-agent: tinyproxy/1.11.1\r\n\r\n";
        QTest::newRow("tinyproxy, TLS after") << (tiny + "\x16\x03\x01") << tiny.size();
        QTest::newRow("bare LF") << QByteArray("HTTP/1.1 200 OK\n\nX") << 17;
        QTest::newRow("mixed line ends") << QByteArray("HTTP/1.1 200 OK\r\nA: b\n\r\nX") << 24;
        QTest::newRow("status line only") << QByteArray("HTTP/1.1 200 OK\r\n") << -1;
        QTest::newRow("blank line half there") << QByteArray("HTTP/1.1 200 OK\r\n\r") << -1;
        QTest::newRow("header without blank line") << QByteArray("HTTP/1.1 200 OK\r\nA: b\r\n") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }
    void httpReplyHead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, length);
        QCOMPARE(proxywire::httpReplyHeadLength(bytes), length);
    }

    void httpStatus_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("error");
        QTest::newRow("tinyproxy 200") << QByteArray("HTTP/1.0 200 Connection established\r\nProxy-agent: tinyproxy/1.11.1\r\n\r\n") << "";
        QTest::newRow("200 without reason") << QByteArray("HTTP/1.1 200\r\n\r\n") << "";
        QTest::newRow("204, bare LF") << QByteArray("HTTP/1.1 204 No Content\n\n") << "";
        QTest::newRow("tinyproxy 403") << QByteArray("HTTP/1.1 403 Access violation\r\nServer: tinyproxy/1.11.1\r\n\r\n")
                                       << "HTTP proxy: refused the tunnel: \"403 Access violation\"";
        QTest::newRow("407") << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n") << "407 Proxy Authentication Required";
        QTest::newRow("100 interim") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << "100 Continue";
        QTest::newRow("502 with control bytes") << QByteArray("HTTP/1.1 502 Bad\x01Gate\xffway\r\n\r\n") << "502 Bad\\x01Gate\\xffway";
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << "not an HTTP status line: \"SSH-2.0-OpenSSH_9.2\"";
        QTest::newRow("four-digit code") << QByteArray("HTTP/1.1 2000 OK\r\n\r\n") << "not an HTTP status line";
        QTest::newRow("two-digit code") << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << "not an HTTP status line";
        QTest::newRow("lower case") << QByteArray("http/1.1 200 OK\r\n\r\n") << "not an HTTP status line";
        QTest::newRow("no version") << QByteArray("HTTP/ 200 OK\r\n\r\n") << "not an HTTP status line";
        QTest::newRow("empty status line") << QByteArray("\r\n\r\n") << "not an HTTP status line";
    }
    void httpStatus()
    {
        QFETCH(QByteArray, head);
        QFETCH(QString, error);
        CHECK_ERROR(errorOf([&] { proxywire::checkHttpConnectReply(head); }), error);
    }

    // ---- the socket layer against a scripted proxy
    void conversation_data()
    {
        QTest::addColumn<ProxyKind>("kind");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("unbuffered");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("errorKind");  // ProxyError::Kind, -1 for none
        const QByteArray s5req = hex("050100017f00000403e1");
        const QByteArray s5sent = hex("050100") + s5req;
        const QByteArray s4req = hex("040103e17f00000400");
        const QByteArray httpReq = "CONNECT 127.0.0.4:993 HTTP/1.1\r\nHost: 127.0.0.4:993\r\n\r\n";
        const QByteArray tiny = "HTTP/1.0 200 Connection established\r\nProxy-agent: tinyproxy/1.11.1\r\n\r\n";
        const auto H = ProxyKind::Http;
        const auto S4 = ProxyKind::Socks4;
        const auto S5 = ProxyKind::Socks5;
        const QString d = QStringLiteral("127.0.0.4");

        QTest::newRow("socks5 byte by byte")
            << S5 << d << (Script{expect(3)} + trickle(hex("0500")) + Script{expect(10)} + trickle(hex("050000017f000001d48b")))
            << 5000 << false << s5sent << "" << -1;
        QTest::newRow("socks5 bound name in pieces")
            << S5 << d
            << Script{expect(3), sendBytes(hex("0500")), expect(10), sendBytes(hex("0500000305")), pause(30),
                      sendBytes("proxy"), pause(30), sendBytes(hex("0438"))}
            << 5000 << true << s5sent << "" << -1;
        QTest::newRow("socks4 in two pieces")
            << S4 << d << Script{expect(9), sendBytes(hex("005a")), pause(30), sendBytes(hex("e8597f000001"))} << 5000
            << false << s4req << "" << -1;
        QTest::newRow("http split inside the blank line")
            << H << d << (Script{expect(httpReq.size()), sendBytes(tiny.left(tiny.size() - 3)), pause(30)} + trickle(tiny.right(3)))
            << 5000 << false << httpReq << "" << -1;
        QTest::newRow("socks4 to microsocks")
            << S4 << d << Script{expect(9), sendBytes(hex("05ff")), closeConn()} << 5000 << false << s4req
            << "SOCKS4 proxy: reply is not SOCKS4 (version byte 0x05)" << int(ProxyError::Kind::BadReply);
        QTest::newRow("socks4 short reply then close")
            << S4 << d << Script{expect(9), sendBytes(hex("005a00")), closeConn()} << 5000 << false << s4req
            << "SOCKS4 proxy: closed the connection in the middle of its reply (got 3 of 8 bytes)" << int(ProxyError::Kind::Closed);
        QTest::newRow("socks5 closes at once")
            << S5 << d << Script{expect(3), closeConn()} << 5000 << false << hex("050100")
            << "SOCKS5 proxy: closed the connection without answering" << int(ProxyError::Kind::Closed);
        QTest::newRow("socks5 refused by rules")
            << S5 << d << Script{expect(3), sendBytes(hex("0500")), expect(10), sendBytes(hex("05020001000000000000"))}
            << 5000 << false << s5sent << "SOCKS5 proxy: connection not allowed by the proxy's rules (reply code 2)" << int(ProxyError::Kind::Refused);
        QTest::newRow("socks4 refuses v6 before sending")
            << S4 << "::1" << Script{} << 5000 << false << QByteArray() << "SOCKS4 proxy: cannot carry the IPv6 address" << int(ProxyError::Kind::Refused);
        QTest::newRow("http stalls")
            << H << d << Script{expect(httpReq.size()), sendBytes("HTTP/1.1 200 OK\r\n")} << 300 << false << httpReq
            << "HTTP proxy: no answer within 300 ms (got \"HTTP/1.1 200 OK\\x0d\\x0a\")" << int(ProxyError::Kind::TimedOut);
        QTest::newRow("socks5 stalls mid reply")
            << S5 << d << Script{expect(3), sendBytes(hex("0500")), expect(10), sendBytes(hex("05000001"))} << 300 << true
            << s5sent << "SOCKS5 proxy: no answer within 300 ms (got 4 of 10 bytes)" << int(ProxyError::Kind::TimedOut);
        QTest::newRow("http 403")
            << H << d
            << Script{expect(httpReq.size()), sendBytes("HTTP/1.1 403 Access violation\r\nConnection: close\r\n\r\n<html/>"), closeConn()}
            << 5000 << false << httpReq << "HTTP proxy: refused the tunnel: \"403 Access violation\"" << int(ProxyError::Kind::Refused);
        QTest::newRow("http endless head")
            << H << d << Script{expect(httpReq.size()), sendBytes("HTTP/1.1 200 OK\r\n" + QByteArray(20000, 'x'))} << 5000
            << false << httpReq << "HTTP proxy: reply head longer than 16384 bytes" << int(ProxyError::Kind::BadReply);
        // Bytes after the reply cannot come from a TLS server that has not
        // seen our hello yet; buffered sockets would hand them out as if
        // they had been decrypted.
        QTest::newRow("http extra bytes, buffered")
            << H << d << Script{expect(httpReq.size()), sendBytes(tiny + "* OK injected\r\n")} << 5000 << false << httpReq
            << "HTTP proxy: sent 15 unexpected bytes after its reply: \"* OK injected\\x0d\\x0a\"" << int(ProxyError::Kind::BadReply);
        QTest::newRow("socks5 extra bytes, unbuffered")
            << S5 << d
            << Script{expect(3), sendBytes(hex("0500")), expect(10), sendBytes(hex("050000017f000001d48b") + "* OK")}
            << 5000 << true << s5sent << "SOCKS5 proxy: sent 4 unexpected bytes after its reply" << int(ProxyError::Kind::BadReply);
    }
    void conversation()
    {
        QFETCH(ProxyKind, kind);
        QFETCH(QString, dest);
        QFETCH(Script, script);
        QFETCH(int, timeoutMs);
        QFETCH(bool, unbuffered);
        QFETCH(QByteArray, sent);
        QFETCH(QString, error);
        QFETCH(int, errorKind);
        FakeProxy fake(script);
        QString message;
        int gotKind = -1;
        {
            QSslSocket sock;
            sock.connectToHost(QHostAddress::LocalHost, fake.port(),
                               unbuffered ? QIODevice::ReadWrite | QIODevice::Unbuffered : QIODevice::ReadWrite);
            QVERIFY(sock.waitForConnected(5000));
            try {
                proxy_handshake(sock, kind, QHostAddress(dest), 993, timeoutMs);
            } catch (const ProxyError &e) {
                message = QString::fromUtf8(e.what());
                gotKind = int(e.kind());
            }
            if (error.isEmpty()) QCOMPARE(sock.bytesAvailable(), qint64(0));
        }
        CHECK_ERROR(message, error);
        QCOMPARE(gotKind, errorKind);
        QCOMPARE(fake.received().toHex(), sent.toHex());
    }

    void unconnectedSocketFails()
    {
        QSslSocket sock;
        const QString message =
            errorOf([&] { proxy_handshake(sock, ProxyKind::Socks5, QHostAddress::LocalHost, 993, 1000); });
        CHECK_ERROR(message, QStringLiteral("SOCKS5 proxy: the socket is not a plain connection to the proxy"));
    }

    // ---- enable_proxy_with: the configuration's three values
    void enableProxy_data()
    {
        QTest::addColumn<QByteArray>("type");   // JSON text of each value
        QTest::addColumn<QByteArray>("ip");
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<QString>("line");      // printed line, empty: none
        QTest::addColumn<QString>("outcome");   // "installed", "cleared", "throws"
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("number");
        const int H = int(ProxyKind::Http), S4 = int(ProxyKind::Socks4), S5 = int(ProxyKind::Socks5);
        const QByteArray lo = "\"127.0.0.1\"";
        const QByteArray p1080 = "\"1080\"";
        QTest::newRow("SOCKS5") << QByteArray("\"SOCKS5\"") << lo << p1080 << "Proxy socks5: 127.0.0.1:1080" << "installed" << S5 << 1080;
        QTest::newRow("socks5") << QByteArray("\"socks5\"") << lo << p1080 << "Proxy socks5: 127.0.0.1:1080" << "installed" << S5 << 1080;
        QTest::newRow("Socks5") << QByteArray("\"Socks5\"") << lo << p1080 << "Proxy socks5: 127.0.0.1:1080" << "installed" << S5 << 1080;
        QTest::newRow("HTTP") << QByteArray("\"HTTP\"") << lo << QByteArray("\"8080\"") << "Proxy http: 127.0.0.1:8080" << "installed" << H << 8080;
        QTest::newRow("HTTPS is the HTTP proxy") << QByteArray("\"HTTPS\"") << lo << QByteArray("\"3128\"") << "Proxy https: 127.0.0.1:3128" << "installed" << H << 3128;
        QTest::newRow("SOCKS4 host name") << QByteArray("\"SOCKS4\"") << QByteArray("\"proxy.example\"") << p1080 << "Proxy socks4: proxy.example:1080" << "installed" << S4 << 1080;
        QTest::newRow("port with blanks") << QByteArray("\"HTTP\"") << lo << QByteArray("\" 1080 \"") << "Proxy http: 127.0.0.1: 1080 " << "installed" << H << 1080;
        QTest::newRow("port with sign and tab") << QByteArray("\"HTTP\"") << lo << QByteArray("\"\\t+1080\\n\"") << "Proxy http: 127.0.0.1:\t+1080\n" << "installed" << H << 1080;
        QTest::newRow("full-width digits") << QByteArray("\"HTTP\"") << lo << QByteArray("\"\\uff11\\uff10\\uff18\\uff10\"") << QString::fromUtf8("Proxy http: 127.0.0.1:１０８０") << "installed" << H << 1080;
        // Outside 0..65535: accepted here, the connection through it fails.
        QTest::newRow("negative port") << QByteArray("\"HTTP\"") << lo << QByteArray("\"-1\"") << "Proxy http: 127.0.0.1:-1" << "installed" << H << -1;
        QTest::newRow("huge port") << QByteArray("\"HTTP\"") << lo << QByteArray("\"99999999999999999999\"") << "Proxy http: 127.0.0.1:99999999999999999999" << "installed" << H << INT_MAX;
        QTest::newRow("socks 5 with a blank") << QByteArray("\"socks 5\"") << lo << p1080 << "" << "cleared" << 0 << 0;
        QTest::newRow("Disabled") << QByteArray("\"Disabled\"") << lo << p1080 << "" << "cleared" << 0 << 0;
        QTest::newRow("Disabled translated") << QByteArray("\"D\\u00e9sactiv\\u00e9\"") << lo << p1080 << "" << "cleared" << 0 << 0;
        QTest::newRow("Disabled, port not text") << QByteArray("\"Disabled\"") << lo << QByteArray("1080") << "" << "cleared" << 0 << 0;
        QTest::newRow("10a80") << QByteArray("\"HTTP\"") << lo << QByteArray("\"10a80\"") << "Proxy http: 127.0.0.1:10a80" << "throws" << 0 << 0;
        QTest::newRow("empty port") << QByteArray("\"HTTP\"") << lo << QByteArray("\"\"") << "Proxy http: 127.0.0.1:" << "throws" << 0 << 0;
        QTest::newRow("sign only") << QByteArray("\"socks5\"") << lo << QByteArray("\" - \"") << "Proxy socks5: 127.0.0.1: - " << "throws" << 0 << 0;
        QTest::newRow("underscore") << QByteArray("\"socks5\"") << lo << QByteArray("\"1_080\"") << "Proxy socks5: 127.0.0.1:1_080" << "throws" << 0 << 0;
        QTest::newRow("hex") << QByteArray("\"socks5\"") << lo << QByteArray("\"0x50\"") << "Proxy socks5: 127.0.0.1:0x50" << "throws" << 0 << 0;
        QTest::newRow("port not text") << QByteArray("\"socks5\"") << lo << QByteArray("1080") << "" << "throws" << 0 << 0;
        QTest::newRow("ip not text") << QByteArray("\"socks5\"") << QByteArray("null") << p1080 << "" << "throws" << 0 << 0;
        QTest::newRow("type not text") << QByteArray("5") << lo << p1080 << "" << "throws" << 0 << 0;
        QTest::newRow("type list") << QByteArray("[\"socks5\"]") << lo << p1080 << "" << "throws" << 0 << 0;
    }
    void enableProxy()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, ip);
        QFETCH(QByteArray, port);
        QFETCH(QString, line);
        QFETCH(QString, outcome);
        QFETCH(int, kind);
        QFETCH(int, number);
        netstate::resetForTests();
        const netstate::Proxy earlier{ProxyKind::Socks4, QStringLiteral("10.9.9.9"), 9050, {}, {}};
        netstate::setProxy(earlier);
        QString message;
        QString printed;
        {
            StdoutCapture capture;
            message = errorOf([&] {
                enable_proxy_with(ordered_json::parse(type.toStdString()), ordered_json::parse(ip.toStdString()),
                                  ordered_json::parse(port.toStdString()));
            });
            printed = capture.finish();
        }
        QCOMPARE(printed, line.isEmpty() ? QString() : line + QLatin1Char('\n'));
        const auto s = netstate::snapshot();
        if (outcome == QLatin1String("throws")) {
            QVERIFY(!message.isEmpty());
            QVERIFY(s.proxy);   // the earlier proxy stays in force
            QCOMPARE(int(s.proxy->kind), int(earlier.kind));
            QCOMPARE(s.proxy->host, earlier.host);
            QCOMPARE(s.proxy->port, earlier.port);
        } else if (outcome == QLatin1String("cleared")) {
            QVERIFY2(message.isEmpty(), qPrintable(message));
            QVERIFY(!s.proxy);
        } else {
            QVERIFY2(message.isEmpty(), qPrintable(message));
            QVERIFY(s.proxy);
            QCOMPARE(int(s.proxy->kind), kind);
            QCOMPARE(s.proxy->host, QString::fromStdString(ordered_json::parse(ip.toStdString()).get<std::string>()));
            QCOMPARE(s.proxy->port, number);
        }
        netstate::resetForTests();
    }

    // ---- TLS through the real proxies
    void realProxies_data()
    {
        QTest::addColumn<ProxyKind>("kind");
        QTest::addColumn<QString>("portVar");
        QTest::addColumn<QString>("logVar");
        QTest::addColumn<QString>("peerName");   // "ip": the server's address as text
        QTest::addColumn<QString>("logLine");    // what the log shows; %1 is the destination
        QTest::newRow("http via tinyproxy") << ProxyKind::Http << "SORVADEL_TEST_HTTPPROXY_PORT"
                                            << "SORVADEL_TEST_HTTPPROXY_LOG" << "localhost" << "CONNECT %1:993 HTTP/1.1";
        QTest::newRow("socks4 via Dante") << ProxyKind::Socks4 << "SORVADEL_TEST_SOCKS_PORT"
                                          << "SORVADEL_TEST_SOCKS_LOG" << "ip" << " %1.993";
        QTest::newRow("socks5 via Dante") << ProxyKind::Socks5 << "SORVADEL_TEST_SOCKS_PORT"
                                          << "SORVADEL_TEST_SOCKS_LOG" << "localhost" << " %1.993";
        QTest::newRow("socks5 via microsocks") << ProxyKind::Socks5 << "SORVADEL_TEST_MICROSOCKS_PORT"
                                               << "SORVADEL_TEST_MICROSOCKS_LOG" << "ip" << "connected to %1:993";
    }
    void realProxies()
    {
        QFETCH(ProxyKind, kind);
        QFETCH(QString, portVar);
        QFETCH(QString, logVar);
        QFETCH(QString, peerName);
        QFETCH(QString, logLine);
        SORVADEL_SERVICE(ca, "SORVADEL_TEST_CA");
        SORVADEL_SERVICE(cert, "SORVADEL_TEST_CERT");
        SORVADEL_SERVICE(key, "SORVADEL_TEST_KEY");
        SORVADEL_SERVICE(proxyPort, portVar.toLatin1().constData());
        SORVADEL_SERVICE(log, logVar.toLatin1().constData());
        QVERIFY(testenv::trustTestCa());
        TlsGreeter server(cert, key);
        QVERIFY2(!server.address().isNull(), qPrintable("no loopback address free on port 993: " + server.listenError()));
        const QString dest = server.address().toString();
        const int logStart = readFile(log).size();

        const Outcome out = tlsThroughProxy(kind, quint16(proxyPort.toUInt()), server.address(),
                                            peerName == QLatin1String("ip") ? dest : peerName);
        QVERIFY2(out.error.isEmpty(), qPrintable(out.error));
        QCOMPARE(out.greeting, QString::fromLatin1(TlsGreeter::kGreeting));
        QCOMPARE(server.encryptedConnections(), 1);
        // The proxy's own log names the relayed destination.
        const QByteArray wanted = logLine.arg(dest).toLatin1();
        QVERIFY2(logShows(log, logStart, wanted),
                 qPrintable(QStringLiteral("%1 lacks \"%2\":\n%3")
                                .arg(log, QString::fromLatin1(wanted), QString::fromLatin1(readFile(log).mid(logStart)))));
    }

    // A real LOGIN to Dovecot through each proxy, opened by the IMAP client
    // from a worker thread; with no proxy installed no proxy sees anything.
    void imapLogin_data()
    {
        QTest::addColumn<QString>("kind");   // "" for a direct connection
        QTest::addColumn<QString>("portVar");
        QTest::addColumn<QString>("logVar");
        QTest::addColumn<QString>("logLine");   // %1: the server's address
        QTest::newRow("http via tinyproxy") << "http" << "SORVADEL_TEST_HTTPPROXY_PORT" << "SORVADEL_TEST_HTTPPROXY_LOG" << "CONNECT %1:993 HTTP/1.1";
        QTest::newRow("socks4 via Dante") << "socks4" << "SORVADEL_TEST_SOCKS_PORT" << "SORVADEL_TEST_SOCKS_LOG" << " %1.993";
        QTest::newRow("socks5 via Dante") << "socks5" << "SORVADEL_TEST_SOCKS_PORT" << "SORVADEL_TEST_SOCKS_LOG" << " %1.993";
        QTest::newRow("socks5 via microsocks") << "socks5" << "SORVADEL_TEST_MICROSOCKS_PORT" << "SORVADEL_TEST_MICROSOCKS_LOG" << "connected to %1:993";
        QTest::newRow("direct") << "Disabled" << "" << "" << "";
    }
    void imapLogin()
    {
        QFETCH(QString, kind);
        QFETCH(QString, portVar);
        QFETCH(QString, logVar);
        QFETCH(QString, logLine);
        SORVADEL_SERVICE(ca, "SORVADEL_TEST_CA");
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(password, "SORVADEL_TEST_IMAP_PASSWORD");
        SORVADEL_SERVICE(httpLog, "SORVADEL_TEST_HTTPPROXY_LOG");
        SORVADEL_SERVICE(socksLog, "SORVADEL_TEST_SOCKS_LOG");
        SORVADEL_SERVICE(microLog, "SORVADEL_TEST_MICROSOCKS_LOG");
        QVERIFY(testenv::trustTestCa());
        const QString proxyPort = portVar.isEmpty() ? QStringLiteral("1") : testenv::env(portVar.toLatin1().constData());
        QVERIFY2(!proxyPort.isEmpty(), qPrintable(portVar));

        const QStringList logs{httpLog, socksLog, microLog};
        QList<int> starts;
        for (const QString &l : logs) starts << readFile(l).size();

        // Installed as the Login click does it, from configuration values.
        netstate::resetForTests();
        {
            StdoutCapture quiet;
            enable_proxy_with(ordered_json(kind.toStdString()), ordered_json("127.0.0.1"),
                              ordered_json(proxyPort.toStdString()));
        }
        QCOMPARE(bool(netstate::snapshot().proxy), !logVar.isEmpty());
        QString error;
        QByteArray loginText;
        std::unique_ptr<QThread> t(QThread::create([&] {
            try {
                imap::Client c;
                c.open(host, netstate::snapshot());
                loginText = c.login(QStringLiteral("proxyuser"), password);
                c.logout();
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
        }));
        t->start();
        t->wait();
        netstate::resetForTests();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(!loginText.isEmpty(), "LOGIN gave no OK text");

        if (!logVar.isEmpty()) {
            const QString log = testenv::env(logVar.toLatin1().constData());
            const QByteArray wanted = logLine.arg(host).toLatin1();
            QVERIFY2(logShows(log, starts[logs.indexOf(log)], wanted),
                     qPrintable(QStringLiteral("%1 lacks \"%2\"").arg(log, QString::fromLatin1(wanted))));
        } else {
            QThread::msleep(200);
            for (int i = 0; i < logs.size(); ++i)
                QVERIFY2(!readFile(logs[i]).mid(starts[i]).contains(host.toLatin1()),
                         qPrintable(logs[i] + " saw the direct connection"));
        }
    }

    // Proxies that ask for a user name and password (Dante with RFC 1929,
    // tinyproxy with Basic): the right ones open the tunnel and the proxy's
    // log names the user; none, or a wrong password, is a failure of its own.
    void authenticatingProxies_data()
    {
        QTest::addColumn<ProxyKind>("kind");
        QTest::addColumn<QString>("portVar");
        QTest::addColumn<QString>("passwordVar");
        QTest::addColumn<QString>("given");  // "right", "wrong", "none"
        for (const char *given : {"right", "wrong", "none"}) {
            QTest::addRow("socks5 via Dante, %s", given)
                << ProxyKind::Socks5 << "SORVADEL_TEST_SOCKSAUTH_PORT" << "SORVADEL_TEST_SOCKSAUTH_PASSWORD" << given;
            QTest::addRow("http via tinyproxy, %s", given)
                << ProxyKind::Http << "SORVADEL_TEST_HTTPAUTH_PORT" << "SORVADEL_TEST_HTTPAUTH_PASSWORD" << given;
        }
    }
    void authenticatingProxies()
    {
        QFETCH(ProxyKind, kind);
        QFETCH(QString, portVar);
        QFETCH(QString, passwordVar);
        QFETCH(QString, given);
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(password, "SORVADEL_TEST_IMAP_PASSWORD");
        SORVADEL_SERVICE(user, "SORVADEL_TEST_PROXY_USER");
        SORVADEL_SERVICE(proxyPassword, passwordVar.toLatin1().constData());
        SORVADEL_SERVICE(proxyPort, portVar.toLatin1().constData());
        SORVADEL_SERVICE(socksLog, "SORVADEL_TEST_SOCKSAUTH_LOG");
        QVERIFY(testenv::trustTestCa());
        const int logStart = readFile(socksLog).size();

        imap::Endpoint e;
        e.host = host;
        e.account = QStringLiteral("proxyuser");
        e.timeoutMs = 10000;
        netstate::Proxy p;
        p.kind = kind;
        p.host = QStringLiteral("127.0.0.1");
        p.port = proxyPort.toInt();
        if (given != QLatin1String("none")) {
            p.user = user;
            p.password = given == QLatin1String("right") ? proxyPassword : QStringLiteral("wrong");
        }
        e.proxy = p;
        std::optional<imap::Failure> failure;
        QByteArray loginText;
        try {
            imap::Client c;
            c.open(e);
            loginText = c.login(e.account, password);
            c.logout();
        } catch (const imap::ImapError &err) {
            failure = err.failure();
        }
        if (given == QLatin1String("right")) {
            QVERIFY2(!failure, qPrintable(failure ? failure->text : QString()));
            QVERIFY(!loginText.isEmpty());
            if (kind == ProxyKind::Socks5)
                QVERIFY2(logShows(socksLog, logStart, "username%" + user.toLatin1() + "@"),
                         qPrintable(QString::fromLatin1(readFile(socksLog).mid(logStart))));
            return;
        }
        QVERIFY(failure);
        QCOMPARE(int(failure->kind), int(imap::ErrorKind::ProxyAuthRefused));
        QCOMPARE(failure->peer, imap::Peer::Proxy);
        QCOMPARE(failure->detail, given == QLatin1String("wrong") ? QStringLiteral("sent") : QString());
        QVERIFY(!failure->text.contains(QStringLiteral("wrong")));  // never the password
    }

    // microsocks speaks SOCKS5 only and answers a SOCKS4 request with 05 FF.
    void socks4ToSocks5OnlyProxy()
    {
        SORVADEL_SERVICE(proxyPort, "SORVADEL_TEST_MICROSOCKS_PORT");
        const Outcome out = tlsThroughProxy(ProxyKind::Socks4, quint16(proxyPort.toUInt()),
                                            QHostAddress(QStringLiteral("127.0.0.2")), QStringLiteral("localhost"));
        QCOMPARE(out.error, QStringLiteral("SOCKS4 proxy: reply is not SOCKS4 (version byte 0x05)"));
    }

    // A certificate for another host fails the TLS check through a proxy too.
    void otherHostRefused_data()
    {
        QTest::addColumn<ProxyKind>("kind");
        QTest::addColumn<QString>("portVar");
        QTest::newRow("socks5") << ProxyKind::Socks5 << "SORVADEL_TEST_SOCKS_PORT";
        QTest::newRow("http") << ProxyKind::Http << "SORVADEL_TEST_HTTPPROXY_PORT";
    }
    void otherHostRefused()
    {
        QFETCH(ProxyKind, kind);
        QFETCH(QString, portVar);
        SORVADEL_SERVICE(ca, "SORVADEL_TEST_CA");
        SORVADEL_SERVICE(cert, "SORVADEL_TEST_OTHER_CERT");
        SORVADEL_SERVICE(key, "SORVADEL_TEST_OTHER_KEY");
        SORVADEL_SERVICE(proxyPort, portVar.toLatin1().constData());
        QVERIFY(testenv::trustTestCa());
        TlsGreeter server(cert, key);
        QVERIFY2(!server.address().isNull(), qPrintable("no loopback address free on port 993: " + server.listenError()));
        const Outcome out = tlsThroughProxy(kind, quint16(proxyPort.toUInt()), server.address(), QStringLiteral("localhost"));
        QVERIFY(out.greeting.isEmpty());
        QVERIFY2(out.error.startsWith(QLatin1String("TLS: ")), qPrintable(out.error));
        QVERIFY(out.sslErrors.contains(QSslError::HostNameMismatch));
        QCOMPARE(server.encryptedConnections(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProxy)
#include "TestProxy.moc"
