#include "app/settingsdlg.h"

#include "app/theme.h"
#include "forms/settingsform.h"
#include "utils/confighelp.h"
#include "utils/diag.h"
#include "utils/globals.h"
#include "utils/translating.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

SettingsDlg::SettingsDlg(QWidget *parent) : QDialog(parent), ui(std::make_unique<settings::Ui_Dialog>())
{
    ui->setupUi(this);
    // After the form's own accept/reject connections, so the dialog is
    // already dismissed when these run.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SettingsDlg::acceptfunc);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &SettingsDlg::rejectedfunc);

    // A stored text that matches no item exactly leaves the first item shown.
    ui->comboBox_proxy->setCurrentText(get_string(g_cfg, "proxy_type", default_proxy_type));
    ui->lineEdit_ip->setText(get_string(g_cfg, "proxy_ip", default_proxy_ip));
    ui->lineEdit_port->setText(get_string(g_cfg, "proxy_port", default_proxy_port));
    ui->comboBox_skin->setCurrentText(get_string(g_cfg, "theme", default_theme));
    ui->checkBox_delafterextract->setChecked(get_bool(g_cfg, "delafterextract", default_delafterextract));
}

SettingsDlg::~SettingsDlg() = default;

void SettingsDlg::acceptfunc()
{
    try {
        set_value(g_cfg, "proxy_type", jstr(ui->comboBox_proxy->currentText()));
        set_value(g_cfg, "proxy_ip", jstr(ui->lineEdit_ip->text()));
        set_value(g_cfg, "proxy_port", jstr(ui->lineEdit_port->text()));
        set_value(g_cfg, "theme", jstr(ui->comboBox_skin->currentText()));
        set_value(g_cfg, "delafterextract", ui->checkBox_delafterextract->isChecked());
    } catch (const std::exception &e) {
        // The user must learn that the choice was not kept.
        diag::error("settings", e);
        QMessageBox box(QMessageBox::Critical, translating.convert(QStringLiteral("Error")),
                        utils::fill(translating.convert(QStringLiteral("The settings could not be saved: {}")),
                                    {QString::fromUtf8(e.what())}),
                        QMessageBox::Ok, parentWidget());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    close();
    // Whatever the file holds now is the theme in force.
    qApp->setStyleSheet(theme_stylesheet(get_string(g_cfg, "theme", default_theme)));
}

void SettingsDlg::rejectedfunc()
{
    close();
}
