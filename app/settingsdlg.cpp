#include "app/settingsdlg.h"

#include "app/theme.h"
#include "forms/settingsform.h"
#include "utils/diag.h"
#include "utils/settingsstore.h"
#include "utils/translating.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

namespace {

constexpr int kKeyRole = Qt::UserRole;

// Selects the item whose key is `key`; the first one when none has it.
void selectKey(QComboBox *box, const QVariant &key)
{
    box->setCurrentIndex(qMax(0, box->findData(key, kKeyRole)));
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
    // dark, light.
    const ProxyType proxies[] = {ProxyType::Disabled, ProxyType::Http, ProxyType::Https, ProxyType::Socks4, ProxyType::Socks5};
    for (int i = 0; i < ui->comboBox_proxy->count() && i < 5; ++i)
        ui->comboBox_proxy->setItemData(i, int(proxies[i]), kKeyRole);
    for (int i = 0; i < ui->comboBox_skin->count(); ++i)
        ui->comboBox_skin->setItemData(i, ui->comboBox_skin->itemText(i), kKeyRole);

    selectKey(ui->comboBox_proxy, int(m_settings.proxyType()));
    ui->lineEdit_ip->setText(m_settings.proxyHost());
    ui->lineEdit_port->setText(m_settings.proxyPort());
    selectKey(ui->comboBox_skin, m_settings.theme());
    ui->checkBox_delafterextract->setChecked(m_settings.deleteAfterExtract());
}

SettingsDlg::~SettingsDlg() = default;

void SettingsDlg::acceptfunc()
{
    const SettingsStore before = m_settings;
    m_settings.setProxyType(ProxyType(ui->comboBox_proxy->currentData(kKeyRole).toInt()));
    m_settings.setProxyHost(ui->lineEdit_ip->text());
    m_settings.setProxyPort(ui->lineEdit_port->text());
    m_settings.setTheme(ui->comboBox_skin->currentData(kKeyRole).toString());
    m_settings.setDeleteAfterExtract(ui->checkBox_delafterextract->isChecked());
    try {
        m_settings.save();
    } catch (const std::exception &e) {
        // The user must learn that the choice was not kept; what is in
        // force stays what the file holds.
        diag::error("settings", e);
        m_settings = before;
        QMessageBox box(QMessageBox::Critical, translating.convert(QStringLiteral("Error")),
                        utils::fill(translating.convert(QStringLiteral("The settings could not be saved: {}")),
                                    {QString::fromUtf8(e.what())}),
                        QMessageBox::Ok, parentWidget());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    close();
    qApp->setStyleSheet(theme_stylesheet(m_settings.theme()));
}

void SettingsDlg::rejectedfunc()
{
    close();
}
