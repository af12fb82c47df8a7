#include "app/accountgroup.h"

#include "app/combokeys.h"
#include "mail/imap/serverchoice.h"
#include "mail/oauth/oauthproviders.h"
#include "utils/diag.h"
#include "utils/settingsstore.h"
#include "utils/translating.h"

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

namespace {
}

AccountGroup::AccountGroup(const Widgets &w, AccountMemory &memory, QObject *parent)
    : QObject(parent), m_w(w), m_memory(memory)
{
    // The items carry keys; their captions may one day be translated.
    for (int i = 0; i < w.provider->count(); ++i) w.provider->setItemData(i, w.provider->itemText(i), kComboKeyRole);
    w.provider->addItem(QIcon(QStringLiteral("server.png")), translating.convert(QStringLiteral("Other IMAP server…")),
                        QString::fromLatin1(SettingsStore::kOtherServer));
    connect(w.provider, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &AccountGroup::providerChanged);
    // Chosen by the user: the host is what comes next.
    connect(w.provider, QOverload<int>::of(&QComboBox::activated), this, [this] {
        if (otherServer()) m_w.host->setFocus();
    });
    connect(w.host, &QLineEdit::textChanged, this, &AccountGroup::providerChanged);
    connect(w.account, &QLineEdit::editingFinished, this, [this] { restoreWay(false); });
    connect(w.browser, &QRadioButton::toggled, this, [this] { showWay(way()); });
    providerChanged();
}

void AccountGroup::restoreProvider(const QString &provider, const QString &host, quint16 port)
{
    // Keys in any case; a provider not in the list is a server of its own.
    int index = m_w.provider->findData(provider, kComboKeyRole, Qt::MatchFixedString);
    diag::out(QStringLiteral("pre sel= %1").arg(index));
    m_w.host->setText(index < 0 ? provider : host);
    m_w.port->setValue(port);
    if (index < 0) index = m_w.provider->findData(QString::fromLatin1(SettingsStore::kOtherServer), kComboKeyRole);
    m_w.provider->setCurrentIndex(index);
}

QString AccountGroup::providerKey() const
{
    return m_w.provider->currentData(kComboKeyRole).toString();
}

bool AccountGroup::otherServer() const
{
    return providerKey() == QLatin1String(SettingsStore::kOtherServer);
}

QString AccountGroup::serverHost() const
{
    return m_w.host->text().trimmed();
}

quint16 AccountGroup::serverPort() const
{
    return quint16(m_w.port->value());
}

QString AccountGroup::host() const
{
    return otherServer() ? serverHost() : choose_server(providerKey());
}

quint16 AccountGroup::port() const
{
    return otherServer() ? serverPort() : imap::kImapsPort;
}

SignInWay AccountGroup::way() const
{
    return !m_wayProvider.isEmpty() && m_w.browser->isChecked() ? SignInWay::Browser : SignInWay::AppPassword;
}

Account AccountGroup::account() const
{
    return Account{host(), m_w.account->text(), way(), m_w.password->text(), port()};
}

// The provider box (and the own server's host) decide whether the group
// offers browser sign-in; a provider newly chosen brings the way remembered
// for it (or its default).
void AccountGroup::providerChanged()
{
    m_w.server->setVisible(otherServer());
    const std::optional<oauth::Provider> p = oauth::provider_for_server(host());
    const QString key = p ? p->key : QString();
    m_w.browser->setVisible(p.has_value());
    m_w.appPassword->setVisible(p.has_value());
    if (key != m_wayProvider) {
        m_wayProvider = key;
        restoreWay(true);
    }
    showWay(way());
}

void AccountGroup::showWay(SignInWay way)
{
    // The password belongs to the app-password way only.
    const bool password = way == SignInWay::AppPassword;
    m_w.passwordLabel->setVisible(password);
    m_w.password->setVisible(password);
}

void AccountGroup::restoreWay(bool providerChanged)
{
    if (m_wayProvider.isEmpty()) return;
    std::optional<SignInWay> way = m_memory.signInWay(m_wayProvider, m_w.account->text());
    if (!way && providerChanged) {  // an account without an entry keeps what is ticked
        const std::optional<oauth::Provider> p = oauth::provider_for_server(host());
        way = p && p->signInByDefault ? SignInWay::Browser : SignInWay::AppPassword;
    }
    if (way) (*way == SignInWay::Browser ? m_w.browser : m_w.appPassword)->setChecked(true);
}

void AccountGroup::rememberWay()
{
    m_memory.rememberSignInWay(m_wayProvider, m_w.account->text(), way());
}
