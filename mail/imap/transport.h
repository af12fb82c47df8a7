#pragma once
// The byte stream under an IMAP connection: TCP to the server, directly or
// through a proxy (our own handshakes, proxyhandshake.h), TLS with the
// server's chain and host name verified, and COMPRESS's deflate once it is
// switched on. It knows nothing of commands and responses: the client
// (imapclient.h) writes command lines through it and hands what it reads to
// the pipeline (pipeline.h), which keeps the commands apart from the socket.
//
// Made for worker threads without an event loop: every wait is limited by
// the connection's time-out and, where a cancel flag is set, cut into
// slices so that another thread can end it within about a tenth of a second.
#include "mail/imap/deflate.h"
#include "mail/imap/imaperror.h"
#include "utils/netstate.h"

#include <QByteArray>
#include <QHostInfo>
#include <QSslSocket>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace imap {

class Transport {
public:
    Transport() = default;
    ~Transport();
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    // Resolves host, connects to its port (through the proxy when given),
    // then TLS with the host name verified. Throws ImapError naming the
    // kind (host not found, refused, proxy, TLS, time-out, cancelled); the
    // socket is gone then.
    void open(const QString &host, quint16 port, const std::optional<netstate::Proxy> &proxy, int timeoutMs);
    bool isOpen() const { return bool(m_sock); }
    // Drops the connection at once (no goodbye).
    void abort();

    // Writes a command line (compressed while compressing) and wipes the
    // caller's copy, which may hold a password. Writes are buffered by the
    // socket and go out while we wait for data.
    void write(QByteArray bytes);

    // What the server has sent, as it came off the link (inflated while
    // compressing), handed to `sink` in pieces lent for the call. With
    // `block`, waits for the first piece when nothing is there yet. False
    // when the connection failed (time-out, closed, cancelled, a broken
    // deflate stream): failure() says why. `stop` is asked between pieces:
    // true leaves the rest in the socket.
    using Sink = std::function<void(const char *data, qint64 size)>;
    bool read(bool block, const Sink &sink, const std::function<bool()> &stop = {});
    // Waits at most `ms` for data; silence is no failure. False when the
    // connection failed (failure() says why).
    bool waitReadable(int ms);
    // Reads one line (LF included) at a time, uncompressed, up to and
    // including the one for which `done` says true: what follows stays in
    // the socket (COMPRESS's answer, after which the stream is deflated).
    // False when the connection failed or a line exceeds `maxLine`.
    bool readLines(const Sink &sink, const std::function<bool()> &done, qint64 maxLine);
    // From now on both directions are deflated (COMPRESS=DEFLATE's OK came).
    void startCompression();
    bool compressing() const { return bool(m_deflate); }

    // Why the last read or wait failed. `bye`: the server's BYE, when it
    // said one, named in a lost connection's text.
    Failure failure(const std::optional<QByteArray> &bye = std::nullopt) const;

    qint64 bytesReceived() const { return m_received; }
    bool serverOnThisMachine() const { return m_onThisMachine; }
    int timeoutMs() const { return m_timeoutMs; }
    void setCancelFlag(const std::atomic<bool> *flag) { m_cancel = flag; }
    bool cancelled() const { return m_cancel && m_cancel->load(); }

private:
    enum class Fault { None, Socket, Cancelled, Stream, LineTooLong };
    [[noreturn]] void openFailed(Failure f);
    QHostInfo lookUp(const QString &host);
    bool waitConnected(int ms);
    bool waitSliced(const std::function<bool(int)> &wait);
    bool fail(Fault f, const QString &why = QString());

    std::unique_ptr<QSslSocket> m_sock;
    std::unique_ptr<DeflateLink> m_deflate;
    const std::atomic<bool> *m_cancel = nullptr;
    qint64 m_received = 0;
    bool m_onThisMachine = false;
    int m_timeoutMs = netstate::kInitialTimeoutMs;
    Fault m_fault = Fault::None;
    QString m_faultText;
    QByteArray m_chunk;  // read buffer, kept from one read to the next
};

} // namespace imap
