/*
 * Carries an IMAP connection's bytes over one QSslSocket, from name lookup through an optional
 * proxy tunnel and TLS to reading and writing, with deflate once it is switched on. open() builds
 * the link step by step and throws ImapError when a step fails, dropping the socket first. The
 * reading methods instead return false and leave the reason in m_fault and m_faultText, which
 * failure() turns into a Failure, so ask it after a false and before the next open(). Received
 * bytes go to the caller's sink, and m_received counts them as they come off the socket. Where a
 * cancel flag is set, open() and read() wait in short slices or in a local event loop.
 */
#include "mail/imap/transport.h"

#include "mail/imap/imapstream.h"
#include "mail/imap/proxyhandshake.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QSslError>
#include <QTimer>
#include <algorithm>

namespace imap {

namespace {

// At most this much is read from the socket at once.
constexpr qint64 kReadChunk = 1 << 20;
constexpr int kCancelSliceMs = 100;  // how soon a cancel is seen

Failure cancelledFailure()
{
    return Failure::of(ErrorKind::Cancelled, QStringLiteral("cancelled while connecting"));
}

// The kind of a socket failure while connecting or talking.
ErrorKind socketKind(QAbstractSocket::SocketError e)
{
    // Errors without a case of their own, such as the remote host closing the connection, end up
    // as ConnectionLost.
    switch (e) {
    case QAbstractSocket::SocketTimeoutError: return ErrorKind::TimedOut;
    case QAbstractSocket::ConnectionRefusedError: return ErrorKind::ConnectionRefused;
    case QAbstractSocket::HostNotFoundError: return ErrorKind::HostNotFound;
    default: return ErrorKind::ConnectionLost;
    }
}

// A proxy that closed the connection and one that answered nonsense are reported alike, as
// ProxyBadReply.
ErrorKind proxyKind(ProxyError::Kind k)
{
    switch (k) {
    case ProxyError::Kind::Refused: return ErrorKind::ProxyRefused;
    case ProxyError::Kind::AuthRefused: return ErrorKind::ProxyAuthRefused;
    case ProxyError::Kind::TimedOut: return ErrorKind::TimedOut;
    case ProxyError::Kind::Cancelled: return ErrorKind::Cancelled;
    case ProxyError::Kind::BadReply:
    case ProxyError::Kind::Closed: break;
    }
    return ErrorKind::ProxyBadReply;
}

// The proxy as the user gave it, for messages: "address:port", an IPv6
// address in brackets.
QString proxyWhere(const netstate::Proxy &p)
{
    const QString host = p.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + p.host + QLatin1Char(']') : p.host;
    return host + QLatin1Char(':') + QString::number(p.port);
}

} // namespace

Transport::~Transport()
{
    abort();
}

void Transport::abort()
{
    // Leaves m_sock null, which write() and the reading methods test before they touch it. Calling
    // it twice does no harm.
    if (m_sock) {
        m_sock->abort();
        m_sock.reset();
    }
}

// Always throws, so open() never goes on after calling it. The Failure is passed in ready-made
// because its text often comes from m_sock, which is gone after abort().
void Transport::openFailed(Failure f)
{
    abort();
    throw ImapError(std::move(f));
}

// Runs one of the socket's blocking waits until it succeeds, fails, runs out of time or is
// cancelled. With a cancel flag and 250 ms allowed, the wait is called with about 100, 100 and 50
// ms. Without a flag it is called once with the whole time.
bool Transport::waitSliced(const std::function<bool(int)> &wait)
{
    const QDeadlineTimer deadline(m_timeoutMs);
    for (;;) {
        // A deadline without limit reports -1 as its remaining time, which qMax would turn into 0,
        // so it is tested first and handed on as -1, Qt's value for no limit.
        const int left = deadline.isForever() ? -1 : int(qMax<qint64>(0, deadline.remainingTime()));
        if (wait(m_cancel ? (left < 0 ? kCancelSliceMs : qMin(left, kCancelSliceMs)) : left)) return true;
        // A slice that ran out leaves the socket connected, with a time-out.
        const bool sliceOver = m_sock->state() == QAbstractSocket::ConnectedState &&
                               m_sock->error() == QAbstractSocket::SocketTimeoutError;
        // Only a slice that merely ran out is worth repeating. A lost connection, a used-up
        // deadline or a cancel ends the wait, and the caller tells them apart by cancelled() and
        // the socket's error.
        if (!m_cancel || !sliceOver || deadline.hasExpired() || cancelled()) return false;
    }
}

// A lookup cannot be waited for in slices: it runs on its own while a
// local event loop looks at the flag now and then.
QHostInfo Transport::lookUp(const QString &host)
{
    // Without a cancel flag, or for a literal address, the plain blocking call is used. Neither
    // path applies m_timeoutMs to the lookup.
    if (!m_cancel || !QHostAddress(host).isNull()) return QHostInfo::fromName(host);
    QEventLoop loop;
    // Still empty after the loop means that the user cancelled before an answer came.
    std::optional<QHostInfo> found;
    const int id = QHostInfo::lookupHost(host, &loop, [&](const QHostInfo &info) {
        found = info;
        loop.quit();
    });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (cancelled()) loop.quit();
    });
    tick.start(kCancelSliceMs);
    // A quit() before exec() has no effect, so an answer that is already there must skip the loop.
    // Apart from user input, other events of this thread are still handled while it runs.
    if (!found) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (found) return *found;
    // The callback writes to locals of this call, so the lookup is given up before they go out of
    // scope.
    QHostInfo::abortHostLookup(id);
    QHostInfo none;
    none.setError(QHostInfo::UnknownError);
    return none;
}

// waitForConnected() gives up on the connection when its time runs out, so
// it cannot be called in slices: the socket connects on its own while a
// local event loop looks at the flag now and then.
bool Transport::waitConnected(int ms)
{
    if (!m_cancel) return m_sock->waitForConnected(ms);
    // A negative ms makes a deadline that never expires; then only the socket's signals or a
    // cancel end the loop.
    const QDeadlineTimer deadline(ms);
    QEventLoop loop;
    QTimer tick;
    QObject::connect(m_sock.get(), &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(m_sock.get(), &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (cancelled() || deadline.hasExpired()) loop.quit();
    });
    tick.start(kCancelSliceMs);
    const auto waiting = [this] {
        return m_sock->state() == QAbstractSocket::HostLookupState || m_sock->state() == QAbstractSocket::ConnectingState;
    };
    // If the socket has already connected or failed, its signal has passed and the loop would wait
    // for nothing. The host lookup state counts as waiting too, since a proxy is given to
    // connectToHost() by name.
    if (waiting()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    QObject::disconnect(m_sock.get(), nullptr, &loop, nullptr);
    if (cancelled()) return false;
    // The verdict as waitForConnected() gives it: connected, or why not
    // (SocketTimeoutError when the time ran out).
    return m_sock->waitForConnected(0);
}

void Transport::open(const QString &host, quint16 port, const std::optional<netstate::Proxy> &proxy, int timeoutMs)
{
    // Anything left of an earlier connection goes first: a deflate state or byte count carried
    // over would not fit the new stream.
    abort();
    m_deflate.reset();
    m_received = 0;
    m_onThisMachine = false;
    // Kept for later waits as well. Each step of open() gets this time anew: with 30000 ms,
    // connecting to the proxy, its handshake and TLS may take 30 seconds each.
    m_timeoutMs = timeoutMs;
    if (host.isEmpty()) openFailed(Failure::of(ErrorKind::HostNotFound, QStringLiteral("no server host given")));

    const QHostInfo info = lookUp(host);
    // Asked before the lookup result is judged, since a cancelled lookup also carries an error and
    // would be reported as HostNotFound.
    if (cancelled()) openFailed(cancelledFailure());
    QList<QHostAddress> addrs = info.addresses();
    if (info.error() != QHostInfo::NoError || addrs.isEmpty())
        openFailed(Failure::of(ErrorKind::HostNotFound,
                               QStringLiteral("cannot resolve %1: %2").arg(host, info.errorString()), host));

    m_sock = std::make_unique<QSslSocket>();
    m_sock->setProxy(QNetworkProxy::NoProxy);  // our own proxy handling only
    if (proxy) {
        const netstate::Proxy &p = *proxy;
        const QString where = proxyWhere(p);
        // Marks the proxy as the peer at fault and adds its address, so that the user isn't told
        // that the mail server failed.
        const auto proxyFailure = [&](ErrorKind kind, const QString &text, const QString &detail) {
            Failure f = Failure::of(kind, text, detail, Peer::Proxy);
            f.proxy = where;
            return f;
        };
        // Port 0 names no listener: no proxy can be reached there.
        if (p.port < 1 || p.port > 65535)
            openFailed(proxyFailure(ErrorKind::ProxyInvalid, QStringLiteral("proxy port %1 is out of range").arg(p.port),
                                    QStringLiteral("port")));
        if (p.host.trimmed().isEmpty())
            openFailed(proxyFailure(ErrorKind::ProxyInvalid, QStringLiteral("no proxy address given"),
                                    QStringLiteral("address")));
        // SOCKS4 carries IPv4 addresses only.
        QHostAddress dest = addrs.first();
        // Through a proxy a single address is tried. If the lookup gives an IPv6 address and then
        // an IPv4 one, SOCKS4 gets the second and the other kinds get the first.
        if (p.kind == netstate::ProxyKind::Socks4) {
            auto v4 = std::find_if(addrs.begin(), addrs.end(), [](const QHostAddress &a) {
                return a.protocol() == QAbstractSocket::IPv4Protocol;
            });
            if (v4 == addrs.end())
                openFailed(proxyFailure(ErrorKind::ProxyRefused,
                                        QStringLiteral("%1 has no IPv4 address for a SOCKS4 proxy").arg(host), QString()));
            dest = *v4;
        }
        // The cast is exact only because of the range check above; without it port 66616 would
        // wrap to 1080.
        m_sock->connectToHost(p.host, quint16(p.port));
        if (!waitConnected(m_timeoutMs)) {
            if (cancelled()) openFailed(cancelledFailure());
            const ErrorKind kind = socketKind(m_sock->error());
            openFailed(proxyFailure(kind,
                                    QStringLiteral("cannot connect to proxy %1:%2: %3")
                                        .arg(p.host)
                                        .arg(p.port)
                                        .arg(m_sock->errorString()),
                                    kind == ErrorKind::HostNotFound ? p.host : m_sock->errorString()));
        }
        try {
            // Must finish before startClientEncryption(), as the proxy's protocol is spoken in
            // plain mode on the same socket.
            proxy_handshake(*m_sock, p.kind, dest, port, m_timeoutMs, p.user, p.password,
                            m_cancel ? std::function<bool()>([this] { return cancelled(); }) : std::function<bool()>());
        } catch (const ProxyError &e) {
            // A cancel is the user's doing, so it is reported without naming the proxy.
            if (e.kind() == ProxyError::Kind::Cancelled) openFailed(cancelledFailure());
            const ErrorKind kind = proxyKind(e.kind());
            // For a refused sign-in the detail is "sent" if a user name was given and empty if
            // none was, which separates wrong credentials from absent ones. Other kinds carry the
            // proxy's own words.
            openFailed(proxyFailure(kind,
                                    QStringLiteral("proxy %1:%2: %3").arg(p.host).arg(p.port).arg(QString::fromUtf8(e.what())),
                                    kind == ErrorKind::ProxyAuthRefused
                                        ? (p.user.isEmpty() ? QString() : QStringLiteral("sent"))
                                        : e.answer()));
        } catch (const std::exception &e) {
            // Any other exception from the handshake also becomes an ImapError. The ones thrown by
            // openFailed() in the handler above don't come through here, because a handler's own
            // exception skips its siblings.
            openFailed(proxyFailure(ErrorKind::ProxyBadReply,
                                    QStringLiteral("proxy %1:%2: %3").arg(p.host).arg(p.port).arg(QString::fromUtf8(e.what())),
                                    QString()));
        }
    } else {
        // One deadline covers the whole list: if the first address uses 20 of 30 seconds, the next
        // one has 10 left.
        const QDeadlineTimer deadline(m_timeoutMs);
        bool connected = false;
        QString lastError;
        QAbstractSocket::SocketError lastKind = QAbstractSocket::UnknownSocketError;
        for (const QHostAddress &a : addrs) {
            m_sock->connectToHost(a, port);
            connected = waitConnected(int(qMax<qint64>(1, deadline.remainingTime())));  // the addresses share the time
            if (cancelled()) openFailed(cancelledFailure());
            if (connected) {
                // Set on a direct connection only. Through a proxy it stays false, even if the
                // server's address is a loopback one.
                m_onThisMachine = a.isLoopback();
                break;
            }
            // Saved before abort() and the next attempt can replace it; if no address answers, the
            // last one's reason is reported.
            lastError = m_sock->errorString();
            lastKind = m_sock->error();
            m_sock->abort();
            if (deadline.hasExpired()) break;
        }
        if (!connected)
            openFailed(Failure::of(socketKind(lastKind), QStringLiteral("cannot connect to %1:%2: %3").arg(host).arg(port).arg(lastError),
                                   lastError));
    }

    // The socket was connected to a bare address or to the proxy, so the name that the certificate
    // must match has to be given explicitly.
    m_sock->setPeerVerifyName(host);
    m_sock->startClientEncryption();
    if (!waitSliced([this](int ms) { return m_sock->waitForEncrypted(ms); })) {
        if (cancelled()) openFailed(cancelledFailure());
        Failure f;
        QStringList why;
        // Certificate errors are collected both as text for the message and as codes in tlsErrors.
        // A handshake that broke for another reason has none, and the socket's error text is used.
        for (const QSslError &e : m_sock->sslHandshakeErrors()) {
            why << e.errorString();
            f.tlsErrors << e.error();
        }
        if (why.isEmpty()) why << m_sock->errorString();
        // TimedOut needs both a socket time-out and no certificate error; otherwise a rejected
        // certificate could pass for a slow server.
        f.kind = (f.tlsErrors.isEmpty() && m_sock->error() == QAbstractSocket::SocketTimeoutError) ? ErrorKind::TimedOut
                                                                                                   : ErrorKind::TlsFailed;
        f.detail = why.join(QStringLiteral("; "));
        f.text = QStringLiteral("TLS with %1 failed: %2").arg(host, f.detail);
        openFailed(std::move(f));
    }
}

void Transport::write(QByteArray bytes)
{
    // Without a socket the bytes are dropped silently. The caller learns of it at the next read,
    // which returns false, and failure() then says NotConnected.
    if (!m_sock || bytes.isEmpty()) return;
    if (m_deflate) {
        QByteArray plain;
        plain.swap(bytes);
        bytes = m_deflate->compress(plain);
        plain.fill('\0');
    }
    m_sock->write(bytes);
    bytes.fill('\0');  // may hold a password
    // Sends what the system takes without blocking; the remainder goes out during later waits on
    // the socket.
    m_sock->flush();
}

// Returns false so that a reading method can record the reason and leave in one statement.
bool Transport::fail(Fault f, const QString &why)
{
    m_fault = f;
    m_faultText = why;
    return false;
}

Failure Transport::failure(const std::optional<QByteArray> &bye) const
{
    // Faults found above the socket come first, because the socket itself may be healthy then and
    // its error would mislead.
    switch (m_fault) {
    case Fault::Cancelled:
        return Failure::of(ErrorKind::Cancelled, QStringLiteral("cancelled while waiting for the server"));
    case Fault::Stream:
        return Failure::of(ErrorKind::ProtocolError, QStringLiteral("the server broke the protocol: %1").arg(m_faultText),
                           m_faultText);
    case Fault::LineTooLong:
        return Failure::of(ErrorKind::ProtocolError, m_faultText);
    case Fault::None:
    case Fault::Socket: break;
    }
    if (!m_sock) return Failure::of(ErrorKind::NotConnected, QStringLiteral("no open connection to the server"));
    if (m_sock->error() == QAbstractSocket::SocketTimeoutError)
        return Failure::of(ErrorKind::TimedOut, QStringLiteral("timed out waiting for the server"));
    QString why = m_sock->errorString();
    if (bye) why += QStringLiteral(" (the server said BYE: %1)").arg(QString::fromLatin1(*bye));
    return Failure::of(ErrorKind::ConnectionLost, QStringLiteral("connection to the server lost: %1").arg(why));
}

// Without block it returns true even when nothing has arrived. With block it waits only if no
// bytes are there yet, and bytes that came just before the connection closed are still delivered.
bool Transport::read(bool block, const Sink &sink, const std::function<bool()> &stop)
{
    if (!m_sock) return fail(Fault::Socket);
    if (!block) {
        // Whatever has arrived, without waiting.
        if (m_sock->bytesAvailable() <= 0) m_sock->waitForReadyRead(0);
    } else if (m_sock->bytesAvailable() <= 0
               && !waitSliced([this](int ms) { return m_sock->waitForReadyRead(ms) || m_sock->bytesAvailable() > 0; })) {
        return cancelled() ? fail(Fault::Cancelled) : fail(Fault::Socket);
    }
    // stop is asked before each chunk, not within one: with 2.5 MiB waiting, at most 1 MiB more is
    // taken after the caller has had enough. The rest stays in the socket.
    while (m_sock->bytesAvailable() > 0 && !(stop && stop())) {
        const qint64 n = qMin<qint64>(m_sock->bytesAvailable(), kReadChunk);
        // The buffer only grows and is reused for each chunk, so a sink must copy whatever it
        // wants to keep.
        if (m_chunk.size() < n) m_chunk.resize(int(n));
        const qint64 got = m_sock->read(m_chunk.data(), n);
        if (got <= 0) break;
        // Counted before decompression, so with deflate on this differs from what the sink
        // receives.
        m_received += got;
        if (!m_deflate) {
            sink(m_chunk.constData(), got);
            continue;
        }
        try {
            m_deflate->decompress(QByteArray::fromRawData(m_chunk.constData(), int(got)),
                                  [&](const QByteArray &piece) { sink(piece.constData(), piece.size()); });
        } catch (const StreamError &e) {
            return fail(Fault::Stream, QString::fromUtf8(e.what()));
        }
    }
    return true;
}

// True means that the connection holds, not that there is something to read. The wait isn't
// sliced, so a cancel goes unseen for up to ms.
bool Transport::waitReadable(int ms)
{
    if (!m_sock) return fail(Fault::Socket);
    if (m_sock->bytesAvailable() > 0 || m_sock->waitForReadyRead(ms) || m_sock->bytesAvailable() > 0) return true;
    // Silence is no failure here.
    return m_sock->error() == QAbstractSocket::SocketTimeoutError ? true : fail(Fault::Socket);
}

// Takes whole lines and asks done before each, so bytes after the last wanted line stay in the
// socket for read(). It bypasses m_deflate and therefore suits only the time before
// startCompression().
bool Transport::readLines(const Sink &sink, const std::function<bool()> &done, qint64 maxLine)
{
    while (!done()) {
        if (!m_sock) return fail(Fault::Socket);
        if (m_sock->canReadLine()) {
            const QByteArray line = m_sock->readLine();
            m_received += line.size();
            // The line is passed on with its line end.
            sink(line.constData(), line.size());
        } else if (m_sock->bytesAvailable() > maxLine) {
            // The limit applies to a line still incomplete: with maxLine 1000, 1001 bytes without
            // a line end fail, while a longer line that has arrived whole is accepted.
            return fail(Fault::LineTooLong, QStringLiteral("the server's answer has no line end"));
        } else if (!m_sock->waitForReadyRead(m_timeoutMs) && !m_sock->canReadLine()) {
            return fail(Fault::Socket);
        }
    }
    return true;
}

// From here on write() compresses and read() decompresses everything, so both sides must switch at
// the same point in the stream.
void Transport::startCompression()
{
    // A second call keeps the running state, since a fresh one would not continue the stream
    // already begun.
    if (!m_deflate) m_deflate = std::make_unique<DeflateLink>();
}

} // namespace imap
