#pragma once
// The providers that offer browser sign-in, and the application (client) ID
// under which this program signs in with each.
//
// The built-in client IDs are filled in by the maker at release, like the
// site address; until then they are visible placeholders and sign-in gives
// a clear message instead of opening the browser. The configuration file may
// set each one (see README.md: "Browser sign-in"):
//   oauth_microsoft_client_id
//   oauth_google_client_id, oauth_google_client_secret (Google's desktop
//     clients come with a secret that Google itself says is not secret)
#include "mail/oauth/oauthprotocol.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class SettingsStore;

namespace oauth {

struct Provider {
    QString key;            // "microsoft", "google": configuration and credential-store keys
    QString displayName;    // the provider box's name: "Outlook", "Gmail"
    QString authorizeUrl;
    QString tokenUrl;
    QString scope;
    // The scope a grant must hold for IMAP (a suffix of one granted scope);
    // a consent screen that lets the user untick mail access fails here
    // instead of at the mail server.
    QString mailScope;
    bool scopeOnRefresh = false;  // send the scope again with a refresh
    QString clientId;
    QString clientSecret;
    Params extraAuthorizationParams;
    QStringList imapHosts;  // lower case
    // Browser sign-in is the way the window offers first (the provider takes
    // no app passwords); otherwise the app password is, with sign-in beside it.
    bool signInByDefault = false;
};

// The placeholders the built-in table holds until release.
inline constexpr char kMicrosoftClientIdPlaceholder[] = "SET-THE-MICROSOFT-CLIENT-ID";
inline constexpr char kGoogleClientIdPlaceholder[] = "SET-THE-GOOGLE-CLIENT-ID";

// True for an empty ID or one of the placeholders.
bool is_placeholder_client_id(const QString &id);

// The configuration key of a provider's client ID.
std::string client_id_config_key(const Provider &p);

// The provider whose IMAP server this is (the host the provider box leads
// to, compared without regard to case); none for any other server.
std::optional<Provider> provider_for_server(const QString &imapHost);
// The table's entries.
Provider microsoft_provider();
Provider google_provider();

// The provider with the client ID and secret that the settings give, where
// they give them (blanks around them dropped, an empty ID ignored).
Provider with_configured_client(const Provider &p, const SettingsStore &settings);

// Tests only: replaces the table entry with the same key (endpoints of a
// local authorization server); an empty key puts the built-in table back.
void override_provider_for_tests(const Provider &p);

} // namespace oauth
