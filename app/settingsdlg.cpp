#include "app/settingsdlg.h"

#include "app/combokeys.h"
#include "app/theme.h"
#include "forms/settingsform.h"
#include "utils/confighelp.h"
#include "utils/diag.h"
#include "utils/settingsstore.h"
#include "utils/translating.h"

#include <QApplication>
#include <QLayout>
#include <QMessageBox>
#include <exception>

namespace {


// Selects the item whose key is `key`; the first one when none has it.
void selectKey(QComboBox *box, const QVariant &key)
{
    box->setCurrentIndex(qMax(0, box->findData(key, kComboKeyRole)));
}

} // namespace

SettingsDlg::SettingsDlg(SettingsStore &settings, QWidget *parent)
    : QDialog(parent), m_settings(settings), ui(std::make_unique<settings::Ui_Dialog>())
{
    ui->setupUi(this);
    // After the form's own accept/reject connections, so the dialog is
    // already dismissed when these run.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SettingsDlg::acceptfunc);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &SettingsDlg::rejectedfunc);

    // The items in the form's order: Disabled, HTTP, HTTPS, SOCKS4, SOCKS5;
    // Dark, Light (translated captions of the themes "dark" and "light").
    const ProxyType proxies[] = {ProxyType::Disabled, ProxyType::Http, ProxyType::Https, ProxyType::Socks4, ProxyType::Socks5};
    for (int i = 0; i < ui->comboBox_proxy->count() && i < 5; ++i)
        ui->comboBox_proxy->setItemData(i, int(proxies[i]), kComboKeyRole);
    const char *const themes[] = {"dark", "light"};
    for (int i = 0; i < ui->comboBox_skin->count() && i < 2; ++i)
        ui->comboBox_skin->setItemData(i, QString::fromLatin1(themes[i]), kComboKeyRole);

    selectKey(ui->comboBox_proxy, int(m_settings.proxyType()));
    ui->lineEdit_ip->setText(m_settings.proxyHost());
    ui->lineEdit_port->setText(m_settings.proxyPort());
    ui->lineEdit_proxyuser->setText(m_settings.proxyUser());
    // The password lives in the credential store; without a user name
    // there is none to ask for.
    if (!m_settings.proxyUser().isEmpty()) m_proxyPassword = get_proxy_password();
    ui->lineEdit_proxypass->setText(m_proxyPassword);
    selectKey(ui->comboBox_skin, m_settings.theme());
    // An HTTP proxy (the "HTTPS" choice is one too: the tunnel to it is
    // plain) gets its user name and password in the clear: said under the
    // fields while they are in use.
    connect(ui->comboBox_proxy, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SettingsDlg::showProxyNote);
    connect(ui->lineEdit_proxyuser, &QLineEdit::textChanged, this, &SettingsDlg::showProxyNote);
    showProxyNote();
    ui->checkBox_delafterextract->setChecked(m_settings.deleteAfterExtract());
}

SettingsDlg::~SettingsDlg() = default;

void SettingsDlg::acceptfunc()
{
    const SettingsStore before = m_settings;
    m_settings.setProxyType(ProxyType(ui->comboBox_proxy->currentData(kComboKeyRole).toInt()));
    m_settings.setProxyHost(ui->lineEdit_ip->text());
    m_settings.setProxyPort(ui->lineEdit_port->text());
    m_settings.setProxyUser(ui->lineEdit_proxyuser->text());
    m_settings.setTheme(ui->comboBox_skin->currentData(kComboKeyRole).toString());
    m_settings.setDeleteAfterExtract(ui->checkBox_delafterextract->isChecked());
    // The user must learn that a choice was not kept; what is in force
    // stays what the file and the credential store hold.
    const auto report = [this](const char *english, const QString &why) {
        QMessageBox box(QMessageBox::Critical, translating.convert(QStringLiteral("Error")),
                        utils::fill(translating.convert(QString::fromUtf8(english)), {why}), QMessageBox::Ok,
                        parentWidget());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    try {
        m_settings.save();
        const QString password = ui->lineEdit_proxypass->text();
        QString why;
        if (password != m_proxyPassword && !set_proxy_password(password, &why))
            report("The proxy password could not be stored in the credential store: {}", why);
    } catch (const std::exception &e) {
        diag::error("settings", e);
        m_settings = before;
        report("The settings could not be saved: {}", QString::fromUtf8(e.what()));
    }
    close();
    qApp->setStyleSheet(theme_stylesheet(m_settings.theme()));
}

void SettingsDlg::showProxyNote()
{
    const ProxyType type = ProxyType(ui->comboBox_proxy->currentData(kComboKeyRole).toInt());
    const bool http = type == ProxyType::Http || type == ProxyType::Https;
    const bool show = http && !ui->lineEdit_proxyuser->text().trimmed().isEmpty();
    ui->label_proxynote->setVisible(show);
    // The dialog grows to hold the note's lines: a word-wrapped label's
    // height for the width it gets is not part of the layout's minimum.
    if (show && layout()) {
        layout()->activate();
        const int need = layout()->totalHeightForWidth(width());
        if (need > height()) resize(width(), need);
    }
}

void SettingsDlg::rejectedfunc()
{
    close();
}
