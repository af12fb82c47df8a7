#pragma once
// What the program remembers per account, in the settings: the labels, the
// field switches, the data kind and the span of sending dates chosen last ("remembered_choices", one
// entry per server and account) and the way an account signs in with a
// provider ("signin_ways", one entry per provider and account). Each is a
// list of objects, the latest first, at most kRememberedAccounts long.
#include "mail/extract/matchers.h"
#include "mail/extract/searchtext.h"
#include "session/sessiontypes.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

class SettingsStore;

struct Choices {
    QStringList labels;  // names as SELECT sends them
    searchtext::Fields fields;
    matchers::DataKind kind = matchers::DataKind::Email;
    // The span of sending dates: since inclusive, before exclusive (as
    // RunRequest); null: that end open.
    QDate since;
    QDate before;
};

class AccountMemory {
public:
    static constexpr int kRememberedAccounts = 20;

    explicit AccountMemory(SettingsStore &settings) : m_settings(settings) {}

    // The choices stored for this server and account, compared exactly.
    std::optional<Choices> choices(const QString &server, const QString &account) const;
    void rememberChoices(const QString &server, const QString &account, const Choices &choices);

    // The way stored for this provider ("microsoft", "google") and account
    // (trimmed, without regard to case).
    std::optional<SignInWay> signInWay(const QString &providerKey, const QString &account) const;
    void rememberSignInWay(const QString &providerKey, const QString &account, SignInWay way);

private:
    SettingsStore &m_settings;
};
