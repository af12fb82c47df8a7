#include "mail/serverchoice.h"

QString choose_server(const QString &providerText)
{
    const QString key = providerText.toLower();
    if (key == QLatin1String("gmail")) return QStringLiteral("imap.gmail.com");
    if (key == QLatin1String("outlook")) return QStringLiteral("outlook.office365.com");
    if (key == QLatin1String("qq mail")) return QStringLiteral("imap.qq.com");
    if (key == QLatin1String("aol")) return QStringLiteral("imap.aol.com");
    return providerText;
}

void enable_proxy_with(const ordered_json &, const ordered_json &, const ordered_json &)
{
}
