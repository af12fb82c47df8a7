#pragma once
#include "mail/extract/matchers.h"
#include "mail/extract/searchtext.h"
#include "mail/imap/signin.h"
#include "mail/oauth/authorizer.h"
#include "mail/workers/signaltypes.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QVector>

#include <deque>
#include <optional>

class Ui_MainWindow;
class LoginThread;
class ExtractThread;
class SiteInfoCheckThread;
class QAction;
class QLabel;
class QProgressBar;
class QTimer;
class ResultRows;
class ResultsModel;
enum class SheetFormat;

// What the window is doing; every button's caption and every group's
// enabled state follow from it.
enum class UiState { LoggedOut, LoggingIn, LoggedIn, Extracting, Stopping };

// How the account logs in: the app password, or browser sign-in (offered
// for the providers that have it).
enum class SignInWay { AppPassword, Browser };

// Where a browser sign-in stands while the window logs in or starts a run:
// nothing going on, a token being fetched (from memory, by a refresh, or a
// sign-in starting), or the browser awaited (shown, with a way to cancel).
enum class SignInStep { None, Requesting, Browser };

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

    UiState uiState() const { return m_uiState; }
    SignInStep signInStep() const { return m_signInStep; }
    // The way the account group has chosen: browser sign-in only where the
    // provider offers it and it is ticked.
    SignInWay chosenSignInWay() const;
    // Browser sign-in of the window; tests shorten its time-out.
    oauth::Authorizer *authorizer() const { return m_authorizer; }
    // The data kind and the field switches as chosen in the window, read
    // from the items (their position), not from their texts.
    matchers::DataKind chosenKind() const;
    searchtext::Fields chosenFields() const;
    // The rows of the results table, as the view shows them.
    ResultsModel *results() const { return m_results; }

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

    // Sets the captions and enabled states of the state.
    void enterState(UiState state);

private:
    void initUI();
    void restoreProvider();
    void providerChanged();
    void showSignInWay(SignInWay way);
    void restoreSignInWay(bool providerChanged);
    void rememberSignInWay();
    void setSignInStep(SignInStep step);
    void beginSignIn(const oauth::Provider &provider, const QString &account, bool forRun);
    void signInFinished(const oauth::Outcome &outcome);
    bool retryRefusedToken(const std::optional<imap::Failure> &failure);
    // The provider of the provider box's server that offers browser sign-in
    // (none for other servers); signInProvider() with the client ID of the
    // configuration.
    std::optional<oauth::Provider> offeredProvider() const;
    static QString loginFailedLine(SignInWay way);
    std::optional<oauth::Provider> signInProvider() const;
    imap::Endpoint endpointFor(const QString &account) const;
    void startLogin(const imap::Credential &credential);
    void startRun(const imap::Credential &credential);
    void endRunWithoutWorker();
    void setupResultsView();
    void restoreLayout();
    void saveLayout();
    void rememberChoices();
    void restoreChoices();
    void flushPendingRows();
    void appendPendingRows(int limit, bool timeBound);
    void sizeDataColumn();
    void updateProgress();
    void showProgress();
    void updateCounts();
    void headerClicked(int column);
    void showSort();
    QVector<int> selectedRows() const;
    void copyValues(const ResultRows &rows);
    void copyRows(const ResultRows &rows);
    void setSelectedChecked(bool checked);
    void toggleSelectedChecked();
    bool exportRows(SheetFormat format, const QString &path, const ResultRows &rows);

    UiState m_uiState = UiState::LoggedOut;

    // Browser sign-in for the login or the run about to start.
    struct SignInAttempt {
        oauth::Provider provider;
        QString account;
        bool forRun = false;        // a token for an extraction run, else for the login
        bool refreshed = false;     // a refused token was followed by a fresh request
        bool fromBrowser = false;   // the token came from a sign-in in the browser
    };
    oauth::Authorizer *m_authorizer = nullptr;
    // From the Login or Extract click that wants a token until the worker
    // that used it has reported.
    std::optional<SignInAttempt> m_attempt;
    SignInStep m_signInStep = SignInStep::None;
    QString m_wayProvider;            // provider whose way the account group shows ("" none)
    SignInWay m_loginWay = SignInWay::AppPassword;  // how the current login went in
    // Whose labels the list shows: the account and server of the login.
    QString m_loginAccount;
    QString m_loginServer;
    ResultsModel *m_results = nullptr;
    bool m_dataWidthAuto = true;   // the Data column follows its values until the user sizes it
    bool m_sizingColumns = false;  // the program, not the user, is sizing columns
    QAction *m_copyValue = nullptr;
    QAction *m_copyRow = nullptr;
    QAction *m_checkSelected = nullptr;
    QAction *m_uncheckSelected = nullptr;

    // Rows found but not yet in the table; a deque, so that a backlog of
    // many thousands neither moves when it grows nor when it is taken in.
    std::deque<FoundItem> m_pendingRows;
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
