#include "mail/oauth/oauthproviders.h"

#include "utils/settingsstore.h"

#include <mutex>

namespace oauth {

namespace {

Provider builtInMicrosoft()
{
    Provider p;
    p.key = QStringLiteral("microsoft");
    p.displayName = QStringLiteral("Outlook");
    // "common": work, school and personal accounts alike.
    p.authorizeUrl = QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
    p.tokenUrl = QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token");
    p.scope = QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All offline_access");
    p.mailScope = QStringLiteral("IMAP.AccessAsUser.All");
    p.scopeOnRefresh = true;
    p.clientId = QString::fromLatin1(kMicrosoftClientIdPlaceholder);
    p.imapHosts = QStringList{QStringLiteral("outlook.office365.com"), QStringLiteral("imap-mail.outlook.com")};
    // Outlook.com and Microsoft 365 take no passwords from mail programs.
    p.signInByDefault = true;
    return p;
}

Provider builtInGoogle()
{
    Provider p;
    p.key = QStringLiteral("google");
    p.displayName = QStringLiteral("Gmail");
    p.authorizeUrl = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
    p.tokenUrl = QStringLiteral("https://oauth2.googleapis.com/token");
    p.scope = QStringLiteral("https://mail.google.com/");
    p.mailScope = QStringLiteral("https://mail.google.com/");
    p.clientId = QString::fromLatin1(kGoogleClientIdPlaceholder);
    // A refresh token with the first grant (installed applications get one
    // anyway; web clients only with this).
    p.extraAuthorizationParams = Params{{QStringLiteral("access_type"), QStringLiteral("offline")}};
    p.imapHosts = QStringList{QStringLiteral("imap.gmail.com"), QStringLiteral("imap.googlemail.com")};
    return p;
}

std::mutex g_lock;
Provider g_table[2] = {builtInMicrosoft(), builtInGoogle()};

} // namespace

bool is_placeholder_client_id(const QString &id)
{
    const QString t = id.trimmed();
    return t.isEmpty() || t == QLatin1String(kMicrosoftClientIdPlaceholder)
        || t == QLatin1String(kGoogleClientIdPlaceholder);
}

std::string client_id_config_key(const Provider &p)
{
    return SettingsStore::oauthClientIdKey(p.key);
}


std::optional<Provider> provider_for_server(const QString &imapHost)
{
    const QString host = imapHost.trimmed().toLower();
    std::lock_guard<std::mutex> l(g_lock);
    for (const Provider &p : g_table)
        if (p.imapHosts.contains(host)) return p;
    return std::nullopt;
}

Provider microsoft_provider()
{
    std::lock_guard<std::mutex> l(g_lock);
    return g_table[0];
}

Provider google_provider()
{
    std::lock_guard<std::mutex> l(g_lock);
    return g_table[1];
}

Provider with_configured_client(const Provider &p, const SettingsStore &settings)
{
    Provider out = p;
    if (const std::optional<QString> id = settings.oauthClientId(p.key))
        if (!id->trimmed().isEmpty()) out.clientId = id->trimmed();
    if (const std::optional<QString> secret = settings.oauthClientSecret(p.key)) out.clientSecret = secret->trimmed();
    return out;
}

void override_provider_for_tests(const Provider &p)
{
    std::lock_guard<std::mutex> l(g_lock);
    if (p.key.isEmpty()) {
        g_table[0] = builtInMicrosoft();
        g_table[1] = builtInGoogle();
        return;
    }
    for (Provider &entry : g_table)
        if (entry.key == p.key) entry = p;
}

} // namespace oauth
