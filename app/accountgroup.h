#pragma once
// The account group of the window bound to what it stands for: the provider
// box (whose items carry the providers' keys; a host may be typed over
// them), the account and app password, and the way of signing in (offered
// where the provider has browser sign-in, remembered per provider and
// account, the password shown for the app-password way only).
#include "app/session/accountmemory.h"
#include "app/session/session.h"

#include <QObject>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class AccountGroup : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        QComboBox *provider;
        QLineEdit *account;
        QLabel *passwordLabel;
        QLineEdit *password;
        QRadioButton *browser;
        QRadioButton *appPassword;
    };

    AccountGroup(const Widgets &w, AccountMemory &memory, QObject *parent);

    // Shows the provider the settings hold: a provider's item by its key,
    // else the host as typed.
    void restoreProvider(const QString &keyOrHost);
    // A provider's key while one is chosen, else the host as typed.
    QString providerKeyOrHost() const;
    // The IMAP host the group leads to.
    QString host() const;
    SignInWay way() const;
    Account account() const;
    void rememberWay();

private:
    void providerChanged();
    void showWay(SignInWay way);
    void restoreWay(bool providerChanged);

    Widgets m_w;
    AccountMemory &m_memory;
    QString m_wayProvider;  // provider whose way the group shows ("" none)
};
