/*
 * Asks an HTTP, SOCKS4 or SOCKS5 proxy to open a tunnel over a connected, still unencrypted
 * socket, so that TLS with the destination can start on it afterwards. The proxywire functions
 * work on bytes alone: they build requests, tell how long a reply is from the bytes read so far,
 * and check complete replies. Exchange does the blocking socket work and keeps one deadline for
 * the whole handshake. proxy_handshake() joins the two, sending a request, reading exactly its
 * reply and checking it before the next step. Failures are thrown as ProxyError, whose kind
 * separates refused credentials, a refused tunnel, a malformed reply, a timeout and a closed
 * connection.
 */
#include "mail/imap/proxyhandshake.h"

#include <QDeadlineTimer>
#include <QSslSocket>

#include <stdexcept>

namespace proxywire {
namespace {

// Being noreturn lets callers end a switch case or a whole function with fail() and no return.
// `answer` carries the proxy's own words apart from the message; only the HTTP status checks fill
// it.
[[noreturn]] void fail(const char *who, const QString &what, ProxyError::Kind kind = ProxyError::Kind::BadReply,
                       const QString &answer = QString())
{
    // Both arguments go into one arg() call, which replaces in a single pass: `what` may quote
    // bytes from the proxy, and a "%1" or "%2" among them must stay as it is.
    throw ProxyError(kind, QStringLiteral("%1 proxy: %2").arg(QLatin1String(who), what).toStdString(), answer);
}

// Only the digits are upper-cased, so 0xfe gives "0xFE" and not "0XFE".
QString hexByte(quint8 b)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

// Bytes from the wire as printable text for a message: control characters
// and anything outside ASCII as \xNN, cut after `max` bytes.
QString printable(const QByteArray &bytes, int max = 120)
{
    // `max` counts input bytes, not output characters: 120 control bytes become 480 characters.
    QString out;
    const int n = qMin(bytes.size(), max);
    for (int i = 0; i < n; ++i) {
        const auto c = static_cast<quint8>(bytes[i]);
        if (c >= 0x20 && c < 0x7f)
            out += QLatin1Char(char(c));
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    if (bytes.size() > max) out += QStringLiteral("...");
    return out;
}

// The IPv4 form of an address, also for an IPv4-mapped IPv6 address.
bool asIPv4(const QHostAddress &a, quint32 *v4)
{
    // On false *v4 is left untouched, so callers look at it only after true.
    bool ok = false;
    const quint32 v = a.toIPv4Address(&ok);
    if (ok) *v4 = v;
    return ok;
}

// Each request builder calls this first; otherwise the bytes of a null address would be encoded as
// if they named a real destination.
void requireAddress(const char *who, const QHostAddress &dest)
{
    if (dest.isNull()) fail(who, QStringLiteral("no destination address"));
}

// Network byte order, high byte first: port 993 (0x03E1) goes out as 03 E1.
void appendPort(QByteArray &out, quint16 port)
{
    out.append(char(port >> 8));
    out.append(char(port & 0xff));
}

// The caller must make sure that i + 1 is inside `b`. The quint8 casts keep bytes from 0x80 up
// from being sign-extended: 03 E1 gives 3 * 256 + 225 = 993.
quint16 portAt(const QByteArray &b, int i)
{
    return quint16((quint8(b[i]) << 8) | quint8(b[i + 1]));
}

} // namespace

// Builds the whole request head, its closing blank line included. An IPv4-mapped address is
// written in IPv4 form. An IPv6 one is put in brackets, since its own colons would otherwise run
// into the one before the port. With an empty user name no credentials are sent and the password
// is ignored.
QByteArray httpConnectRequest(const QHostAddress &dest, quint16 port, const QString &user, const QString &password)
{
    requireAddress("HTTP", dest);
    quint32 v4 = 0;
    QString host;
    if (asIPv4(dest, &v4))
        host = QHostAddress(v4).toString();
    else
        host = QLatin1Char('[') + QHostAddress(dest.toIPv6Address()).toString() + QLatin1Char(']');
    const QByteArray authority = host.toLatin1() + ':' + QByteArray::number(port);
    QByteArray out = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!user.isEmpty()) {
        // A colon ends the user name in Basic's user-pass.
        if (user.contains(QLatin1Char(':')))
            fail("HTTP", QStringLiteral("the proxy user name cannot hold a colon"), ProxyError::Kind::AuthRefused);
        out += "Proxy-Authorization: Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64() + "\r\n";
    }
    return out + "\r\n";
}

// Length of the head including its blank line, or -1 while that has not come. Lines may end in
// CRLF or a bare LF. In "HTTP/1.1 200 OK\r\n\r\n" the LF at index 16 is followed by CR and LF, so
// the result is 19, the full size.
int httpReplyHeadLength(const QByteArray &soFar)
{
    for (int i = 0; i < soFar.size(); ++i) {
        if (soFar[i] != '\n') continue;
        if (i + 1 < soFar.size() && soFar[i + 1] == '\n') return i + 2;
        if (i + 2 < soFar.size() && soFar[i + 1] == '\r' && soFar[i + 2] == '\n') return i + 3;
    }
    return -1;
}

// Judges the status line alone; header lines after it are not looked at. Returning normally means
// the tunnel is open.
void checkHttpConnectReply(const QByteArray &head)
{
    int eol = head.indexOf('\n');
    QByteArray line = eol < 0 ? head : head.left(eol);
    if (line.endsWith('\r')) line.chop(1);
    // "HTTP/1.1 200 Connection established": version, a three-digit code,
    // then a reason phrase that may be empty.
    const bool versionOk = line.size() >= 12 && line.startsWith("HTTP/") && line[5] >= '0' && line[5] <= '9'
        && line[6] == '.' && line[7] >= '0' && line[7] <= '9' && line[8] == ' ';
    // Starting from versionOk keeps the loop inside the line: it is true only with at least 12
    // bytes, the size of "HTTP/1.1 200", whose code sits at 9 to 11.
    bool codeOk = versionOk;
    for (int i = 9; codeOk && i < 12; ++i) codeOk = line[i] >= '0' && line[i] <= '9';
    if (!codeOk || (line.size() > 12 && line[12] != ' '))
        fail("HTTP", QStringLiteral("reply is not an HTTP status line: \"%1\"").arg(printable(line)));
    // 407 is the proxy's own "authentication required"; some proxies
    // (tinyproxy among them) answer a wrong password with 401.
    if (line.mid(9, 3) == "407" || line.mid(9, 3) == "401")
        fail("HTTP", QStringLiteral("wants a user name and password, or refused those given: \"%1\"").arg(printable(line.mid(9))),
             ProxyError::Kind::AuthRefused, printable(line.mid(9)));
    // Any 2xx code opens the tunnel; a redirect such as 302 counts as a refusal like 403 or 502.
    if (line[9] != '2')
        fail("HTTP", QStringLiteral("refused the tunnel: \"%1\"").arg(printable(line.mid(9))), ProxyError::Kind::Refused,
             printable(line.mid(9)));
}

// The request is 8 fixed bytes, the user id and a NUL: with the id "bob" it has 12 bytes. The id
// may be empty, and the protocol has no field for a password.
QByteArray socks4ConnectRequest(const QHostAddress &dest, quint16 port, const QString &userId)
{
    requireAddress("SOCKS4", dest);
    quint32 v4 = 0;
    if (!asIPv4(dest, &v4))
        fail("SOCKS4", QStringLiteral("cannot carry the IPv6 address %1 (use a SOCKS5 or HTTP proxy)")
                           .arg(dest.toString()),
             ProxyError::Kind::Refused);
    QByteArray out;
    out.append(char(4));   // VN
    out.append(char(1));   // CD: CONNECT
    appendPort(out, port);
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v4 >> shift) & 0xff));
    const QByteArray id = userId.toUtf8();
    // The proxy finds the end of the id by its NUL, so one inside would cut the id short and leave
    // the rest as stray bytes in the stream.
    if (id.contains('\0')) fail("SOCKS4", QStringLiteral("the user id cannot hold a NUL"), ProxyError::Kind::AuthRefused);
    out.append(id);
    out.append('\0');      // the user id ends here
    return out;
}

// The length is fixed, but the first byte is checked as soon as it is there. A server that speaks
// something else is reported at once, without waiting for bytes that may never come.
int socks4ReplyLength(const QByteArray &soFar)
{
    if (!soFar.isEmpty() && soFar[0] != 0)
        fail("SOCKS4", QStringLiteral("reply is not SOCKS4 (version byte %1)").arg(hexByte(quint8(soFar[0]))));
    return kSocks4ReplyLength;
}

void checkSocks4Reply(const QByteArray &reply)
{
    if (reply.size() != kSocks4ReplyLength)
        fail("SOCKS4", QStringLiteral("reply has %1 bytes instead of 8").arg(reply.size()));
    if (reply[0] != 0)
        fail("SOCKS4", QStringLiteral("reply is not SOCKS4 (version byte %1)").arg(hexByte(quint8(reply[0]))));
    const auto cd = quint8(reply[1]);
    // Only 0x5A grants the request. The cases need no break because fail() does not return; the
    // six bytes after the code are ignored.
    switch (cd) {
    case 0x5a: return;
    case 0x5b: fail("SOCKS4", QStringLiteral("request rejected or failed (reply code 0x5B)"), ProxyError::Kind::Refused);
    case 0x5c:
        fail("SOCKS4", QStringLiteral("request rejected: the proxy cannot reach an identd on this machine (reply code 0x5C)"),
             ProxyError::Kind::Refused);
    case 0x5d:
        fail("SOCKS4", QStringLiteral("request rejected: identd reports a different user id (reply code 0x5D)"),
             ProxyError::Kind::Refused);
    default: fail("SOCKS4", QStringLiteral("unknown reply code %1").arg(hexByte(cd)));
    }
}

QByteArray socks5Greeting(bool offerPassword)
{
    // The explicit sizes are needed: the arrays hold a zero byte (method 0x00), at which a
    // QByteArray made from a plain C string would end. The second byte counts the methods that
    // follow.
    return offerPassword ? QByteArray("\x05\x02\x00\x02", 4) : QByteArray("\x05\x01\x00", 3);
}

// Checks the version early for the same reason as socks4ReplyLength(): an HTTP server's "H" fails
// here as version byte 0x48.
int socks5MethodReplyLength(const QByteArray &soFar)
{
    if (!soFar.isEmpty() && soFar[0] != 5)
        fail("SOCKS5", QStringLiteral("reply is not SOCKS5 (version byte %1)").arg(hexByte(quint8(soFar[0]))));
    return kSocks5MethodReplyLength;
}

// Returns 0x00 (no login) or 0x02 (user name and password), nothing else. A proxy may pick 0x00
// although a password was offered; the caller then skips the login.
quint8 checkSocks5MethodReply(const QByteArray &reply, bool passwordOffered)
{
    if (reply.size() != kSocks5MethodReplyLength)
        fail("SOCKS5", QStringLiteral("method reply has %1 bytes instead of 2").arg(reply.size()));
    if (reply[0] != 5)
        fail("SOCKS5", QStringLiteral("reply is not SOCKS5 (version byte %1)").arg(hexByte(quint8(reply[0]))));
    const auto method = quint8(reply[1]);
    if (method == 0x00 || (method == 0x02 && passwordOffered)) return method;
    if (method == 0xff) {
        // The same 0xFF means different things to the user: after a password was offered no method
        // is shared, while without one the proxy most likely wants credentials, hence AuthRefused.
        if (passwordOffered)
            fail("SOCKS5", QStringLiteral("accepts none of the methods offered (method 0xFF)"), ProxyError::Kind::Refused);
        fail("SOCKS5", QStringLiteral("accepts no connection without authentication (method 0xFF)"),
             ProxyError::Kind::AuthRefused);
    }
    if (method == 0x02)
        fail("SOCKS5", QStringLiteral("asks for authentication method 0x02 (a user name and password), but none was given"),
             ProxyError::Kind::AuthRefused);
    fail("SOCKS5", QStringLiteral("asks for authentication method %1, which was not offered").arg(hexByte(method)),
         ProxyError::Kind::Refused);
}

// Layout: version 1, then each string behind a one-byte length. "bob" and "xy" give 01 03 b o b 02
// x y, 8 bytes.
QByteArray socks5PasswordRequest(const QString &user, const QString &password)
{
    const QByteArray u = user.toUtf8(), p = password.toUtf8();
    // Limits apply to UTF-8 bytes, not characters. A length of 256 would be stored as 0 in its
    // single byte and shift everything after it. The password may be empty, the user name may not.
    if (u.isEmpty() || u.size() > 255)
        fail("SOCKS5", QStringLiteral("the proxy user name must have 1 to 255 bytes"), ProxyError::Kind::AuthRefused);
    if (p.size() > 255)
        fail("SOCKS5", QStringLiteral("the proxy password must have at most 255 bytes"), ProxyError::Kind::AuthRefused);
    QByteArray out;
    out.append(char(1));
    out.append(char(u.size()));
    out.append(u);
    out.append(char(p.size()));
    out.append(p);
    return out;
}

void checkSocks5PasswordReply(const QByteArray &reply)
{
    // The size is tested first, so that indexing a short reply is never reached.
    if (reply.size() != kSocks5PasswordReplyLength || reply[0] != 1)
        fail("SOCKS5", QStringLiteral("user name and password reply is not RFC 1929: \"%1\"").arg(printable(reply)));
    if (reply[1] != 0)
        fail("SOCKS5", QStringLiteral("refused the user name and password (status %1)").arg(hexByte(quint8(reply[1]))),
             ProxyError::Kind::AuthRefused);
}

// The request has 10 bytes for an IPv4 destination and 22 for IPv6; the fourth byte (1 or 4) tells
// the proxy which form follows.
QByteArray socks5ConnectRequest(const QHostAddress &dest, quint16 port)
{
    requireAddress("SOCKS5", dest);
    QByteArray out("\x05\x01\x00", 3);   // VER, CMD CONNECT, RSV
    quint32 v4 = 0;
    if (asIPv4(dest, &v4)) {
        out.append(char(1));
        for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v4 >> shift) & 0xff));
    } else {
        out.append(char(4));
        const Q_IPV6ADDR v6 = dest.toIPv6Address();
        out.append(reinterpret_cast<const char *>(v6.c), 16);
    }
    appendPort(out, port);
    return out;
}

QString socks5ReplyText(int rep)
{
    switch (rep) {
    case 0: return QStringLiteral("succeeded");
    case 1: return QStringLiteral("general proxy server failure");
    case 2: return QStringLiteral("connection not allowed by the proxy's rules");
    case 3: return QStringLiteral("network unreachable");
    case 4: return QStringLiteral("host unreachable");
    case 5: return QStringLiteral("connection refused by the destination");
    case 6: return QStringLiteral("TTL expired");
    case 7: return QStringLiteral("command not supported");
    case 8: return QStringLiteral("address type not supported");
    default: return QStringLiteral("unassigned reply code");
    }
}

// Gives the length known so far, which grows as bytes arrive: 4 at first, 5 when a domain name is
// announced, then the full size. A name of 9 bytes gives 4 + 1 + 9 + 2 = 16. readReply() calls it
// again after each read.
int socks5ConnectReplyLength(const QByteArray &soFar)
{
    // VER REP RSV ATYP, then the bound address and a two-byte port.
    if (soFar.size() < 4) return 4;
    if (soFar[0] != 5)
        fail("SOCKS5", QStringLiteral("reply is not SOCKS5 (version byte %1)").arg(hexByte(quint8(soFar[0]))));
    const auto rep = quint8(soFar[1]);
    // The reply code is judged before the address type, so a refusal is reported with its reason
    // even when the proxy sends no usable address after it.
    if (rep != 0)
        fail("SOCKS5", QStringLiteral("%1 (reply code %2)").arg(socks5ReplyText(rep)).arg(rep), ProxyError::Kind::Refused);
    switch (quint8(soFar[3])) {
    case 1: return 4 + 4 + 2;
    case 4: return 4 + 16 + 2;
    case 3: return soFar.size() < 5 ? 5 : 4 + 1 + quint8(soFar[4]) + 2;
    default:
        fail("SOCKS5", QStringLiteral("reply has unknown address type %1").arg(hexByte(quint8(soFar[3]))));
    }
}

BoundAddress parseSocks5ConnectReply(const QByteArray &reply)
{
    // This call also repeats the version, reply code and address type checks, so what follows
    // deals with a successful reply only.
    const int want = socks5ConnectReplyLength(reply);
    if (reply.size() < 5 || reply.size() != want)
        fail("SOCKS5", QStringLiteral("reply has %1 bytes instead of %2").arg(reply.size()).arg(want));
    BoundAddress b;
    switch (quint8(reply[3])) {
    case 1:
        b.host = QHostAddress(quint32((quint8(reply[4]) << 24) | (quint8(reply[5]) << 16)
                                      | (quint8(reply[6]) << 8) | quint8(reply[7])))
                     .toString();
        break;
    case 4: {
        Q_IPV6ADDR v6;
        for (int i = 0; i < 16; ++i) v6.c[i] = quint8(reply[4 + i]);
        b.host = QHostAddress(v6).toString();
        break;
    }
    // Only type 3, a domain name, can get here: other types have failed in
    // socks5ConnectReplyLength(). Byte 4 is the name's length and the name starts at 5.
    default: b.host = QString::fromLatin1(reply.mid(5, quint8(reply[4]))); break;
    }
    // The port is the last two bytes whatever the address type, so it is found from the end.
    b.port = portAt(reply, reply.size() - 2);
    return b;
}

} // namespace proxywire

namespace {

const char *kindName(netstate::ProxyKind kind)
{
    switch (kind) {
    case netstate::ProxyKind::Http: return "HTTP";
    case netstate::ProxyKind::Socks4: return "SOCKS4";
    case netstate::ProxyKind::Socks5: return "SOCKS5";
    }
    return "unknown";
}

// One request/reply exchange with the proxy over blocking waits. Reads take
// exactly the bytes a reply is known to have, never more.
class Exchange {
public:
    // The deadline starts here and covers all steps together: with 5000 ms, a first reply that
    // takes 3000 leaves 2000 for the rest. A negative timeout waits without limit. `who` is kept
    // as a pointer and must outlive the object.
    Exchange(QSslSocket &sock, const char *who, int timeoutMs)
        : sock_(sock), who_(who), deadline_(timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                          : QDeadlineTimer(timeoutMs)),
          timeoutMs_(timeoutMs)
    {
    }

    void send(const QByteArray &bytes)
    {
        if (sock_.write(bytes) != bytes.size())
            fail(QStringLiteral("cannot send the request: %1").arg(sock_.errorString()), ProxyError::Kind::Closed);
        // write() only fills the socket's buffer, and one wait may send just a part, so the loop
        // runs until the buffer is empty.
        while (sock_.bytesToWrite() > 0) {
            // `late` is tested before waitMs() is called, because waitMs() would report an expired
            // deadline as a missing answer instead of a request that could not be sent.
            const bool late = !deadline_.isForever() && deadline_.hasExpired();
            if (late || !sock_.waitForBytesWritten(waitMs(nullptr, 0))) {
                if (late || sock_.error() == QAbstractSocket::SocketTimeoutError)
                    fail(QStringLiteral("cannot send the request within %1 ms").arg(timeoutMs_), ProxyError::Kind::TimedOut);
                fail(QStringLiteral("cannot send the request: %1").arg(sock_.errorString()), ProxyError::Kind::Closed);
            }
        }
    }

    // Reads until `lengthOf(bytes so far)` says the reply is complete.
    template <class LengthOf>
    QByteArray readReply(LengthOf lengthOf)
    {
        QByteArray got;
        // `want` is asked for anew after each read, as it may grow with the bytes seen, and
        // lengthOf() may throw on a bad reply. It must never name more than the reply surely has:
        // bytes read beyond that would be lost to the TLS handshake.
        for (int want = lengthOf(got); got.size() < want; want = lengthOf(got)) {
            ensureData(&got, want);
            got += sock_.read(want - got.size());
        }
        return got;
    }

    // Reads an HTTP reply head byte by byte up to and including its blank line.
    QByteArray readHttpHead()
    {
        QByteArray got;
        while (proxywire::httpReplyHeadLength(got) < 0) {
            // Bounds what a proxy that never sends a blank line can make us hold. A head of
            // exactly the maximum length still passes, since the loop condition is tested first.
            if (got.size() >= proxywire::kMaxHttpReplyHead)
                fail(QStringLiteral("reply head longer than %1 bytes").arg(proxywire::kMaxHttpReplyHead));
            // -1 says the total length is unknown, so an error quotes the text received instead of
            // a byte count.
            ensureData(&got, -1);
            char c = 0;
            if (!sock_.getChar(&c))
                fail(QStringLiteral("cannot read the reply: %1").arg(sock_.errorString()), ProxyError::Kind::Closed);
            got += c;
        }
        return got;
    }

    // The destination server cannot speak before our TLS hello, so anything
    // already here came from the proxy. Qt may have moved such bytes into
    // the socket's own buffer, where TLS would later hand them out as if
    // they had been decrypted; refuse the tunnel instead.
    void requireNothingMore()
    {
        const qint64 extra = sock_.bytesAvailable();
        if (extra > 0)
            fail(QStringLiteral("sent %1 unexpected bytes after its reply: \"%2\"")
                     .arg(extra)
                     .arg(proxywire::printable(sock_.peek(64), 64)));
    }

    [[noreturn]] void fail(const QString &what, ProxyError::Kind kind = ProxyError::Kind::BadReply) const
    {
        proxywire::fail(who_, what, kind);
    }

private:
    void ensureData(QByteArray *got, int want)
    {
        // Bytes already buffered are used before any wait, so a reply is still read when the proxy
        // closes right after sending it. For the same reason a failed wait counts only if nothing
        // has arrived.
        while (sock_.bytesAvailable() == 0) {
            if (!sock_.waitForReadyRead(waitMs(got, want)) && sock_.bytesAvailable() == 0)
                fail(reason(got, want), kindOf(false));
        }
    }

    // Time left for one wait, in the form Qt's waitFor functions take: -1 means no limit. It
    // throws once the deadline has passed, so it never returns 0.
    int waitMs(const QByteArray *got, int want)
    {
        if (deadline_.isForever()) return -1;
        const qint64 left = deadline_.remainingTime();
        if (left <= 0) fail(reason(got, want, true), ProxyError::Kind::TimedOut);
        return int(left);
    }

    // `got` is null while sending. A known length reads " (got 2 of 8 bytes)"; otherwise the text
    // itself is quoted.
    QString progress(const QByteArray *got, int want) const
    {
        if (!got || got->isEmpty()) return QString();
        if (want > 0) return QStringLiteral(" (got %1 of %2 bytes)").arg(got->size()).arg(want);
        return QStringLiteral(" (got \"%1\")").arg(proxywire::printable(*got));
    }

    // Uses the same timeout test as reason(); the two must stay in step, or a message would
    // contradict its error kind.
    ProxyError::Kind kindOf(bool timedOut) const
    {
        if (timedOut || sock_.error() == QAbstractSocket::SocketTimeoutError) return ProxyError::Kind::TimedOut;
        return ProxyError::Kind::Closed;
    }

    QString reason(const QByteArray *got, int want, bool timedOut = false) const
    {
        if (timedOut || sock_.error() == QAbstractSocket::SocketTimeoutError)
            return QStringLiteral("no answer within %1 ms%2").arg(timeoutMs_).arg(progress(got, want));
        if (sock_.state() != QAbstractSocket::ConnectedState
            || sock_.error() == QAbstractSocket::RemoteHostClosedError) {
            if (!got) return QStringLiteral("connection closed");
            return got->isEmpty() ? QStringLiteral("closed the connection without answering")
                                  : QStringLiteral("closed the connection in the middle of its reply%1")
                                        .arg(progress(got, want));
        }
        return sock_.errorString() + progress(got, want);
    }

    QSslSocket &sock_;
    const char *who_;
    QDeadlineTimer deadline_;
    int timeoutMs_;
};

} // namespace

// The socket must be connected to the proxy already. On return it stands just after the proxy's
// last reply, ready for TLS. On an exception it is neither closed nor reset, and may be left in
// the middle of the exchange.
void proxy_handshake(QSslSocket &sock, netstate::ProxyKind kind, const QHostAddress &dest, quint16 port,
                     int timeoutMs, const QString &user, const QString &password)
{
    using namespace proxywire;
    Exchange ex(sock, kindName(kind), timeoutMs);
    if (sock.state() != QAbstractSocket::ConnectedState || sock.mode() != QSslSocket::UnencryptedMode)
        ex.fail(QStringLiteral("the socket is not a plain connection to the proxy"));
    switch (kind) {
    case netstate::ProxyKind::Http:
        // The argument is built before send() runs, so a missing address or a colon in the user
        // name fails with nothing sent.
        ex.send(httpConnectRequest(dest, port, user, password));
        checkHttpConnectReply(ex.readHttpHead());
        break;
    case netstate::ProxyKind::Socks4:
        ex.send(socks4ConnectRequest(dest, port, user));
        checkSocks4Reply(ex.readReply(&socks4ReplyLength));
        break;
    case netstate::ProxyKind::Socks5:
        // The request is built first so that a bad address fails before
        // anything is sent.
        {
            const QByteArray request = socks5ConnectRequest(dest, port);
            const bool withPassword = !user.isEmpty();
            // Built before the greeting too, so a user name or password of unusable length is
            // reported before the proxy is contacted.
            QByteArray login = withPassword ? socks5PasswordRequest(user, password) : QByteArray();
            ex.send(socks5Greeting(withPassword));
            // The login must come between the method reply and the connect request, and only if
            // the proxy chose 0x02.
            if (checkSocks5MethodReply(ex.readReply(&socks5MethodReplyLength), withPassword) == 0x02) {
                ex.send(login);
                checkSocks5PasswordReply(ex.readReply([](const QByteArray &) { return kSocks5PasswordReplyLength; }));
            }
            login.fill('\0');
            ex.send(request);
            // Called for its checks: the address the proxy bound is not needed here and is
            // dropped.
            parseSocks5ConnectReply(ex.readReply(&socks5ConnectReplyLength));
        }
        break;
    default: ex.fail(QStringLiteral("unknown proxy kind"));
    }
    ex.requireNothingMore();
}
