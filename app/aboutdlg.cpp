#include "app/aboutdlg.h"

#include "forms/aboutform.h"
#include "utils/globals.h"
#include "utils/pathfunc.h"
#include "utils/translating.h"

#include <QCoreApplication>
#include <QDate>
#include <QStringList>

AboutDlg::AboutDlg(QWidget *parent) : QDialog(parent), ui(std::make_unique<about::Ui_Dialog>())
{
    ui->setupUi(this);
    // Filled after translation: a translation keeps "{}" where the value goes.
    ui->label_version->setText(utils::fill(ui->label_version->text(), {version}));
    ui->label_copyright->setText(
        utils::fill(ui->label_copyright->text(), {QString::number(QDate::currentDate().year())}));
    ui->label_copyright->setToolTip(QStringList{get_modulepath(QCoreApplication::applicationFilePath()),
                                                get_userdata_path(), get_working_folder()}
                                        .join(QLatin1Char('\n')));
}

AboutDlg::~AboutDlg() = default;
