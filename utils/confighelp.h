#pragma once
#include "utils/json2file.h"

#include <QString>

#include <optional>

// The stored value of fieldname, or defaultvalue (after one diagnostic line on
// standard error) when the file or the key cannot be read. Never throws and
// never creates or changes the file.
ordered_json get_value(const QString &filename, const std::string &fieldname,
                       const ordered_json &defaultvalue = "");
// Stores one value and rewrites the file: in place when the key exists, at the
// end otherwise. A file that cannot be read or parsed, or that holds no JSON
// object, is reported and replaced by an object with this one member.
// Throws std::runtime_error when the file cannot be written.
void set_value(const QString &filename, const std::string &fieldname, const ordered_json &value);

// Convenience readers for the common types: a stored value of another JSON
// type counts as missing (one diagnostic line) and gives the default.
QString get_string(const QString &filename, const std::string &fieldname, const QString &defaultvalue = QString());
bool get_bool(const QString &filename, const std::string &fieldname, bool defaultvalue);

// The credential store's entry for the app password: service and key.
inline constexpr char kApppassService[] = "Sorvadel";
inline constexpr char kApppassKey[] = "imapapppass";
// Longest wait for one credential-store call. Generous, because a locked
// keyring may ask the person to type its password first.
inline constexpr int kKeychainTimeoutMs = 60000;
// Changes that limit (tests only; the program keeps the default).
void set_keychain_timeout_ms(int ms);

// App password in the platform's credential store, with the fallback to an
// old imapapppass member of the file. Never throw; need the application
// object and run on its thread (they wait in a local event loop).
QString get_apppass(const QString &filename);
void set_apppass(const QString &filename, const QString &password);

// A value that the file may or may not hold (optional settings that have no
// place in the defaults table): absent, when the file or the key is missing,
// without a diagnostic line; a value of another type than a string is
// reported and counts as absent. Never throws.
std::optional<QString> find_string(const QString &filename, const std::string &fieldname);

// Other entries of the program in the credential store, under the same
// service as the app password and a key of the caller's. Never throw; need
// the application object and run on its thread, like the app password's.
enum class KeychainStatus { Ok, NotFound, Unusable };
struct KeychainRead {
    KeychainStatus status = KeychainStatus::Unusable;
    QString value;   // the stored text when status is Ok
    QString error;   // why the store could not be used
};
KeychainRead keychain_read(const QString &key);
// false (and the reason in *error) when the store cannot be used.
bool keychain_write(const QString &key, const QString &value, QString *error = nullptr);
// Removes the entry; a missing entry counts as removed.
bool keychain_delete(const QString &key, QString *error = nullptr);

// JSON string <-> QString (UTF-8).
QString qstr(const ordered_json &j);   // throws std::runtime_error when j is not a string
ordered_json jstr(const QString &s);
