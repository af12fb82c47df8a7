#pragma once
// The account group of the window bound to what it stands for: the provider
// box (whose items carry the providers' keys, the last one "Other IMAP
// server…", which shows the host and port fields of a server of one's
// own), the account and app password, and the way of signing in (offered
// where the provider has browser sign-in, remembered per provider and
// account, the password shown for the app-password way only).
#include "session/accountmemory.h"
#include "session/session.h"

#include <QObject>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QWidget;

class AccountGroup : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        QComboBox *provider;
        QWidget *server;      // holds the host and port fields
        QLineEdit *host;
        QSpinBox *port;
        QLineEdit *account;
        QLabel *passwordLabel;
        QLineEdit *password;
        QRadioButton *browser;
        QRadioButton *appPassword;
    };

    AccountGroup(const Widgets &w, AccountMemory &memory, QObject *parent);

    // Shows what the settings hold: the provider of the key (compared
    // without regard to case), else the server of one's own, with the host
    // and port kept for it. A provider text that is no key is a host typed
    // into the box by an older version: it becomes the own server's host.
    void restoreProvider(const QString &provider, const QString &host, quint16 port);
    // The chosen item's key (SettingsStore::kOtherServer for one's own server).
    QString providerKey() const;
    bool otherServer() const;
    // The own server's fields as typed (kept also while a provider is chosen).
    QString serverHost() const;
    quint16 serverPort() const;
    // The IMAP host and port the group leads to.
    QString host() const;
    quint16 port() const;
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
