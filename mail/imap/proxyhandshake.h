#pragma once
// Tunnels through HTTP CONNECT, SOCKS4 and SOCKS5 proxies, written by hand so
// that the same QSslSocket carries the handshake in plain mode and then TLS.
// The proxy is always given an address resolved on this machine, never a name.
#include "utils/netstate.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <stdexcept>

class QSslSocket;

// What went wrong in a proxy exchange; the text names the proxy kind and
// what the proxy answered.
class ProxyError : public std::runtime_error {
public:
    enum class Kind {
        Refused,   // the proxy answered in its protocol and refused (or cannot do) the tunnel
        BadReply,  // the answer is not the proxy's protocol, or more came than it should
        TimedOut,  // no complete answer within the time limit
        Closed,    // the proxy closed the connection, or it broke
        AuthRefused,  // the proxy wants a user name and password, or refused the ones given
    };
    ProxyError(Kind kind, const std::string &what, const QString &answer = QString())
        : std::runtime_error(what), m_kind(kind), m_answer(answer)
    {
    }
    Kind kind() const { return m_kind; }
    // What the proxy said in its own words, where its protocol has words (an
    // HTTP proxy's status code and reason, "403 Access violation"); empty
    // otherwise.
    const QString &answer() const { return m_answer; }

private:
    Kind m_kind;
    QString m_answer;
};

// `sock` is connected in plain mode to the proxy. On return the tunnel to
// dest:port is open and nothing after the proxy's reply has been read, so
// the caller can start TLS on the same socket. Uses blocking waits only (fit
// for QThread::run() without an event loop); timeoutMs bounds the whole
// exchange (negative: no limit). With a user name the proxy may ask for
// them: HTTP Basic for CONNECT, RFC 1929 user name and password for SOCKS5,
// the user id of SOCKS4 (which has no password). Throws ProxyError naming
// the proxy kind and what the proxy answered on any failure or time-out; the
// password never appears in it.
void proxy_handshake(QSslSocket &sock, netstate::ProxyKind kind, const QHostAddress &dest,
                     quint16 port, int timeoutMs, const QString &user = QString(),
                     const QString &password = QString());

// The wire formats as pure functions over bytes. Every check throws
// ProxyError with a message that starts with the proxy kind.
namespace proxywire {

// Largest HTTP reply head we accept before calling the proxy broken.
constexpr int kMaxHttpReplyHead = 16 * 1024;

// "CONNECT 127.0.0.2:993 HTTP/1.1" with a Host header; IPv6 in brackets.
// With a user name, a Proxy-Authorization header of the Basic scheme
// (RFC 7617: user and password as UTF-8).
QByteArray httpConnectRequest(const QHostAddress &dest, quint16 port, const QString &user = QString(),
                              const QString &password = QString());
// Length of the reply head up to and including its blank line, or -1 while
// the blank line has not arrived. Lines may end in CRLF or a bare LF.
int httpReplyHeadLength(const QByteArray &soFar);
// Accepts a head whose status line carries a 2xx code; any other status,
// or a status line that is not HTTP, fails naming what the proxy said
// (407 and 401 as AuthRefused).
void checkHttpConnectReply(const QByteArray &head);

// VN=4, CD=1, port, IPv4 address, the user id (may be empty). An IPv6
// destination cannot be carried by SOCKS4 and fails.
QByteArray socks4ConnectRequest(const QHostAddress &dest, quint16 port, const QString &userId = QString());
constexpr int kSocks4ReplyLength = 8;
// The reply's length (8); fails as soon as its first byte is not version 0,
// so that a SOCKS5-only proxy's short "05 FF" is named for what it is.
int socks4ReplyLength(const QByteArray &soFar);
// Checks the 8-byte reply: version 0 and code 0x5A (granted).
void checkSocks4Reply(const QByteArray &reply);

// Version 5 offering 00 (no authentication), and 02 (user name and
// password) too when the caller has them.
QByteArray socks5Greeting(bool offerPassword = false);
constexpr int kSocks5MethodReplyLength = 2;
// The method reply's length (2); fails as soon as its first byte is not 5.
int socks5MethodReplyLength(const QByteArray &soFar);
// Checks the method choice: version 5 and method 00, or 02 where it was
// offered; returns the method chosen.
quint8 checkSocks5MethodReply(const QByteArray &reply, bool passwordOffered = false);
// RFC 1929: version 1, the user name and the password as UTF-8, each at
// most 255 bytes (a longer one fails before anything is sent).
QByteArray socks5PasswordRequest(const QString &user, const QString &password);
constexpr int kSocks5PasswordReplyLength = 2;
// Checks the answer: version 1 and status 0; any other status is AuthRefused.
void checkSocks5PasswordReply(const QByteArray &reply);
// CONNECT with ATYP 1 (IPv4) or 4 (IPv6) for the resolved address.
QByteArray socks5ConnectRequest(const QHostAddress &dest, quint16 port);
// The whole length of a CONNECT reply as far as the bytes read so far tell
// (it grows once the address type and a name's length byte are known). Fails
// as soon as those bytes show a wrong version, a refusal or an unknown type.
int socks5ConnectReplyLength(const QByteArray &soFar);
// What a proxy names as its own end of the tunnel.
struct BoundAddress {
    QString host;   // dotted IPv4, IPv6 text or the name the proxy sent
    quint16 port = 0;
};
// Checks a complete CONNECT reply and returns its bound address.
BoundAddress parseSocks5ConnectReply(const QByteArray &reply);
// The text for a SOCKS5 reply code ("connection refused" for 5, ...).
QString socks5ReplyText(int rep);

} // namespace proxywire
