#pragma once
// A main window whose questions, messages, save dialog and browser calls are
// answered and recorded by the test instead of a person.
#include "app/mymainform.h"
#include "forms/mainform.h"

#include <QTemporaryDir>

struct ShownMessage {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    // The window as the box found it.
    QString status;          // the status bar's line
    bool progressShown = false;
    QString extractCaption;
    bool extractEnabled = false;
};

class HarnessWindow : public MyMainForm {
public:
    QList<ShownMessage> messages;
    QStringList questions;
    QMessageBox::StandardButton answer = QMessageBox::No;
    // Boxes with buttons of the window's own: each is also recorded in
    // `messages`; the answer is `choice` (-1: the box's default button).
    struct Choice {
        QString text;
        QStringList buttons;
        int defaultIndex;
        int escapeIndex;
    };
    QList<Choice> choices;
    int choice = -1;
    bool realChoices = false;  // shows the window's own boxes instead (screenshots)
    QString saveName;          // what the save dialog "returns"
    QString saveFilter;        // the filter chosen in it
    QString lastSaveFilters;   // the filters it offered
    QString lastSaveStart;     // the folder and name it offered
    QStringList opened;        // addresses handed to the browser
    QStringList openedFolders; // folders shown in the file manager
    bool folderOpens = true;   // what showing a folder gives

    // Chooses "Other IMAP server…" and types the host and port, as a user would.
    void useServer(const QString &host, int port = 993)
    {
        ui->comboBox_provider->setCurrentIndex(ui->comboBox_provider->count() - 1);
        ui->lineEdit_host->setText(host);
        ui->spinBox_port->setValue(port);
    }

    using MyMainForm::closeEvent;
    using MyMainForm::enterState;

protected:
    void message(QMessageBox::Icon icon, const QString &title, const QString &text) override
    {
        const QWidget *bar = findChild<QWidget *>(QStringLiteral("progressBar_run"));
        messages.append({icon, title, text, ui->statusbar->currentMessage(), bar && !bar->isHidden(),
                         ui->pushButton_extract->text(), ui->pushButton_extract->isEnabled()});
    }
    QMessageBox::StandardButton question(const QString &, const QString &text) override
    {
        questions << text;
        return answer;
    }
    int choose(QMessageBox::Icon icon, const QString &title, const QString &text, const QStringList &buttons,
               int defaultIndex, int escapeIndex) override
    {
        if (realChoices) return MyMainForm::choose(icon, title, text, buttons, defaultIndex, escapeIndex);
        choices.append({text, buttons, defaultIndex, escapeIndex});
        message(icon, title, text);
        return choice >= 0 ? choice : defaultIndex;
    }
    QString askSaveFileName(const QString &, const QString &start, const QString &filters, QString *selectedFilter) override
    {
        lastSaveStart = start;
        lastSaveFilters = filters;
        if (!saveFilter.isEmpty() && selectedFilter) *selectedFilter = saveFilter;
        return saveName;
    }
    void openUrl(const QString &url) override { opened << url; }
    bool openFolder(const QString &path) override
    {
        openedFolders << path;
        return folderOpens;
    }
};

namespace testenv {
// A configuration folder of its own for one test: sets g_cfg there, makes the
// build folder (icons, lang) current and points the site check at nothing
// that answers, so building a window sends nothing out.
class WindowEnv {
public:
    WindowEnv();
    ~WindowEnv();
    QString cfgPath() const;
    // Puts a plain file where the configuration's folder was: every later
    // save fails (also for root, who ignores permission bits).
    void blockSaving();
    // Writes the configuration file as given (raw JSON text).
    void writeConfig(const QByteArray &json) const;
    QByteArray readConfig() const;

private:
    QTemporaryDir m_dir;
};
} // namespace testenv
