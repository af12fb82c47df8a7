#include "utils/settingsstore.h"

#include "utils/diag.h"

#include <QFileInfo>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace {

// Every key the program keeps, its JSON type and its default: the one place
// they are written down.
struct Key {
    const char *name;
    ordered_json::value_t type;
    ordered_json fallback;
};

const Key kKeys[] = {
    {"language", ordered_json::value_t::string, "English"},
    {"firstrun", ordered_json::value_t::boolean, true},
    {"theme", ordered_json::value_t::string, "light"},
    {"proxy_type", ordered_json::value_t::string, "Disabled"},
    {"proxy_ip", ordered_json::value_t::string, "127.0.0.1"},
    {"proxy_port", ordered_json::value_t::string, "1080"},
    {"delafterextract", ordered_json::value_t::boolean, false},
    {"lean_reading", ordered_json::value_t::boolean, true},
    {"provider", ordered_json::value_t::string, "Outlook"},
    {"imap_host", ordered_json::value_t::string, ""},
    {"imap_port", ordered_json::value_t::number_unsigned, std::uint64_t(993)},
    {"proxy_user", ordered_json::value_t::string, ""},
    {"imapaccount", ordered_json::value_t::string, ""},
    {"imapapppass", ordered_json::value_t::string, ordered_json()},
    {"remembered_choices", ordered_json::value_t::array, ordered_json::array()},
    {"signin_ways", ordered_json::value_t::array, ordered_json::array()},
    {"window_layout", ordered_json::value_t::object, ordered_json::object()},
    // Browser sign-in's application IDs where a copy sets its own.
    {"oauth_microsoft_client_id", ordered_json::value_t::string, ordered_json()},
    {"oauth_microsoft_client_secret", ordered_json::value_t::string, ordered_json()},
    {"oauth_google_client_id", ordered_json::value_t::string, ordered_json()},
    {"oauth_google_client_secret", ordered_json::value_t::string, ordered_json()},
};

const Key &keyOf(const char *name)
{
    for (const Key &k : kKeys)
        if (std::strcmp(k.name, name) == 0) return k;
    throw std::logic_error(std::string("no such setting: ") + name);
}

const char *const kProxyKeys[] = {"Disabled", "HTTP", "HTTPS", "SOCKS4", "SOCKS5"};

QString qtext(const ordered_json &j)
{
    return QString::fromStdString(j.get_ref<const std::string &>());
}

} // namespace

QString proxy_type_key(ProxyType type)
{
    return QString::fromLatin1(kProxyKeys[int(type)]);
}

ProxyType proxy_type_from_key(const QString &text)
{
    for (int i = 1; i < int(std::size(kProxyKeys)); ++i)
        if (text.compare(QLatin1String(kProxyKeys[i]), Qt::CaseInsensitive) == 0) return ProxyType(i);
    return ProxyType::Disabled;
}

SettingsStore::SettingsStore(const QString &path) : m_path(path)
{
    if (!QFileInfo::exists(path)) return;  // a first start
    if (!keep_owner_only(path)) diag::error("settings", QStringLiteral("%1: cannot be made readable by its owner only").arg(path));
    try {
        m_data = file2json(path);
        if (!m_data.is_object())
            throw std::runtime_error(QStringLiteral("%1: does not hold a JSON object").arg(path).toStdString());
    } catch (const std::exception &e) {
        diag::error("settings", QStringLiteral("%1; starting from the defaults").arg(QString::fromUtf8(e.what())));
        m_data = ordered_json::object();
        return;
    }
    for (const Key &k : kKeys) {
        const auto it = m_data.find(k.name);
        if (it != m_data.end() && it->type() != k.type)
            diag::error("settings", QStringLiteral("\"%1\" in %2 is %3, not %4; using the default")
                                        .arg(QLatin1String(k.name), path, QLatin1String(it->type_name()),
                                             QLatin1String(ordered_json(k.type).type_name())));
    }
}

const ordered_json *SettingsStore::member(const char *key) const
{
    const Key &k = keyOf(key);
    const auto it = m_data.find(key);
    if (it != m_data.end() && it->type() == k.type) return &*it;
    return &k.fallback;
}

QString SettingsStore::text(const char *key) const
{
    const ordered_json *v = member(key);
    return v->is_string() ? qtext(*v) : QString();
}

bool SettingsStore::flag(const char *key) const
{
    return member(key)->get<bool>();
}

ordered_json SettingsStore::structured(const char *key) const
{
    return *member(key);
}

std::optional<QString> SettingsStore::optionalText(const std::string &key) const
{
    const auto it = m_data.find(key);
    if (it == m_data.end() || !it->is_string()) return std::nullopt;
    return qtext(*it);
}

void SettingsStore::set(const char *key, const ordered_json &value)
{
    keyOf(key);  // only known keys
    m_data[key] = value;
}

QString SettingsStore::language() const { return text("language"); }
void SettingsStore::setLanguage(const QString &language) { set("language", language.toStdString()); }
bool SettingsStore::firstRun() const { return flag("firstrun"); }
void SettingsStore::setFirstRun(bool firstRun) { set("firstrun", firstRun); }

QString SettingsStore::theme() const
{
    // What the style-sheet provider does with a name it does not know.
    return text("theme") == QLatin1String("dark") ? QStringLiteral("dark") : QStringLiteral("light");
}
void SettingsStore::setTheme(const QString &theme) { set("theme", theme.toStdString()); }

ProxyType SettingsStore::proxyType() const { return proxy_type_from_key(text("proxy_type")); }
void SettingsStore::setProxyType(ProxyType type) { set("proxy_type", proxy_type_key(type).toStdString()); }
QString SettingsStore::proxyHost() const { return text("proxy_ip"); }
void SettingsStore::setProxyHost(const QString &host) { set("proxy_ip", host.toStdString()); }
QString SettingsStore::proxyPort() const { return text("proxy_port"); }
void SettingsStore::setProxyPort(const QString &port) { set("proxy_port", port.toStdString()); }

bool SettingsStore::deleteAfterExtract() const { return flag("delafterextract"); }
void SettingsStore::setDeleteAfterExtract(bool on) { set("delafterextract", on); }
bool SettingsStore::leanReading() const { return flag("lean_reading"); }
void SettingsStore::setLeanReading(bool on) { set("lean_reading", on); }

QString SettingsStore::provider() const { return text("provider"); }
void SettingsStore::setProvider(const QString &provider) { set("provider", provider.toStdString()); }
QString SettingsStore::serverHost() const { return text("imap_host"); }
void SettingsStore::setServerHost(const QString &host) { set("imap_host", host.toStdString()); }

quint16 SettingsStore::serverPort() const
{
    const auto port = member("imap_port")->get<std::uint64_t>();
    return port >= 1 && port <= 65535 ? quint16(port) : quint16(993);
}
void SettingsStore::setServerPort(quint16 port) { set("imap_port", std::uint64_t(port)); }

QString SettingsStore::proxyUser() const { return text("proxy_user"); }
void SettingsStore::setProxyUser(const QString &user) { set("proxy_user", user.toStdString()); }

QString SettingsStore::account() const { return text("imapaccount"); }
void SettingsStore::setAccount(const QString &account) { set("imapaccount", account.toStdString()); }

std::optional<QString> SettingsStore::legacyAppPassword() const { return optionalText("imapapppass"); }
void SettingsStore::dropLegacyAppPassword() { m_data.erase("imapapppass"); }

std::string SettingsStore::oauthClientIdKey(const QString &providerKey)
{
    return "oauth_" + providerKey.toStdString() + "_client_id";
}

std::optional<QString> SettingsStore::oauthClientId(const QString &providerKey) const
{
    return optionalText(oauthClientIdKey(providerKey));
}

std::string SettingsStore::oauthClientSecretKey(const QString &providerKey)
{
    return "oauth_" + providerKey.toStdString() + "_client_secret";
}

std::optional<QString> SettingsStore::oauthClientSecret(const QString &providerKey) const
{
    return optionalText(oauthClientSecretKey(providerKey));
}

ordered_json SettingsStore::rememberedChoices() const { return structured("remembered_choices"); }
void SettingsStore::setRememberedChoices(const ordered_json &list) { set("remembered_choices", list); }
ordered_json SettingsStore::signInWays() const { return structured("signin_ways"); }
void SettingsStore::setSignInWays(const ordered_json &list) { set("signin_ways", list); }
ordered_json SettingsStore::windowLayout() const { return structured("window_layout"); }
void SettingsStore::setWindowLayout(const ordered_json &layout) { set("window_layout", layout); }

void SettingsStore::save() const
{
    if (m_path.isEmpty()) throw std::runtime_error("the settings have no file");
    json2file(m_path, m_data);
}

bool SettingsStore::saveOrReport(const char *what) const noexcept
{
    try {
        save();
        return true;
    } catch (const std::exception &e) {
        diag::error(what, e);
        return false;
    }
}
