#pragma once
// Proxy handshakes spoken on a socket that is already connected, in plain
// mode, to the proxy: afterwards the socket is a byte pipe to the destination
// and TLS can start on it.
#include "utils/netstate.h"

#include <QHostAddress>
#include <QSslSocket>

// Asks the proxy on `sock` for a connection to dest:port (HTTP CONNECT,
// SOCKS4 with an empty user id, or SOCKS5 without authentication). Each wait
// for the proxy's answer is limited to timeoutMs. Throws std::runtime_error
// (or a subclass) when the proxy refuses, answers garbage, closes or stalls.
void proxy_handshake(QSslSocket &sock, netstate::ProxyKind kind, const QHostAddress &dest,
                     quint16 port, int timeoutMs);
