#pragma once
// What the user logs in with: an app password (LOGIN) or an access token of
// browser sign-in (AUTHENTICATE OAUTHBEARER or XOAUTH2). Which of the two it
// holds is its type, never guessed from the text.
#include <QString>

namespace imap {

class Credential {
public:
    enum class Kind { AppPassword, AccessToken };

    Credential() = default;  // an empty app password
    static Credential appPassword(const QString &password) { return Credential(Kind::AppPassword, password); }
    static Credential accessToken(const QString &token) { return Credential(Kind::AccessToken, token); }

    Kind kind() const { return m_kind; }
    bool isToken() const { return m_kind == Kind::AccessToken; }
    // The password or the token: for the login only, never printed or shown.
    const QString &secret() const { return m_secret; }

private:
    Credential(Kind kind, const QString &secret) : m_kind(kind), m_secret(secret) {}

    Kind m_kind = Kind::AppPassword;
    QString m_secret;
};

} // namespace imap
