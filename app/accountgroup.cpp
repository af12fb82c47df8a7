#include "app/accountgroup.h"

#include "mail/imap/serverchoice.h"
#include "mail/oauth/oauthproviders.h"
#include "utils/diag.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace {
constexpr int kKeyRole = Qt::UserRole;
}

AccountGroup::AccountGroup(const Widgets &w, AccountMemory &memory, QObject *parent)
    : QObject(parent), m_w(w), m_memory(memory)
{
    // The items carry keys; their captions may one day be translated.
    for (int i = 0; i < w.provider->count(); ++i) w.provider->setItemData(i, w.provider->itemText(i), kKeyRole);
    connect(w.provider, &QComboBox::currentTextChanged, this, &AccountGroup::providerChanged);
    connect(w.account, &QLineEdit::editingFinished, this, [this] { restoreWay(false); });
    connect(w.browser, &QRadioButton::toggled, this, [this] { showWay(way()); });
    providerChanged();
}

void AccountGroup::restoreProvider(const QString &keyOrHost)
{
    const int index = m_w.provider->findData(keyOrHost, kKeyRole);
    diag::out(QStringLiteral("pre sel= %1").arg(index));
    if (index >= 0) {
        m_w.provider->setCurrentIndex(index);
    } else {
        m_w.provider->setCurrentIndex(-1);
        m_w.provider->setEditText(keyOrHost);
    }
}

QString AccountGroup::providerKeyOrHost() const
{
    const int i = m_w.provider->currentIndex();
    if (i >= 0 && m_w.provider->currentText() == m_w.provider->itemText(i))
        return m_w.provider->itemData(i, kKeyRole).toString();
    return m_w.provider->currentText();
}

QString AccountGroup::host() const
{
    return choose_server(providerKeyOrHost());
}

SignInWay AccountGroup::way() const
{
    return !m_wayProvider.isEmpty() && m_w.browser->isChecked() ? SignInWay::Browser : SignInWay::AppPassword;
}

Account AccountGroup::account() const
{
    return Account{host(), m_w.account->text(), way(), m_w.password->text()};
}

// The provider box decides whether the group offers browser sign-in; a
// provider newly chosen brings the way remembered for it (or its default).
void AccountGroup::providerChanged()
{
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
