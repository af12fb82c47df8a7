#pragma once
// The user's settings, typed: read from the configuration file once, kept in
// memory, written back whole and atomically on save(). The keys, their JSON
// types and their defaults are written down once, in settingsstore.cpp.
//
// The file is one JSON object. Members the program does not know are kept,
// in their place; a key stored again stays where it was, a new key goes to
// the end (json2file's written form).
//
// Reading never fails: a missing file is a first start (nothing reported);
// a file that cannot be read, is not UTF-8 JSON or holds no object is
// reported on standard error once and read as empty (the next save replaces
// it); a known key of another JSON type is reported once and reads as its
// default (it stays in the file until it is set).
//
// Older files read as before: a proxy type is matched without regard to
// case, and a caption of "Disabled" in any language means no proxy; an
// imapapppass member (from before the credential store) is offered as
// legacyAppPassword().
//
// The file is readable by its owner only: json2file writes it so, and a file
// group or others could read is tightened when it is read.
//
// Not thread-safe: the application thread owns it; workers get values.
#include "utils/json2file.h"

#include <QString>

#include <optional>

enum class ProxyType { Disabled, Http, Https, Socks4, Socks5 };

// The key a proxy type is stored under ("Disabled", "HTTP", "HTTPS",
// "SOCKS4", "SOCKS5"), and the type of a stored text: the keys without
// regard to case; any other text (a translated "Disabled") is Disabled.
QString proxy_type_key(ProxyType type);
ProxyType proxy_type_from_key(const QString &text);

class SettingsStore {
public:
    // Empty: settings in memory only (save() then throws).
    SettingsStore() = default;
    explicit SettingsStore(const QString &path);

    const QString &path() const { return m_path; }

    QString language() const;           // name of a lang/ file without .csv
    void setLanguage(const QString &language);
    bool firstRun() const;
    void setFirstRun(bool firstRun);
    QString theme() const;              // "light" or "dark"
    void setTheme(const QString &theme);

    ProxyType proxyType() const;
    void setProxyType(ProxyType type);
    QString proxyHost() const;          // as typed
    void setProxyHost(const QString &host);
    QString proxyPort() const;          // as typed, text
    void setProxyPort(const QString &port);

    bool deleteAfterExtract() const;
    void setDeleteAfterExtract(bool on);
    // The run reads only what the chosen fields need (the engine's switch).
    bool leanReading() const;
    void setLeanReading(bool on);

    // The provider box: a provider's key ("Gmail", "Outlook", "QQ Mail",
    // "AOL"), kOtherServer for a server of one's own, or (in older files) a
    // host as typed.
    static constexpr const char *kOtherServer = "Other";
    QString provider() const;
    void setProvider(const QString &provider);
    // The server of one's own: its host as typed and its port (IMAP over
    // TLS; 993 unless the file holds another port from 1 to 65535).
    QString serverHost() const;
    void setServerHost(const QString &host);
    quint16 serverPort() const;
    void setServerPort(quint16 port);
    // The proxy's user name, for proxies that ask for one (its password is
    // in the credential store, never here).
    QString proxyUser() const;
    void setProxyUser(const QString &user);
    QString account() const;
    void setAccount(const QString &account);

    // The app password an older file holds in the clear, if any.
    std::optional<QString> legacyAppPassword() const;
    void dropLegacyAppPassword();

    // Browser sign-in's application (client) ID and secret that the file
    // sets for a provider ("microsoft", "google"), if it sets them.
    std::optional<QString> oauthClientId(const QString &providerKey) const;
    std::optional<QString> oauthClientSecret(const QString &providerKey) const;
    static std::string oauthClientIdKey(const QString &providerKey);
    static std::string oauthClientSecretKey(const QString &providerKey);

    // Per-account memory and the window's layout, as JSON: a list of
    // objects (the latest first), and one object. Read as empty when the
    // stored value has another type.
    ordered_json rememberedChoices() const;
    void setRememberedChoices(const ordered_json &list);
    ordered_json signInWays() const;
    void setSignInWays(const ordered_json &list);
    ordered_json windowLayout() const;
    void setWindowLayout(const ordered_json &layout);

    // Writes every member to the file (a temporary file renamed over it).
    // Throws std::runtime_error naming the file and the reason.
    void save() const;
    // save(), a failure reported on standard error as `what`; false then.
    bool saveOrReport(const char *what) const noexcept;

private:
    const ordered_json *member(const char *key) const;
    QString text(const char *key) const;
    bool flag(const char *key) const;
    ordered_json structured(const char *key) const;
    std::optional<QString> optionalText(const std::string &key) const;
    void set(const char *key, const ordered_json &value);

    QString m_path;
    ordered_json m_data = ordered_json::object();
};
