#include "mail/proxyhandshake.h"

#include <stdexcept>

void proxy_handshake(QSslSocket &, netstate::ProxyKind, const QHostAddress &, quint16, int)
{
    throw std::runtime_error("proxy not supported yet");
}
