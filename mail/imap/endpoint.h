#pragma once
// Everything a connection to the mail server needs, as one value: where
// (host and port, implicit TLS), who (account and credential), through what
// (a proxy or none) and how long to wait for each answer. Built by the caller
// from its settings and handed to a worker; nothing of it is process-wide.
#include "mail/imap/credential.h"
#include "utils/netstate.h"

#include <QString>
#include <optional>

namespace imap {

// IMAP over implicit TLS (RFC 8314).
constexpr quint16 kImapsPort = 993;

struct Endpoint {
    QString host;
    quint16 port = kImapsPort;
    QString account;
    Credential credential;
    std::optional<netstate::Proxy> proxy;  // absent: connect directly
    int timeoutMs = netstate::kInitialTimeoutMs;  // each wait for the server or the proxy
};

} // namespace imap
