#include "app/mymainform.h"

#include "app/aboutdlg.h"
#include "app/failuretext.h"
#include "app/language.h"
#include "app/resultsexport.h"
#include "app/resultsmodel.h"
#include "app/runtext.h"
#include "app/settingsdlg.h"
#include "forms/mainform.h"
#include "mail/workers/extractthread.h"
#include "mail/web/siteinfo.h"
#include "mail/workers/loginthread.h"
#include "mail/imap/serverchoice.h"
#include "mail/oauth/oauthproviders.h"
#include "mail/workers/siteinfocheckthread.h"
#include "mail/web/weblinks.h"
#include "utils/confighelp.h"
#include "utils/csvwriter.h"
#include "utils/diag.h"
#include "utils/globals.h"
#include "utils/translating.h"
#include "utils/xlsxwriter.h"
#include "utils/xlswriter.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QProgressDialog>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>

QString MyMainForm::s_feedUrl;
QString MyMainForm::s_versionUrl;

namespace {

QString tr_(const char *english)
{
    return translating.convert(QString::fromUtf8(english));
}

// Found rows go into the table a few milliseconds' worth at a time, with
// room between for the window's other work (painting the table takes
// longer than appending to it): up to a quarter million rows a second.
constexpr int kRowsPerStep = 500;
constexpr int kMsPerTurn = 6;
constexpr int kMsBetweenTurns = 25;
// Larger exports are written on a thread of their own, with a progress
// dialog; smaller ones take well under a second.
constexpr int kExportInThreadRows = 20000;
// Choices are remembered for this many accounts, the latest first.
constexpr int kRememberedAccounts = 20;
// The way each account logs in is remembered for as many accounts.
const char *const kSignInWaysKey = "signin_ways";
// Keys of the field items, in their order, as the configuration keeps them.
const char *const kFieldKeys[] = {"subject", "from", "to", "body", "cc", "bcc"};
constexpr int kLabelRole = Qt::UserRole + 1; // the label name as SELECT sends it
constexpr qint64 kProgressIntervalMs = 50;   // progress on screen at most 20 times a second

// Stores `entry` first in the configuration's list `key` of per-account
// entries, followed by the stored ones for other accounts (those that differ
// from it in `where` or "account"), at most kRememberedAccounts in all.
void storeLatestFirst(const char *key, const ordered_json &entry, const char *where)
{
    ordered_json list = ordered_json::array({entry});
    const ordered_json stored = get_value(g_cfg, key, ordered_json::array());
    if (stored.is_array())
        for (const ordered_json &e : stored) {
            if (int(list.size()) >= kRememberedAccounts) break;
            if (e.is_object() && e.value(where, ordered_json()) == entry[where] &&
                e.value("account", ordered_json()) == entry["account"])
                continue;
            list.push_back(e);
        }
    set_value(g_cfg, key, list);
}

QString elapsedText(qint64 ms)
{
    const qint64 s = ms / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3").arg(s / 3600).arg((s / 60) % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString number(qint64 n)
{
    return QLocale().toString(n);
}

// Values one per line, each followed by a line feed.
QString valuesText(const ResultRows &rows)
{
    QString text;
    for (int r = 0; r < rows.size(); ++r) text += rows.cell(r, 0) + QLatin1Char('\n');
    return text;
}

// Whole rows as spreadsheets paste them: cells separated by tabs, a cell
// holding a tab, a line break or a quote in quotes (quotes doubled).
QString rowsText(const ResultRows &rows)
{
    QString text;
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < ResultsModel::kColumns; ++c) {
            QString cell = rows.cell(r, c);
            if (cell.contains(QLatin1Char('\t')) || cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r')) ||
                cell.contains(QLatin1Char('"')))
                cell = QLatin1Char('"') + cell.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
            text += cell + QLatin1Char(c + 1 < ResultsModel::kColumns ? '\t' : '\n');
        }
    }
    return text;
}

// Draws the heading of the row-number column, the table's corner, as a
// header section with "#".
class CornerHeading : public QObject {
public:
    CornerHeading(QAbstractButton *corner, const QString &text) : QObject(corner), m_text(text)
    {
        corner->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint) return false;
        auto *button = static_cast<QAbstractButton *>(watched);
        QStyleOptionHeader opt;
        opt.initFrom(button);
        if (button->isDown()) opt.state |= QStyle::State_Sunken;
        opt.position = QStyleOptionHeader::OnlyOneSection;
        opt.text = m_text;
        opt.textAlignment = Qt::AlignCenter;
        QPainter painter(button);
        button->style()->drawControl(QStyle::CE_Header, &opt, &painter, button);
        return true;
    }

private:
    QString m_text;
};

// The value cells can be checked but not selected, so a press there clears
// the selection, and the table's menu would then act on no row. A right
// press on a value keeps the selection when its row is in it, and selects
// its row otherwise, as a right press on the other cells does.
class MenuKeepsSelection : public QObject {
public:
    MenuKeepsSelection(QTableView *view, int column) : QObject(view), m_view(view), m_column(column)
    {
        view->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
        const auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::RightButton) return false;
        const QModelIndex index = m_view->indexAt(me->pos());
        if (!index.isValid() || index.column() != m_column) return false;
        QItemSelectionModel *selection = m_view->selectionModel();
        if (!selection->isRowSelected(index.row(), QModelIndex())) {
            selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        return true;
    }

private:
    QTableView *m_view;
    int m_column;
};

// Style sheets give a line edit's placeholder the colour of typed text, so
// "Filter results" would read as a filter typed in: it is dimmed again after
// every (re)styling.
class DimPlaceholder : public QObject {
public:
    explicit DimPlaceholder(QWidget *edit) : QObject(edit)
    {
        edit->installEventFilter(this);
        dim(edit); // a style sheet already applied when the widget was made
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type t = event->type();
        if (!m_busy && (t == QEvent::Polish || t == QEvent::StyleChange || t == QEvent::PaletteChange))
            dim(static_cast<QWidget *>(watched));
        return false;
    }

private:
    void dim(QWidget *edit)
    {
        QPalette p = edit->palette();
        bool changed = false;
        for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QColor dim = p.color(g, QPalette::Text);
            dim.setAlpha(120);
            if (p.color(g, QPalette::PlaceholderText) == dim) continue;
            p.setColor(g, QPalette::PlaceholderText, dim);
            changed = true;
        }
        if (changed) {
            m_busy = true;
            edit->setPalette(p);
            m_busy = false;
        }
    }

    bool m_busy = false;
};

} // namespace

MyMainForm::MyMainForm() : QMainWindow(nullptr)
{
    registerRecordTypes();

    // First start: offer the language before anything is built, then load it.
    if (get_bool(g_cfg, "firstrun", true)) {
        select_language(this);
        const QString language = get_string(g_cfg, "language", QStringLiteral("English"));
        translating.load(QDir(QStringLiteral("lang")).filePath(language + QStringLiteral(".csv")));
        apply_toolkit_translation(language);
        set_value(g_cfg, "firstrun", false);
    }

    initUI();

    loginthread = new LoginThread(this);
    connect(loginthread, &LoginThread::finisedsign, this, &MyMainForm::loginthread_finished, Qt::QueuedConnection);

    extractthread = new ExtractThread(this);
    connect(extractthread, &ExtractThread::updateitemsign, this, &MyMainForm::extractthread_updateitemsign, Qt::QueuedConnection);
    connect(extractthread, &ExtractThread::finisedsign, this, &MyMainForm::extractthread_finisedsign, Qt::QueuedConnection);
    connect(extractthread, &ExtractThread::processitemsign, this, &MyMainForm::processitemsign, Qt::QueuedConnection);

    ui->widget_docs->hide();

    siteinfocheckthread = (s_feedUrl.isEmpty() || s_versionUrl.isEmpty())
                              ? new SiteInfoCheckThread(this)
                              : new SiteInfoCheckThread(s_feedUrl, s_versionUrl, this);
    connect(siteinfocheckthread, &SiteInfoCheckThread::successsign, this, &MyMainForm::siteinfocheck_success, Qt::QueuedConnection);
    siteinfocheckthread->start();
}

MyMainForm::~MyMainForm()
{
    // The event loop has ended. A worker that still runs is asked to stop and
    // given a moment; one that still waits on the network after that is left
    // to the end of the process rather than destroyed under its own feet.
    if (extractthread) extractthread->needstop = true;
    if (m_authorizer) m_authorizer->disconnect(this);  // it ends with the window, reporting nothing
    for (QThread *t : {static_cast<QThread *>(loginthread), static_cast<QThread *>(extractthread),
                       static_cast<QThread *>(siteinfocheckthread)}) {
        if (!t || !t->isRunning()) continue;
        t->disconnect(this);
        if (!t->wait(3000)) t->setParent(nullptr);
    }
    delete ui;
}

void MyMainForm::initUI()
{
    ui = new Ui_MainWindow;
    ui->setupUi(this);

    connect(ui->actionExit, &QAction::triggered, this, &QWidget::close);
    connect(ui->actionSettings, &QAction::triggered, this, &MyMainForm::settingsdialog);
    connect(ui->actionAbout, &QAction::triggered, this, &MyMainForm::aboutdialog);
    connect(ui->actionLanguage, &QAction::triggered, this, &MyMainForm::actionLanguage);
    connect(ui->actionHelp_Translate, &QAction::triggered, this, &MyMainForm::actionHelp_Translate);
    connect(ui->actionEnd_user_license_agreement, &QAction::triggered, this, &MyMainForm::actionEnd_user_license_agreement);
    connect(ui->actionNewsletter, &QAction::triggered, this, &MyMainForm::actionNewsletter);
    connect(ui->actionHelp_Documents, &QAction::triggered, this, &MyMainForm::actionHelp_Documents);
    connect(ui->actionSupport, &QAction::triggered, this, &MyMainForm::actionSupport);
    connect(ui->pushButton_login, &QPushButton::clicked, this, &MyMainForm::pushButton_login);
    connect(ui->pushButton_extract, &QPushButton::clicked, this, &MyMainForm::pushButton_extract);
    connect(ui->pushButton_exporttoexcel, &QPushButton::clicked, this, &MyMainForm::pushButton_exporttoexcel);
    connect(ui->pushButton_copytoclip, &QPushButton::clicked, this, &MyMainForm::pushButton_copytoclip);
    connect(ui->pushButton_checkall, &QPushButton::clicked, this, &MyMainForm::pushButton_checkall);
    connect(ui->pushButton_uncheckall, &QPushButton::clicked, this, &MyMainForm::pushButton_uncheckall);

    ui->lineEdit_account->setText(get_string(g_cfg, "imapaccount"));
    ui->lineEdit_apppass->setText(get_apppass(g_cfg));
    restoreProvider();

    // Browser sign-in, for the providers that offer it.
    m_authorizer = new oauth::Authorizer(this);
    connect(m_authorizer, &oauth::Authorizer::waitingForBrowser, this, [this] { setSignInStep(SignInStep::Browser); });
    connect(m_authorizer, &oauth::Authorizer::finished, this, &MyMainForm::signInFinished);
    connect(ui->pushButton_cancelsignin, &QPushButton::clicked, this, &MyMainForm::pushButton_cancelsignin);
    connect(ui->comboBox_provider, &QComboBox::currentTextChanged, this, &MyMainForm::providerChanged);
    connect(ui->lineEdit_account, &QLineEdit::editingFinished, this, [this] { restoreSignInWay(false); });
    connect(ui->radioButton_browser, &QRadioButton::toggled, this, [this] { showSignInWay(chosenSignInWay()); });
    providerChanged();
    setupResultsView();
    restoreLayout();
    enterState(UiState::LoggedOut);

    // Rows that arrive in a burst are appended together, a few times a second
    // at most, so a run that finds many values never freezes the window.
    m_rowFlush = new QTimer(this);
    m_rowFlush->setSingleShot(true);
    // A few milliseconds of appending a turn at most (see appendPendingRows).
    connect(m_rowFlush, &QTimer::timeout, this, [this] { appendPendingRows(int(m_pendingRows.size()), true); });

    // Where a run stands, beside the status line; hidden when idle.
    m_progressText = new QLabel(this);
    m_progressText->setObjectName(QStringLiteral("label_progress"));
    m_progressText->setContentsMargins(12, 0, 4, 0);  // apart from the status line
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressBar_run"));
    m_progress->setMaximumWidth(320);
    m_progress->setTextVisible(true);
    ui->statusbar->addPermanentWidget(m_progressText);
    ui->statusbar->addPermanentWidget(m_progress);
    m_progress->hide();
    m_progressText->hide();
    m_elapsedTick = new QTimer(this);
    m_elapsedTick->setInterval(1000);
    connect(m_elapsedTick, &QTimer::timeout, this, &MyMainForm::updateProgress);
    m_progressTimer = new QTimer(this);
    m_progressTimer->setSingleShot(true);
    connect(m_progressTimer, &QTimer::timeout, this, &MyMainForm::showProgress);
}

void MyMainForm::restoreProvider()
{
    try {
        const QString provider = qstr(get_value(g_cfg, "provider", jstr(default_provider)));
        const int index = ui->comboBox_provider->findText(provider);
        diag::out(QStringLiteral("pre sel= %1").arg(index));
        if (index >= 0) {
            ui->comboBox_provider->setCurrentIndex(index);
        } else {
            ui->comboBox_provider->setCurrentIndex(-1);
            ui->comboBox_provider->setEditText(qstr(get_value(g_cfg, "provider", jstr(default_provider))));
        }
    } catch (const std::exception &e) {
        diag::error("restore provider", e);
    }
}

// ---- close ------------------------------------------------------------------

void MyMainForm::closeEvent(QCloseEvent *event)
{
    if (question(tr_("Confirmation"), tr_("Are you sure you want to exit?")) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    // Each value is stored on its own: a failure is reported and the window
    // still closes.
    try {
        set_value(g_cfg, "imapaccount", jstr(ui->lineEdit_account->text()));
    } catch (const std::exception &e) {
        diag::error("store imapaccount", e);
    }
    set_apppass(g_cfg, ui->lineEdit_apppass->text());
    try {
        set_value(g_cfg, "provider", jstr(ui->comboBox_provider->currentText()));
    } catch (const std::exception &e) {
        diag::error("store provider", e);
    }
    rememberChoices();
    rememberSignInWay();
    saveLayout();
    event->accept();
}

// ---- seams -------------------------------------------------------------------

void MyMainForm::message(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    // Texts may hold what a server or a file said: never interpret markup.
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QMessageBox::StandardButton MyMainForm::question(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString MyMainForm::askSaveFileName(const QString &caption, const QString &filters, QString *selectedFilter)
{
    // Starts in the user's documents, not in the current folder: that is the
    // program's data folder, read-only once installed.
    QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (start.isEmpty() || !QFileInfo(start).isDir()) start = QDir::homePath();
    return QFileDialog::getSaveFileName(this, caption, start, filters, selectedFilter);
}

void MyMainForm::openUrl(const QString &url)
{
    QDesktopServices::openUrl(QUrl(url));
}

// ---- dialogs and links -------------------------------------------------------

void MyMainForm::settingsdialog()
{
    SettingsDlg dlg(this);
    dlg.exec();
}

void MyMainForm::aboutdialog()
{
    AboutDlg dlg(this);
    dlg.exec();
}

void MyMainForm::actionLanguage()
{
    if (select_language(this))
        message(QMessageBox::Information, tr_("Information"),
                tr_("The language file has been changed. Restart program to take effect."));
}

void MyMainForm::actionHelp_Translate() { openUrl(url_translations); }
void MyMainForm::actionEnd_user_license_agreement() { openUrl(url_eula); }
void MyMainForm::actionNewsletter() { openUrl(url_followus); }
void MyMainForm::actionHelp_Documents() { openUrl(url_helpcategory); }
void MyMainForm::actionSupport() { openUrl(url_support); }

// ---- login and logout ----------------------------------------------------------

void MyMainForm::enable_proxy()
{
    enable_proxy_with(get_value(g_cfg, "proxy_type", jstr(default_proxy_type)),
                      get_value(g_cfg, "proxy_ip", jstr(default_proxy_ip)),
                      get_value(g_cfg, "proxy_port", jstr(default_proxy_port)));
}

void MyMainForm::enterState(UiState state)
{
    m_uiState = state;
    const bool loggedIn = state != UiState::LoggedOut && state != UiState::LoggingIn;
    const bool running = state == UiState::Extracting || state == UiState::Stopping;
    ui->pushButton_login->setText(state == UiState::LoggedOut    ? tr_("Login")
                                  : state == UiState::LoggingIn ? tr_("Please wait")
                                                                : tr_("Logout"));
    ui->pushButton_login->setEnabled(state != UiState::LoggingIn);
    ui->groupBox_acc->setEnabled(!running);
    ui->groupBox_data->setEnabled(loggedIn);
    ui->groupBox_result->setEnabled(loggedIn);
    ui->pushButton_extract->setText(state == UiState::Extracting ? tr_("Stop")
                                    : state == UiState::Stopping ? tr_("Stopping")
                                                                 : tr_("Extract"));
    ui->pushButton_extract->setEnabled(state != UiState::Stopping);
    // While a sign-in goes on, the account stays as it was asked for; the
    // wait for the browser shows, with its Cancel.
    if (m_signInStep != SignInStep::None) ui->groupBox_acc->setEnabled(false);
    ui->frame_signin->setVisible(m_signInStep == SignInStep::Browser);
}

void MyMainForm::pushButton_login()
{
    try {
        if (m_uiState == UiState::LoggedOut) {
            const QString account = ui->lineEdit_account->text();
            const QString apppass = ui->lineEdit_apppass->text();
            const SignInWay way = chosenSignInWay();
            // Browser sign-in needs no password; the engine names a missing account.
            if (way == SignInWay::AppPassword && (account.isEmpty() || apppass.isEmpty())) {
                message(QMessageBox::Information, tr_("Error"), tr_("Please enter your account and password."));
                return;
            }
            enable_proxy();
            loginthread->endpoint = endpointFor(account);
            m_loginAccount = account;
            m_loginServer = loginthread->endpoint.host;
            m_loginWay = way;
            if (way == SignInWay::Browser) {
                enterState(UiState::LoggingIn);
                beginSignIn(*signInProvider(), account, false);
            } else {
                startLogin(imap::Credential::appPassword(apppass));
            }
        } else if (m_uiState == UiState::LoggedIn) {
            // A browser sign-in stays stored: the next login is silent.
            rememberChoices();
            ui->listWidget_labels->clear();
            enterState(UiState::LoggedOut);
            message(QMessageBox::Information, tr_("Message"), tr_("You have logged out successfully."));
        }
    } catch (const imap::ImapError &e) {
        // Proxy settings that cannot be used: nothing is started, and the
        // box says which setting to correct.
        diag::error("login", e);
        message(QMessageBox::Information, tr_("Message"), failure_box_text(loginFailedLine(chosenSignInWay()), e.failure(), QString()));
    } catch (const std::exception &e) {
        diag::error("login", e);
    }
}

// The server of the provider box with the account, through the proxy that
// enable_proxy() installed; the credential is added when the worker starts.
imap::Endpoint MyMainForm::endpointFor(const QString &account) const
{
    const netstate::Snapshot net = netstate::snapshot();
    imap::Endpoint e;
    e.host = choose_server(ui->comboBox_provider->currentText());
    e.account = account;
    e.proxy = net.proxy;
    e.timeoutMs = netstate::effectiveTimeoutMs(net);
    return e;
}

void MyMainForm::startLogin(const imap::Credential &credential)
{
    // Started again at once after a refused token: the worker may still be
    // on its way out of the run that reported.
    loginthread->wait(5000);
    loginthread->endpoint.credential = credential;
    loginthread->start();
    enterState(UiState::LoggingIn);
}

void MyMainForm::loginthread_finished(const LoginResult &result)
{
    if (!result.ok && retryRefusedToken(result.failure)) return;
    loginthread->endpoint.credential = imap::Credential();  // the token or password is not kept in the worker
    m_attempt.reset();
    ui->listWidget_labels->clear();
    for (int i = 0; i < result.labels.size(); ++i) {
        const QString shown = i < result.display.size() ? result.display.at(i) : result.labels.at(i);
        auto *item = new QListWidgetItem(shown, ui->listWidget_labels);
        item->setData(kLabelRole, result.labels.at(i));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Unchecked);
    }
    if (result.ok) {
        enterState(UiState::LoggedIn);
        restoreChoices();
        rememberSignInWay();
        message(QMessageBox::Information, tr_("Message"), tr_("You have successfully logged in."));
    } else {
        enterState(UiState::LoggedOut);
        message(QMessageBox::Information, tr_("Message"),
                failure_box_text(loginFailedLine(m_loginWay), result.failure, m_loginServer));
    }
}

// ---- browser sign-in -------------------------------------------------------------

// The first line of a failed login's box: a sign-in has no app password.
QString MyMainForm::loginFailedLine(SignInWay way)
{
    return tr_(login_failed_text(way == SignInWay::Browser));
}

std::optional<oauth::Provider> MyMainForm::offeredProvider() const
{
    return oauth::provider_for_server(choose_server(ui->comboBox_provider->currentText()));
}

std::optional<oauth::Provider> MyMainForm::signInProvider() const
{
    const std::optional<oauth::Provider> p = offeredProvider();
    if (!p) return std::nullopt;
    return oauth::with_configured_client(*p, g_cfg);
}

SignInWay MyMainForm::chosenSignInWay() const
{
    return !m_wayProvider.isEmpty() && ui->radioButton_browser->isChecked() ? SignInWay::Browser : SignInWay::AppPassword;
}

// The provider box decides whether the account group offers browser sign-in;
// a provider newly chosen brings the way remembered for it (or its default).
void MyMainForm::providerChanged()
{
    const std::optional<oauth::Provider> p = offeredProvider();
    const QString key = p ? p->key : QString();
    ui->radioButton_browser->setVisible(p.has_value());
    ui->radioButton_apppass->setVisible(p.has_value());
    if (key != m_wayProvider) {
        m_wayProvider = key;
        restoreSignInWay(true);
    }
    showSignInWay(chosenSignInWay());
}

void MyMainForm::showSignInWay(SignInWay way)
{
    // The password belongs to the app-password way only.
    const bool password = way == SignInWay::AppPassword;
    ui->label_2->setVisible(password);
    ui->lineEdit_apppass->setVisible(password);
}

// The way each account logs in with each provider, kept in the
// configuration as "signin_ways": a list of objects {provider, account,
// way} ("browser" or "app_password"), the latest first.
void MyMainForm::restoreSignInWay(bool providerChanged)
{
    if (m_wayProvider.isEmpty()) return;
    const ordered_json provider = jstr(m_wayProvider);
    const ordered_json account = jstr(ui->lineEdit_account->text().trimmed().toLower());
    const ordered_json stored = get_value(g_cfg, kSignInWaysKey, ordered_json::array());
    if (stored.is_array())
        for (const ordered_json &e : stored) {
            if (!e.is_object() || e.value("provider", ordered_json()) != provider || e.value("account", ordered_json()) != account)
                continue;
            const ordered_json way = e.value("way", ordered_json());
            if (way == "browser" || way == "app_password") {
                (way == "browser" ? ui->radioButton_browser : ui->radioButton_apppass)->setChecked(true);
                return;
            }
        }
    if (!providerChanged) return;  // an account without an entry keeps what is ticked
    const std::optional<oauth::Provider> p = offeredProvider();
    (p && p->signInByDefault ? ui->radioButton_browser : ui->radioButton_apppass)->setChecked(true);
}

void MyMainForm::rememberSignInWay()
{
    const QString account = ui->lineEdit_account->text().trimmed().toLower();
    if (m_wayProvider.isEmpty() || account.isEmpty()) return;
    try {
        ordered_json entry = ordered_json::object();
        entry["provider"] = jstr(m_wayProvider);
        entry["account"] = jstr(account);
        entry["way"] = chosenSignInWay() == SignInWay::Browser ? "browser" : "app_password";
        storeLatestFirst(kSignInWaysKey, entry, "provider");
    } catch (const std::exception &e) {
        diag::error("remember sign-in way", e);
    }
}

void MyMainForm::setSignInStep(SignInStep step)
{
    m_signInStep = step;
    enterState(m_uiState);
}

// A token for the login or the run: the one in memory or a refreshed one,
// else a sign-in in the browser. The worker starts when it has come.
void MyMainForm::beginSignIn(const oauth::Provider &provider, const QString &account, bool forRun)
{
    m_attempt = SignInAttempt{provider, account, forRun, false, false};
    setSignInStep(SignInStep::Requesting);
    if (!m_authorizer->requestToken(provider, account)) {
        // Another request still runs (it cannot while the window waits for
        // one): nothing is started.
        m_attempt.reset();
        setSignInStep(SignInStep::None);
        if (forRun)
            endRunWithoutWorker();
        else
            enterState(UiState::LoggedOut);
    }
}

void MyMainForm::signInFinished(const oauth::Outcome &outcome)
{
    if (!m_attempt || m_signInStep == SignInStep::None) return;
    if (outcome.ok) {
        setSignInStep(SignInStep::None);
        const imap::Credential credential = imap::Credential::accessToken(outcome.token.token);
        if (m_attempt->forRun)
            startRun(credential);
        else
            startLogin(credential);
        return;
    }
    const oauth::ErrorKind kind = outcome.error.kind;
    if ((kind == oauth::ErrorKind::SignInRequired || kind == oauth::ErrorKind::SignInExpired) && !m_attempt->fromBrowser) {
        // No usable stored sign-in: the browser it is. The window shows the
        // wait when the browser has been asked.
        m_attempt->fromBrowser = true;
        if (m_authorizer->signIn(m_attempt->provider, m_attempt->account)) return;
    }
    const bool forRun = m_attempt->forRun;
    m_attempt.reset();
    m_signInStep = SignInStep::None;
    if (forRun)
        endRunWithoutWorker();
    else
        enterState(UiState::LoggedOut);
    if (kind != oauth::ErrorKind::Cancelled)  // the user's own doing needs no box
        message(QMessageBox::Information, forRun ? tr_("Error") : tr_("Message"), outcome.error.message);
}

// The mail server refused the token of this attempt. A token from memory
// may have been withdrawn before its time: one fresh token is fetched and
// the worker started again. A fresh one refused too means the stored
// sign-in does not open this mailbox (another account chosen in the
// browser, IMAP access off): it is forgotten, so that the next login asks
// the browser, and the refusal is reported.
bool MyMainForm::retryRefusedToken(const std::optional<imap::Failure> &failure)
{
    if (!m_attempt || !failure || failure->kind != imap::ErrorKind::SignInRefused) return false;
    if (m_attempt->refreshed || m_attempt->fromBrowser) {
        oauth::forget_sign_in(m_attempt->provider, m_attempt->account);
        return false;
    }
    diag::out(QStringLiteral("sign-in: the server refused the token, fetching a fresh one"));
    oauth::forget_remembered_tokens(m_attempt->provider, m_attempt->account);
    m_attempt->refreshed = true;
    setSignInStep(SignInStep::Requesting);
    if (m_authorizer->requestToken(m_attempt->provider, m_attempt->account)) return true;
    setSignInStep(SignInStep::None);
    return false;
}

void MyMainForm::pushButton_cancelsignin()
{
    if (m_signInStep != SignInStep::None) m_authorizer->cancel();
}

matchers::DataKind MyMainForm::chosenKind() const
{
    switch (ui->comboBox_datatype->currentIndex()) {
    case 1: return matchers::DataKind::Zip;
    case 2: return matchers::DataKind::Phone;
    default: return matchers::DataKind::Email;
    }
}

searchtext::Fields MyMainForm::chosenFields() const
{
    auto on = [this](int row) {
        const QListWidgetItem *item = ui->listWidget_fields->item(row);
        return item && item->checkState() == Qt::Checked;
    };
    searchtext::Fields f;
    f.subject = on(0);
    f.from = on(1);
    f.to = on(2);
    f.body = on(3);
    f.cc = on(4);
    f.bcc = on(5);
    return f;
}

// The checked labels, the field switches and the data kind of an account,
// kept in the configuration as "remembered_choices": a list of objects
// {server, account, labels, fields, datakind}, the latest first.
void MyMainForm::rememberChoices()
{
    if (m_uiState == UiState::LoggedOut || m_uiState == UiState::LoggingIn || m_loginAccount.isEmpty()) return;
    try {
        ordered_json labels = ordered_json::array();
        for (int i = 0; i < ui->listWidget_labels->count(); ++i) {
            const QListWidgetItem *item = ui->listWidget_labels->item(i);
            if (item->checkState() != Qt::Checked) continue;
            const QVariant name = item->data(kLabelRole);
            labels.push_back(jstr(name.isValid() ? name.toString() : item->text()));
        }
        ordered_json fields = ordered_json::array();
        const searchtext::Fields f = chosenFields();
        const bool on[] = {f.subject, f.from, f.to, f.body, f.cc, f.bcc};
        for (int i = 0; i < 6; ++i)
            if (on[i]) fields.push_back(kFieldKeys[i]);
        ordered_json entry = ordered_json::object();
        entry["server"] = jstr(m_loginServer);
        entry["account"] = jstr(m_loginAccount);
        entry["labels"] = labels;
        entry["fields"] = fields;
        entry["datakind"] = matchers::kind_name(chosenKind());

        storeLatestFirst("remembered_choices", entry, "server");
    } catch (const std::exception &e) {
        diag::error("remember choices", e);
    }
}

void MyMainForm::restoreChoices()
{
    const ordered_json stored = get_value(g_cfg, "remembered_choices", ordered_json::array());
    if (!stored.is_array()) return;
    const ordered_json server = jstr(m_loginServer), account = jstr(m_loginAccount);
    for (const ordered_json &e : stored) {
        if (!e.is_object() || e.value("server", ordered_json()) != server || e.value("account", ordered_json()) != account)
            continue;
        const auto texts = [&e](const char *key) {
            QSet<QString> out;
            const auto it = e.find(key);
            if (it != e.end() && it->is_array())
                for (const ordered_json &v : *it)
                    if (v.is_string()) out.insert(qstr(v));
            return out;
        };
        const QSet<QString> labels = texts("labels");
        for (int i = 0; i < ui->listWidget_labels->count(); ++i) {
            QListWidgetItem *item = ui->listWidget_labels->item(i);
            const QVariant name = item->data(kLabelRole);
            if (labels.contains(name.isValid() ? name.toString() : item->text())) item->setCheckState(Qt::Checked);
        }
        const QSet<QString> fields = texts("fields");
        for (int i = 0; i < 6 && i < ui->listWidget_fields->count(); ++i)
            ui->listWidget_fields->item(i)->setCheckState(
                fields.contains(QString::fromLatin1(kFieldKeys[i])) ? Qt::Checked : Qt::Unchecked);
        const auto kind = e.find("datakind");
        if (kind != e.end() && kind->is_string())
            for (const matchers::DataKind k : {matchers::DataKind::Email, matchers::DataKind::Zip, matchers::DataKind::Phone})
                if (kind->get<std::string>() == matchers::kind_name(k)) ui->comboBox_datatype->setCurrentIndex(int(k));
        return;
    }
}

// ---- extract and stop ----------------------------------------------------------

void MyMainForm::pushButton_extract()
{
    try {
        const UiState state = m_uiState; // read once, as the click found it
        if (state == UiState::LoggedIn) {
            m_pendingRows.clear();
            m_results->clear();
            enable_proxy();
            const QString account = ui->lineEdit_account->text();
            const SignInWay way = chosenSignInWay();
            extractthread->endpoint = endpointFor(account);

            QStringList labels;
            QStringList shown;
            for (int i = 0; i < ui->listWidget_labels->count(); ++i) {
                const QListWidgetItem *item = ui->listWidget_labels->item(i);
                if (item->checkState() == Qt::Checked) {
                    const QVariant name = item->data(kLabelRole);
                    labels << (name.isValid() ? name.toString() : item->text());
                    shown << item->text();
                }
            }
            extractthread->labels = labels;
            diag::out(QStringLiteral("labels=[%1]").arg(shown.join(QStringLiteral(", "))));

            extractthread->kind = chosenKind();
            extractthread->fields = chosenFields();
            extractthread->delafterextract = get_bool(g_cfg, "delafterextract", default_delafterextract);

            if (labels.isEmpty()) {
                message(QMessageBox::Information, tr_("Warning"), tr_("Please select at least one label."));
                return;
            }
            if (!extractthread->fields.any()) {
                message(QMessageBox::Information, tr_("Warning"), tr_("Please select at least one field."));
                return;
            }
            enterState(UiState::Extracting);
            rememberChoices();

            m_found = 0;
            m_lastProgress = ProgressInfo{};
            m_progressPending = false;
            m_progressShown.invalidate();
            m_labelClock.invalidate();
            m_elapsed.start();
            m_progress->setRange(0, 0); // busy until the first message is read
            m_progress->show();
            m_progressText->show();
            updateProgress();
            m_elapsedTick->start();
            // Every run with browser sign-in gets a fresh token first (Stop
            // cancels the wait for it).
            if (way == SignInWay::Browser)
                beginSignIn(*signInProvider(), account, true);
            else
                startRun(imap::Credential::appPassword(ui->lineEdit_apppass->text()));
        }
        if (state == UiState::Extracting) {
            if (m_signInStep != SignInStep::None) {
                m_authorizer->cancel();  // no worker yet: the run ends at once
                return;
            }
            extractthread->needstop = true;
            enterState(UiState::Stopping);
        }
    } catch (const imap::ImapError &e) {
        diag::error("extract", e);
        message(QMessageBox::Information, tr_("Error"), failure_box_text(loginFailedLine(chosenSignInWay()), e.failure(), QString()));
    } catch (const std::exception &e) {
        diag::error("extract", e);
    }
}

void MyMainForm::startRun(const imap::Credential &credential)
{
    extractthread->wait(5000);  // see startLogin
    extractthread->endpoint.credential = credential;
    extractthread->start();
}

// A run that ends before its worker started (the token did not come).
void MyMainForm::endRunWithoutWorker()
{
    m_elapsedTick->stop();
    m_progress->hide();
    m_progressText->hide();
    enterState(UiState::LoggedIn);
}

void MyMainForm::processitemsign(const ProgressInfo &info)
{
    if (info.labelIndex != m_lastProgress.labelIndex) m_labelClock.start();  // the time left is per label
    m_lastProgress = info;
    m_progressPending = true;
    // Thousands of messages a second arrive here: the screen follows at
    // most 20 times a second, the last report always shown.
    const qint64 since = m_progressShown.isValid() ? m_progressShown.elapsed() : kProgressIntervalMs;
    if (since >= kProgressIntervalMs)
        showProgress();
    else if (!m_progressTimer->isActive())
        m_progressTimer->start(int(kProgressIntervalMs - since));
}

void MyMainForm::showProgress()
{
    m_progressTimer->stop();
    if (!m_progressPending) return;
    m_progressPending = false;
    m_progressShown.start();
    const ProgressInfo &info = m_lastProgress;
    ui->statusbar->showMessage(utils::fill(tr_("Processing... {}/{} | Subject:{} | From:{} | To:{}"),
                                           {QString::number(info.id), QString::number(info.total), info.subject,
                                            header_or_none(info.from), header_or_none(info.to)}));
    updateProgress();
}

void MyMainForm::updateProgress()
{
    if (!m_progress->isVisible()) return;
    const ProgressInfo &p = m_lastProgress;
    const int total = p.total;
    if (p.bytesTotal > 0) {
        // The bar follows the label's bytes, with the time left where it
        // can be told.
        const auto mb = [&](qint64 bytes) {
            return QLocale().toString(double(bytes) / (1 << 20), 'f', p.bytesTotal < (10 << 20) ? 2 : 1);
        };
        QString format = utils::fill(tr_("{} of {} MB"), {mb(p.bytesDone), mb(p.bytesTotal)});
        const qint64 spent = m_labelClock.isValid() ? m_labelClock.elapsed() : 0;
        if (p.bytesDone > 0 && p.bytesDone < p.bytesTotal && spent >= 1000) {
            const double left = double(spent) * double(p.bytesTotal - p.bytesDone) / double(p.bytesDone);
            format += QStringLiteral(" \u00b7 ") + utils::fill(tr_("about {} left"), {elapsedText(qint64(left) + 999)});
        }
        m_progress->setRange(0, 1000);
        m_progress->setValue(int(qBound<qint64>(0, p.bytesDone * 1000 / p.bytesTotal, 1000)));
        m_progress->setFormat(format);
    } else if (total > 0) {
        m_progress->setRange(0, total);
        m_progress->setValue(p.id);
        m_progress->setFormat(QStringLiteral("%v / %m"));
    }
    QStringList parts;
    if (p.labelCount > 0)
        parts << utils::fill(tr_("Label {}/{}"), {QString::number(p.labelIndex), QString::number(p.labelCount)});
    parts << utils::fill(tr_("{} found"), {QString::number(m_found)});
    parts << elapsedText(m_elapsed.elapsed());
    m_progressText->setText(parts.join(QStringLiteral(" \u00b7 ")));
}

void MyMainForm::extractthread_finisedsign(const FinishResult &result)
{
    if (result.end == RunEnd::LoginFailed && retryRefusedToken(result.failure)) return;
    const bool token = extractthread->endpoint.credential.isToken();
    extractthread->endpoint.credential = imap::Credential();
    m_attempt.reset();
    flushPendingRows();
    m_elapsedTick->stop();
    showProgress();
    updateProgress();
    const RunEndBox box = run_end_box(result, token, extractthread->endpoint.host);
    message(QMessageBox::Information, box.error ? tr_("Error") : tr_("Message"), box.text);
    enterState(UiState::LoggedIn);
    ui->statusbar->showMessage(tr_("Completed"));
    m_progress->hide();
    m_progressText->hide();
}

// ---- results -------------------------------------------------------------------

void MyMainForm::setupResultsView()
{
    m_results = new ResultsModel(this);
    m_results->setHeaderCaptions({tr_("Data"), tr_("Label"), tr_("Subject"), tr_("From"), tr_("To"), tr_("Cc"),
                                  tr_("Bcc"), tr_("Body")});
    QTableView *view = ui->tableWidget_results;
    view->setModel(m_results);
    view->setWordWrap(false);
    // A million rows: every row the same height, none measured.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    QHeaderView *header = view->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setStretchLastSection(true);
    // Widths in characters of the window's font, the Data column sized to
    // its values as they come (see sizeDataColumn).
    const int ch = view->fontMetrics().averageCharWidth();
    const int widths[ResultsModel::kColumns] = {28, 14, 30, 26, 26, 14, 14, 40};
    m_sizingColumns = true;
    for (int c = 0; c < ResultsModel::kColumns; ++c) header->resizeSection(c, widths[c] * ch);
    m_sizingColumns = false;
    connect(header, &QHeaderView::sectionClicked, this, &MyMainForm::headerClicked);
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (column == ResultsModel::Data && !m_sizingColumns) m_dataWidthAuto = false;
    });

    // The corner above the row numbers heads the row-number column: a click
    // there restores the order found (instead of selecting every row).
    if (auto *corner = view->findChild<QAbstractButton *>()) {
        QObject::disconnect(corner, nullptr, view, nullptr);
        connect(corner, &QAbstractButton::clicked, this, [this] {
            m_results->sort(-1);
            showSort();
        });
        corner->setToolTip(tr_("Show the rows in the order found"));
        new CornerHeading(corner, tr_("#"));
    }

    connect(ui->lineEdit_filter, &QLineEdit::textChanged, m_results, &ResultsModel::setFilterText);
    new DimPlaceholder(ui->lineEdit_filter);
    connect(m_results, &ResultsModel::countsChanged, this, &MyMainForm::updateCounts);

    // The table's menu and keys.
    const auto action = [view](const QString &text, const char *name) {
        auto *a = new QAction(text, view);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcutContext(Qt::WidgetShortcut);
        view->addAction(a);
        return a;
    };
    m_copyValue = action(tr_("Copy value"), "actionCopy_value");
    m_copyValue->setShortcut(QKeySequence::Copy);
    m_copyRow = action(tr_("Copy row"), "actionCopy_row");
    m_copyRow->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    m_checkSelected = action(tr_("Check selected"), "actionCheck_selected");
    m_uncheckSelected = action(tr_("Uncheck selected"), "actionUncheck_selected");
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    new MenuKeepsSelection(view, ResultsModel::Data);
    connect(m_copyValue, &QAction::triggered, this, [this] { copyValues(m_results->rowsAt(selectedRows())); });
    connect(m_copyRow, &QAction::triggered, this, [this] { copyRows(m_results->rowsAt(selectedRows())); });
    connect(m_checkSelected, &QAction::triggered, this, [this] { setSelectedChecked(true); });
    connect(m_uncheckSelected, &QAction::triggered, this, [this] { setSelectedChecked(false); });
    auto *space = new QShortcut(QKeySequence(Qt::Key_Space), view, nullptr, nullptr, Qt::WidgetShortcut);
    space->setObjectName(QStringLiteral("shortcut_toggleCheck"));
    connect(space, &QShortcut::activated, this, &MyMainForm::toggleSelectedChecked);

    updateCounts();
}

void MyMainForm::updateCounts()
{
    ui->label_counts->setText(utils::fill(tr_("Found: {} · Checked: {} · Shown: {}"),
                                          {number(m_results->foundCount()), number(m_results->checkedCount()),
                                           number(m_results->shownCount())}));
}

void MyMainForm::headerClicked(int column)
{
    const Qt::SortOrder order = m_results->sortColumn() == column && m_results->sortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    m_results->sort(column, order);
    showSort();
}

void MyMainForm::showSort()
{
    ui->tableWidget_results->horizontalHeader()->setSortIndicator(m_results->sortColumn(), m_results->sortOrder());
}

void MyMainForm::sizeDataColumn()
{
    if (!m_dataWidthAuto) return;
    QTableView *view = ui->tableWidget_results;
    const QFontMetrics fm = view->fontMetrics();
    int widest = 0;
    for (int r = 0; r < m_results->shownCount() && r < 200; ++r)
        widest = qMax(widest, fm.horizontalAdvance(m_results->text(r, ResultsModel::Data)));
    // Room for the check box and the cell's margins; within a limit, so that
    // one long value does not push the other columns out of sight.
    const int ch = fm.averageCharWidth();
    const int extra = view->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view) + 4 * ch;
    const int width = qBound(16 * ch, widest + extra, 48 * ch);
    m_sizingColumns = true;
    view->horizontalHeader()->resizeSection(ResultsModel::Data, width);
    m_sizingColumns = false;
}

// The window's size and place, the column widths and the sort, kept in the
// configuration as "window_layout".
void MyMainForm::restoreLayout()
{
    const ordered_json layout = get_value(g_cfg, "window_layout", ordered_json::object());
    if (!layout.is_object()) return;
    const auto geometry = layout.find("geometry");
    if (geometry != layout.end() && geometry->is_string())
        restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(geometry->get<std::string>())));
    const auto widths = layout.find("column_widths");
    if (widths != layout.end() && widths->is_array() && widths->size() == size_t(ResultsModel::kColumns)) {
        QHeaderView *header = ui->tableWidget_results->horizontalHeader();
        m_sizingColumns = true;
        for (int c = 0; c < ResultsModel::kColumns; ++c) {
            const ordered_json &w = (*widths)[size_t(c)];
            if (!w.is_number_integer() || w.get<int>() < 0 || w.get<int>() > 10000) continue;
            if (c == ResultsModel::Data && w.get<int>() == 0) continue; // sized to its values
            header->resizeSection(c, w.get<int>());
            if (c == ResultsModel::Data) m_dataWidthAuto = false;
        }
        m_sizingColumns = false;
    }
    const auto column = layout.find("sort_column");
    const auto descending = layout.find("sort_descending");
    if (column != layout.end() && column->is_number_integer() && column->get<int>() >= 0 &&
        column->get<int>() < ResultsModel::kColumns) {
        const bool down = descending != layout.end() && descending->is_boolean() && descending->get<bool>();
        m_results->sort(column->get<int>(), down ? Qt::DescendingOrder : Qt::AscendingOrder);
        showSort();
    }
}

void MyMainForm::saveLayout()
{
    try {
        ordered_json layout = ordered_json::object();
        layout["geometry"] = saveGeometry().toBase64().toStdString();
        ordered_json widths = ordered_json::array();
        const QHeaderView *header = ui->tableWidget_results->horizontalHeader();
        for (int c = 0; c < ResultsModel::kColumns; ++c)
            widths.push_back(c == ResultsModel::Data && m_dataWidthAuto ? 0 : header->sectionSize(c));
        layout["column_widths"] = widths;
        layout["sort_column"] = m_results->sortColumn();
        layout["sort_descending"] = m_results->sortOrder() == Qt::DescendingOrder;
        set_value(g_cfg, "window_layout", layout);
    } catch (const std::exception &e) {
        diag::error("store window layout", e);
    }
}

void MyMainForm::extractthread_updateitemsign(const FoundItem &item)
{
    m_pendingRows.push_back(item);
    ++m_found;
    if (!m_rowFlush->isActive()) m_rowFlush->start(50);
}

void MyMainForm::flushPendingRows()
{
    appendPendingRows(int(m_pendingRows.size()), false);
}

void MyMainForm::appendPendingRows(int limit, bool timeBound)
{
    // In steps of a few hundred rows, and, from the timer, for a few
    // milliseconds a turn at most: the window goes on answering while a
    // backlog is taken in.
    QElapsedTimer turn;
    turn.start();
    const bool first = m_results->foundCount() < 200;
    int left = qMin(limit, int(m_pendingRows.size()));
    while (left > 0 && (!timeBound || turn.elapsed() < kMsPerTurn)) {
        const int count = qMin(left, kRowsPerStep);
        std::vector<FoundItem> batch(std::make_move_iterator(m_pendingRows.begin()),
                                     std::make_move_iterator(m_pendingRows.begin() + count));
        m_pendingRows.erase(m_pendingRows.begin(), m_pendingRows.begin() + count);
        m_results->append(batch.data(), count);
        left -= count;
    }
    if (!m_pendingRows.empty()) m_rowFlush->start(kMsBetweenTurns); // more waiting
    if (first) sizeDataColumn();
}

QVector<int> MyMainForm::selectedRows() const
{
    const QTableView *view = ui->tableWidget_results;
    QVector<int> rows;
    // By ranges: a selection of every row is one range, not millions of cells.
    for (const QItemSelectionRange &range : view->selectionModel()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r) rows << r;
    if (rows.isEmpty() && view->currentIndex().isValid()) rows << view->currentIndex().row();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void MyMainForm::copyValues(const ResultRows &rows)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(valuesText(rows));
        ui->statusbar->showMessage(utils::fill(tr_("{} values copied to the clipboard."), {number(rows.size())}), 4000);
    }
}

void MyMainForm::copyRows(const ResultRows &rows)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(rowsText(rows));
        ui->statusbar->showMessage(utils::fill(tr_("{} rows copied to the clipboard."), {number(rows.size())}), 4000);
    }
}

void MyMainForm::setSelectedChecked(bool checked)
{
    m_results->setRowsChecked(selectedRows(), checked);
}

// Space: the selected rows all become checked, or, when they all are
// already, unchecked.
void MyMainForm::toggleSelectedChecked()
{
    const QVector<int> rows = selectedRows();
    bool all = true;
    for (const int r : rows) all = all && m_results->isChecked(r);
    m_results->setRowsChecked(rows, !all);
}

void MyMainForm::pushButton_checkall()
{
    flushPendingRows();
    m_results->setAllShownChecked(true);
}

void MyMainForm::pushButton_uncheckall()
{
    flushPendingRows();
    m_results->setAllShownChecked(false);
}

void MyMainForm::pushButton_copytoclip()
{
    flushPendingRows();
    try {
        const QString text = valuesText(m_results->checkedShownRows());
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard) throw std::runtime_error("no clipboard");
        clipboard->setText(text);
        message(QMessageBox::Information, tr_("Message"), tr_("Data has been copied to the clipboard."));
    } catch (const std::exception &e) {
        diag::error("copy to clipboard", e);
        message(QMessageBox::Critical, tr_("Error"), QString::fromUtf8(e.what()));
    }
}

void MyMainForm::pushButton_exporttoexcel()
{
    const QString xlsFilter = QStringLiteral(".xls(*.xls)");
    const QString csvFilter = QStringLiteral("CSV (UTF-8)(*.csv)");
    const QString xlsxFilter = tr_("Excel Workbook (*.xlsx)");
    QString selected = xlsFilter;
    const QString path = askSaveFileName(tr_("Save File"),
                                         xlsFilter + QStringLiteral(";;") + csvFilter + QStringLiteral(";;") + xlsxFilter,
                                         &selected);
    if (path.isEmpty()) return;
    flushPendingRows();
    const SheetFormat format = selected == csvFilter    ? SheetFormat::Csv
                               : selected == xlsxFilter ? SheetFormat::Xlsx
                                                        : SheetFormat::Xls;
    const ResultRows rows = m_results->checkedShownRows();
    // More rows than the format holds: said before anything is written.
    if (format == SheetFormat::Xls && rows.size() > XlsWorkbook::kMaxRows - 1) {
        message(QMessageBox::Critical, tr_("Error"),
                utils::fill(tr_("An .xls file holds at most 65,535 rows below its header row, and {} rows are checked. Save them as \"Excel Workbook (*.xlsx)\", which holds up to 1,048,575 rows."),
                            {number(rows.size())}));
        return;
    }
    if (format == SheetFormat::Xlsx && rows.size() > XlsxWriter::kMaxRows - 1) {
        message(QMessageBox::Critical, tr_("Error"),
                utils::fill(tr_("An .xlsx file holds at most 1,048,575 rows below its header row, and {} rows are checked. Uncheck some of them or narrow the filter."),
                            {number(rows.size())}));
        return;
    }
    if (exportRows(format, path, rows))
        message(QMessageBox::Information, tr_("Information"), tr_("File saved successfully!"));
}

bool MyMainForm::exportRows(SheetFormat format, const QString &path, const ResultRows &rows)
{
    const QStringList header = m_results->headerCaptions();
    QString error;
    bool cancelled = false;
    if (rows.size() < kExportInThreadRows) {
        try {
            export_rows(format, path, header, rows);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
    } else {
        // A large file takes seconds: it is written on a thread of its own
        // while the window shows how far it got, keeps taking in rows and
        // stays painted. The rows are a snapshot, untouched by the table.
        std::atomic<int> done{0};
        std::atomic<bool> cancel{false};
        QThread *writer = QThread::create([&] {
            try {
                export_rows(format, path, header, rows, [&](int n) {
                    done = n;
                    return !cancel;
                });
            } catch (const ExportCancelled &) {
                cancelled = true;
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
        });
        QProgressDialog progress(this);
        progress.setWindowTitle(tr_("Export to Excel"));
        progress.setLabelText(utils::fill(tr_("Saving {} rows..."), {number(rows.size())}));
        progress.setWindowModality(Qt::WindowModal);
        progress.setAutoClose(false);
        progress.setAutoReset(false);
        progress.setMinimumDuration(0);
        progress.setRange(0, rows.size());
        progress.setValue(0);
        connect(&progress, &QProgressDialog::canceled, &progress, [&cancel] { cancel = true; });
        QTimer tick;
        connect(&tick, &QTimer::timeout, &progress, [&] { progress.setValue(done); });
        tick.start(100);
        QEventLoop loop;
        connect(writer, &QThread::finished, &loop, &QEventLoop::quit);
        writer->start();
        loop.exec();
        writer->wait();
        delete writer;
    }
    if (cancelled) return false;
    if (!error.isEmpty()) {
        diag::error("export", error);
        message(QMessageBox::Critical, tr_("Error"), utils::fill(tr_("The file could not be saved: {}"), {error}));
        return false;
    }
    return true;
}

// ---- documents panel -------------------------------------------------------------

void MyMainForm::siteinfocheck_success(const SiteInfo &info)
{
    ui->label_9_loadingdoc->hide();
    for (const DocLink &doc : info.doclist) {
        auto *label = new QLabel(ui->groupBox_2);
        label->setTextFormat(Qt::RichText);
        label->setText(doclink_rich_text(doc));
        label->setOpenExternalLinks(true);
        label->setWordWrap(true);
        ui->verticalLayout_docs->addWidget(label);
    }
    ui->widget_docs->show();
    if (info.need_upgrade) {
        const QString text = utils::fill(
            tr_("New version found: v{}! You can upgrade to the new version for free. Do you want to upgrade now?"),
            {info.serverversion});
        if (question(tr_("Confirmation"), text) == QMessageBox::Yes) openUrl(url_download);
    }
}
