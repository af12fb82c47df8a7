#pragma once
#include "mail/workers/records.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QVector>

class Ui_MainWindow;
class LoginThread;
class ExtractThread;
class SiteInfoCheckThread;
class QLabel;
class QProgressBar;
class QTimer;

// The program's main window: account, labels and fields, results.
class MyMainForm : public QMainWindow {
    Q_OBJECT
public:
    MyMainForm();
    ~MyMainForm() override;

    Ui_MainWindow *ui = nullptr;
    LoginThread *loginthread = nullptr;
    ExtractThread *extractthread = nullptr;
    SiteInfoCheckThread *siteinfocheckthread = nullptr;

    // Applies the configured proxy to every connection opened from now on.
    void enable_proxy();

    // Where the site check fetches from; tests point it at a local server
    // before they build a window. Empty: the program's own addresses.
    static QString s_feedUrl;
    static QString s_versionUrl;

public Q_SLOTS:
    void settingsdialog();
    void aboutdialog();
    void actionLanguage();
    void actionHelp_Translate();
    void actionEnd_user_license_agreement();
    void actionNewsletter();
    void actionHelp_Documents();
    void actionSupport();

    void pushButton_login();
    void pushButton_extract();
    void pushButton_exporttoexcel();
    void pushButton_copytoclip();
    void pushButton_checkall();
    void pushButton_uncheckall();

    void loginthread_finished(const LoginResult &result);
    void extractthread_updateitemsign(const FoundItem &item);
    void extractthread_finisedsign(const FinishResult &result);
    void processitemsign(const ProgressInfo &info);
    void siteinfocheck_success(const SiteInfo &info);

protected:
    void closeEvent(QCloseEvent *event) override;

    // Seams for the user's answers; tests override them.
    virtual void message(QMessageBox::Icon icon, const QString &title, const QString &text);
    virtual QMessageBox::StandardButton question(const QString &title, const QString &text);
    virtual QString askSaveFileName(const QString &caption, const QString &filters, QString *selectedFilter);
    virtual void openUrl(const QString &url);

private:
    void initUI();
    void restoreProvider();
    void flushPendingRows();
    void appendPendingRows(int limit);
    void updateProgress();
    void showProgress();
    QStringList headerCaptions() const;
    QList<QStringList> checkedRows() const;

    QVector<FoundItem> m_pendingRows;
    QTimer *m_rowFlush = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_progressText = nullptr;
    QTimer *m_elapsedTick = nullptr;
    QTimer *m_progressTimer = nullptr;  // shows the last progress report, throttled
    QElapsedTimer m_elapsed;
    QElapsedTimer m_labelClock;         // since the first report of the current label
    QElapsedTimer m_progressShown;      // since the progress was last put on screen
    bool m_progressPending = false;
    ProgressInfo m_lastProgress;
    int m_found = 0;
};
