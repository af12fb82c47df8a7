/*
 * Turns the proxy settings into the value a connection is made with. proxy_port_number parses the
 * port text and configured_proxy uses it once a proxy type is chosen: a disabled proxy comes back
 * as nullopt, while a port that is no number ends in an exception, so the two cases stay apart.
 */
#include "app/session/connection.h"

#include "mail/imap/imaperror.h"
#include "utils/diag.h"
#include "utils/settingsstore.h"

#include <climits>

std::optional<int> proxy_port_number(const QString &text)
{
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    if (i == t.size()) return std::nullopt;
    qint64 value = 0;
    for (; i < t.size(); ++i) {
        // The category is tested because digitValue also answers for characters such as a
        // superscript two; decimal digits of other scripts pass.
        const int digit = t[i].category() == QChar::Number_DecimalDigit ? t[i].digitValue() : -1;
        if (digit < 0) return std::nullopt;
        // Capped at one past INT_MAX, so long input cannot overflow and the negated cap is exactly
        // INT_MIN: "99999999999" gives 2147483647, "-99999999999" gives -2147483648.
        value = qMin<qint64>(value * 10 + digit, qint64(INT_MAX) + 1);
    }
    if (negative) value = -value;
    return int(qBound<qint64>(INT_MIN, value, INT_MAX));
}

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
    const std::optional<int> port = proxy_port_number(portText);
    if (!port)
        throw imap::ImapError(imap::Failure::of(imap::ErrorKind::ProxyInvalid,
                                                QStringLiteral("proxy port \"%1\" is not a whole number").arg(portText),
                                                QStringLiteral("port"), imap::Peer::Proxy));
    diag::out(QStringLiteral("Proxy %1: %2:%3").arg(proxy_type_key(settings.proxyType()).toLower(), settings.proxyHost(), portText));
    return netstate::Proxy{kind, settings.proxyHost(), *port, {}, {}};
}
