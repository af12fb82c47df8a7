#include "mail/imap/serverchoice.h"

#include "mail/imap/imaperror.h"
#include "utils/diag.h"
#include "utils/netstate.h"

#include <climits>
#include <stdexcept>

QString choose_server(const QString &providerText)
{
    const QString key = providerText.toLower();
    if (key == QLatin1String("gmail")) return QStringLiteral("imap.gmail.com");
    if (key == QLatin1String("outlook")) return QStringLiteral("outlook.office365.com");
    if (key == QLatin1String("qq mail")) return QStringLiteral("imap.qq.com");
    if (key == QLatin1String("aol")) return QStringLiteral("imap.aol.com");
    return providerText;
}

namespace {

// A proxy setting the connection cannot use: `which` is "type", "address"
// or "port".
[[noreturn]] void invalid(const QString &text, const char *which)
{
    throw imap::ImapError(imap::Failure::of(imap::ErrorKind::ProxyInvalid, text, QLatin1String(which), imap::Peer::Proxy));
}

QString configText(const ordered_json &v, const char *key, const char *which)
{
    if (!v.is_string())
        invalid(QStringLiteral("configuration value %1 is not text but %2").arg(QLatin1String(key), QLatin1String(v.type_name())),
                which);
    return QString::fromStdString(v.get_ref<const std::string &>());
}

// A port text as netstate reads it; anything else is refused.
int portNumber(const QString &text)
{
    const std::optional<int> port = netstate::portNumber(text);
    if (!port) invalid(QStringLiteral("proxy port \"%1\" is not a whole number").arg(text), "port");
    return *port;
}

} // namespace

void enable_proxy_with(const ordered_json &proxy_type, const ordered_json &proxy_ip,
                       const ordered_json &proxy_port)
{
    struct Kind {
        const char *key;
        netstate::ProxyKind kind;
    };
    static const Kind kinds[] = {
        {"http", netstate::ProxyKind::Http},
        {"https", netstate::ProxyKind::Http},   // the tunnel to the proxy itself is plain
        {"socks5", netstate::ProxyKind::Socks5},
        {"socks4", netstate::ProxyKind::Socks4},
    };
    const QString type = configText(proxy_type, "proxy_type", "type").toLower();
    for (const Kind &k : kinds) {
        if (type != QLatin1String(k.key)) continue;
        const QString ip = configText(proxy_ip, "proxy_ip", "address");
        const QString portText = configText(proxy_port, "proxy_port", "port");
        diag::out(QStringLiteral("Proxy %1: %2:%3").arg(QLatin1String(k.key), ip, portText));
        netstate::setProxy({k.kind, ip, portNumber(portText), {}, {}});
        return;
    }
    // "Disabled" in any language, or a type we do not know: what the user
    // chose in the settings is what the next connection uses, so go direct.
    netstate::clearProxy();
}
