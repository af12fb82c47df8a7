#include "session/connection.h"

#include "mail/imap/imaperror.h"
#include "utils/confighelp.h"
#include "utils/diag.h"
#include "utils/settingsstore.h"

std::optional<netstate::Proxy> configured_proxy(const SettingsStore &settings)
{
    netstate::ProxyKind kind = netstate::ProxyKind::Http;
    switch (settings.proxyType()) {
    case ProxyType::Disabled: return std::nullopt;
    case ProxyType::Http:
    case ProxyType::Https: kind = netstate::ProxyKind::Http; break;  // the tunnel to the proxy itself is plain
    case ProxyType::Socks4: kind = netstate::ProxyKind::Socks4; break;
    case ProxyType::Socks5: kind = netstate::ProxyKind::Socks5; break;
    }
    const QString portText = settings.proxyPort();
    const std::optional<int> port = netstate::portNumber(portText);
    if (!port)
        throw imap::ImapError(imap::Failure::of(imap::ErrorKind::ProxyInvalid,
                                                QStringLiteral("proxy port \"%1\" is not a whole number").arg(portText),
                                                QStringLiteral("port"), imap::Peer::Proxy));
    diag::out(QStringLiteral("Proxy %1: %2:%3").arg(proxy_type_key(settings.proxyType()).toLower(), settings.proxyHost(), portText));
    netstate::Proxy proxy;
    proxy.kind = kind;
    proxy.host = settings.proxyHost();
    proxy.port = *port;
    // A proxy that asks for a user name gets it, with the password from the
    // credential store.
    proxy.user = settings.proxyUser();
    if (!proxy.user.isEmpty()) proxy.password = get_proxy_password();
    return proxy;
}
