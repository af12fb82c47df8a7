#pragma once
// The program's main window: account, labels and fields, results. It binds
// its widgets to a Session (sign-in, login, runs: session/session.h) and
// to the controllers beside it (per-account memory, progress, rows, export);
// the logic lives there, the window shows and asks.
#include "mail/extract/matchers.h"
#include "mail/extract/searchtext.h"
#include "mail/workers/signaltypes.h"
#include "session/accountmemory.h"
#include "session/session.h"
#include "utils/settingsstore.h"

#include <QMainWindow>
#include <QMessageBox>

#include <limits>
#include <optional>
#include <vector>

class AccountGroup;
class LabelList;
class Ui_MainWindow;
class LoginThread;
class ExtractThread;
class SiteInfoCheckThread;
class QLabel;
class QProgressBar;
class ResultsModel;
class ResultsView;
class RowFeed;
class RunProgress;
class SummaryDialog;

// What the window shows: the session's state.
using UiState = SessionState;

class MyMainForm : public QMainWindow {
    Q_OBJECT
public:
    MyMainForm();
    ~MyMainForm() override;

    Ui_MainWindow *ui = nullptr;
    // The session's workers, and the documents feed's.
    LoginThread *loginthread = nullptr;
    ExtractThread *extractthread = nullptr;
    SiteInfoCheckThread *siteinfocheckthread = nullptr;

    UiState uiState() const { return m_session->state(); }
    SignInStep signInStep() const { return m_session->signInStep(); }
    // The way the account group has chosen: browser sign-in only where the
    // provider offers it and it is ticked.
    SignInWay chosenSignInWay() const;
    // Browser sign-in of the window; tests shorten its time-out.
    oauth::Authorizer *authorizer() const { return m_session->authorizer(); }
    // The data kind and the field switches as chosen in the window, read
    // from the items' keys, not from their texts.
    matchers::DataKind chosenKind() const;
    searchtext::Fields chosenFields() const;
    // The span of sending dates as chosen, as a run takes it: `since` the
    // first day, `before` the day after the "until" day (the user reads both
    // ends as included); null where that end is not ticked.
    QDate chosenSince() const;
    QDate chosenBefore() const;
    // The rows of the results table, as the view shows them.
    ResultsModel *results() const { return m_results; }
    // The Summary's window, once it was opened.
    SummaryDialog *summary() const { return m_summary; }
    Session *session() const { return m_session; }
    SettingsStore &settings() { return m_settings; }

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
    void pushButton_cancelsignin();
    void pushButton_cancellogin();
    void pushButton_summary();

    // The workers' reports, handed to the session and the controllers.
    void loginthread_finished(const LoginResult &result);
    void extractthread_updateitemsign(const FoundItem &item);
    void extractthread_figuressign(const FiguresUpdates &changed);
    void extractthread_finisedsign(const FinishResult &result);
    void processitemsign(const ProgressInfo &info);
    void siteinfocheck_success(const SiteInfo &info);

protected:
    void closeEvent(QCloseEvent *event) override;

    // Seams for the user's answers; tests override them.
    virtual void message(QMessageBox::Icon icon, const QString &title, const QString &text);
    virtual QMessageBox::StandardButton question(const QString &title, const QString &text);
    // A box with buttons of the window's own: the index of the one clicked
    // (`defaultIndex` for Enter, `escapeIndex` for Escape or closing it).
    virtual int choose(QMessageBox::Icon icon, const QString &title, const QString &text, const QStringList &buttons,
                       int defaultIndex, int escapeIndex);
    // `start`: the folder and the file name offered.
    virtual QString askSaveFileName(const QString &caption, const QString &start, const QString &filters,
                                    QString *selectedFilter);
    virtual void openUrl(const QString &url);
    // Shows a folder in the desktop's file manager.
    // False when nothing could open it (no file manager, no desktop).
    virtual bool openFolder(const QString &path);

    // Sets the captions and enabled states of the state.
    void enterState(UiState state);

private:
    void initUI();
    void startSiteCheck();
    // The session's outcomes.
    void loginEnded(const LoginOutcome &outcome);
    void runEnded(const RunOutcome &outcome);
    void signInFailed(const oauth::Error &error, bool forRun);
    void stateChanged(SessionState state);
    void notStarted(const StartResult &r, bool forRun);
    // An unfinished run of the same choices: continue it, or start over
    // (`startOver`); false when the user cancels the run.
    bool continueOrStartOver(RunRequest &request, bool &startOver);
    // Deleting is on: asks whether this run deletes; false when the user
    // cancels the run.
    bool confirmDeletion(RunRequest &request);
    void showProgress();
    void setUpSpan();
    // The labels, fields, data kind and span of the logged-in account.
    void rememberChoices();
    void restoreChoices();
    void restoreLayout();
    void saveLayout();

    SettingsStore m_settings;
    AccountMemory m_memory{m_settings};
    Session *m_session = nullptr;
    AccountGroup *m_account = nullptr;
    LabelList *m_labels = nullptr;
    QString m_loadedAppPassword;      // as the credential store gave it at start
    bool m_legacyAppPassword = false; // it came from an older configuration file

    ResultsModel *m_results = nullptr;
    ResultsView *m_resultsView = nullptr;
    RowFeed *m_rows = nullptr;
    RunProgress *m_progress = nullptr;
    SummaryDialog *m_summary = nullptr;
    matchers::DataKind m_resultsKind = matchers::DataKind::Email;  // what the table's values are
    // Each value's Last seen time by its place in the order found (none
    // known: kNoMoment), for the Summary.
    static constexpr qint64 kNoMoment = std::numeric_limits<qint64>::min();
    std::vector<qint64> m_lastSeen;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressText = nullptr;
};
