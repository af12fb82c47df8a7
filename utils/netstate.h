#pragma once
// How a connection goes: directly or through a proxy, and how long it waits
// for each answer. Values, built by the caller from the settings for each
// connection (session/connection.h) and handed down with it.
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

// A first connection may meet a slow start of the network and gets the
// longer limit; once a login reached the server, later ones get the shorter.
constexpr int kInitialTimeoutMs = 30000;
constexpr int kInstalledTimeoutMs = 10000;

// A web request's way: the proxy (none: straight to the site) and the
// connect / stalled-transfer limit.
struct Route {
    std::optional<Proxy> proxy;
    int timeoutMs = kInitialTimeoutMs;
};

// ---- Left for mail/imap/serverchoice.cpp's enable_proxy_with and the
// Client::open overload that takes a Snapshot, which nothing of the program
// calls any more; they go together. Nothing reads this state.
struct Snapshot {
    std::optional<Proxy> proxy;     // absent: connect directly
    std::optional<int> timeoutMs;   // absent: no time-out installed yet
};
Snapshot snapshot();
void setProxy(const Proxy &p);
void clearProxy();
void installTimeout(int ms = kInstalledTimeoutMs);
int effectiveTimeoutMs(const Snapshot &s);

// A port text: decimal digits with an optional sign, white space around it;
// none when it is not a whole number. Numbers beyond int saturate; like any
// number outside 0..65535 they are accepted here and make the later
// connection fail.
std::optional<int> portNumber(const QString &text);
void resetForTests();

} // namespace netstate
