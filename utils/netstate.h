#pragma once
// Process-wide network state: the proxy that the Login and Extract clicks
// install and the default time-out that the first folder listing installs.
// Written by the UI thread and the listing worker, read by every thread that
// opens a connection, so it sits behind one lock; a connection takes one
// consistent snapshot when it opens and keeps it for its whole life.
#include <QString>
#include <optional>

namespace netstate {

enum class ProxyKind { Http, Socks4, Socks5 };

struct Proxy {
    ProxyKind kind = ProxyKind::Http;
    QString host;   // address or host name, as configured
    int port = 0;   // whole number as converted; may be outside 0..65535
    // For a proxy that asks for them (none when the user name is empty).
    // The password comes from the credential store, never the configuration.
    QString user;
    QString password;
};

struct Snapshot {
    std::optional<Proxy> proxy;     // absent: connect directly
    std::optional<int> timeoutMs;   // absent: no time-out installed yet
};

// Default limit for connections opened before the listing installed the
// 10-second time-out, so that a first connection can never hang forever.
constexpr int kInitialTimeoutMs = 30000;
constexpr int kInstalledTimeoutMs = 10000;

Snapshot snapshot();
void setProxy(const Proxy &p);
void clearProxy();
void installTimeout(int ms = kInstalledTimeoutMs);
// The limit a new connection uses: the installed time-out, else the initial one.
int effectiveTimeoutMs(const Snapshot &s);
// Test hook: back to the empty state of a fresh start.
void resetForTests();

} // namespace netstate
