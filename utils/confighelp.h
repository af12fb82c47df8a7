#pragma once
// The credential store: the app password and the program's other secrets.
#include <QString>

class SettingsStore;

// The credential store's entry for the app password: service and key.
inline constexpr char kApppassService[] = "Sorvadel";
inline constexpr char kApppassKey[] = "imapapppass";
// Longest wait for one credential-store call. Generous, because a locked
// keyring may ask the person to type its password first.
inline constexpr int kKeychainTimeoutMs = 60000;
// Changes that limit (tests only; the program keeps the default).
void set_keychain_timeout_ms(int ms);

// App password in the platform's credential store, with the fallback to
// the imapapppass member of an older configuration file. set_apppass moves
// such a member out of the settings (and saves them). Never throw; need the
// application object and run on its thread (they wait in a local event
// loop).
QString get_apppass(const SettingsStore &settings);
// `waitMs` bounds the wait for the store (at exit, a keyring that would
// first ask for its own password is not awaited).
void set_apppass(SettingsStore &settings, const QString &password, int waitMs = kKeychainTimeoutMs);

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
bool keychain_write(const QString &key, const QString &value, QString *error = nullptr,
                    int waitMs = kKeychainTimeoutMs);
// Removes the entry; a missing entry counts as removed.
bool keychain_delete(const QString &key, QString *error = nullptr);

