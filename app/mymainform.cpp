#include "app/mymainform.h"

#include "app/aboutdlg.h"
#include "app/accountgroup.h"
#include "app/combokeys.h"
#include "app/exportprogress.h"
#include "app/labellist.h"
#include "app/language.h"
#include "app/resultsview.h"
#include "app/settingsdlg.h"
#include "app/summaryview.h"
#include "app/theme.h"
#include "forms/mainform.h"
#include "mail/web/siteinfo.h"
#include "mail/web/weblinks.h"
#include "mail/workers/extractthread.h"
#include "mail/workers/loginthread.h"
#include "mail/workers/siteinfocheckthread.h"
#include "session/connection.h"
#include "session/exportplan.h"
#include "session/resultsmodel.h"
#include "session/rowfeed.h"
#include "session/runprogress.h"
#include "text/exporttext.h"
#include "text/failuretext.h"
#include "text/progresstext.h"
#include "text/runtext.h"
#include "text/signintext.h"
#include "utils/abandon.h"
#include "utils/confighelp.h"
#include "utils/diag.h"
#include "utils/globals.h"
#include "utils/translating.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDate>
#include <QDateEdit>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStandardPaths>
#include <QUrl>

QString MyMainForm::s_feedUrl;
QString MyMainForm::s_versionUrl;

namespace {


// The field items, in their order.
constexpr bool searchtext::Fields::*kFieldItems[] = {&searchtext::Fields::subject, &searchtext::Fields::from,
                                                    &searchtext::Fields::to,      &searchtext::Fields::body,
                                                    &searchtext::Fields::cc,      &searchtext::Fields::bcc};
const SheetFormat kExportFormats[] = {SheetFormat::Xls, SheetFormat::Csv, SheetFormat::Xlsx, SheetFormat::Vcf};
constexpr int kExitKeychainWaitMs = 700;

} // namespace

MyMainForm::MyMainForm() : QMainWindow(nullptr), m_settings(g_cfg)
{
    registerRecordTypes();

    // First start: offer the language before anything is built, then load
    // it. The window is not made when the settings cannot be stored.
    if (m_settings.firstRun()) {
        select_language(m_settings, this);
        translating.load(QDir(QStringLiteral("lang")).filePath(m_settings.language() + QStringLiteral(".csv")));
        apply_toolkit_translation(m_settings.language());
        m_settings.setFirstRun(false);
        m_settings.save();
    }

    m_session = new Session(m_settings, this);
    m_session->authorizer()->setLoopbackPages(loopback_pages());
    loginthread = m_session->loginThread();
    extractthread = m_session->extractThread();
    initUI();

    connect(loginthread, &LoginThread::finisedsign, this, &MyMainForm::loginthread_finished, Qt::QueuedConnection);
    connect(extractthread, &ExtractThread::updateitemsign, this, &MyMainForm::extractthread_updateitemsign, Qt::QueuedConnection);
    connect(extractthread, &ExtractThread::finisedsign, this, &MyMainForm::extractthread_finisedsign, Qt::QueuedConnection);
    connect(extractthread, &ExtractThread::processitemsign, this, &MyMainForm::processitemsign, Qt::QueuedConnection);
    connect(extractthread, &ExtractThread::figuressign, this, &MyMainForm::extractthread_figuressign, Qt::QueuedConnection);

    ui->widget_docs->hide();
    startSiteCheck();
}

MyMainForm::~MyMainForm()
{
    // Nothing is awaited: a worker still on the network is asked to stop
    // and left to end on its own (see utils/abandon.h).
    m_session->abandon();
    if (siteinfocheckthread) {
        siteinfocheckthread->cancel = true;
        siteinfocheckthread->disconnect(this);
        if (siteinfocheckthread->isRunning()) abandon::thread(siteinfocheckthread);
    }
    delete ui;
}

void MyMainForm::startSiteCheck()
{
    siteinfocheckthread = (s_feedUrl.isEmpty() || s_versionUrl.isEmpty())
                              ? new SiteInfoCheckThread(this)
                              : new SiteInfoCheckThread(s_feedUrl, s_versionUrl, this);
    connect(siteinfocheckthread, &SiteInfoCheckThread::successsign, this, &MyMainForm::siteinfocheck_success, Qt::QueuedConnection);
    try {
        // The way the mail goes; proxy settings that cannot be used stop
        // the check rather than let it go around the proxy.
        siteinfocheckthread->route.proxy = configured_proxy(m_settings);
    } catch (const std::exception &e) {
        diag::error("site info check", e);
        return;
    }
    siteinfocheckthread->start();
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
    connect(ui->pushButton_cancelsignin, &QPushButton::clicked, this, &MyMainForm::pushButton_cancelsignin);
    connect(ui->pushButton_cancellogin, &QPushButton::clicked, this, &MyMainForm::pushButton_cancellogin);
    connect(ui->pushButton_summary, &QPushButton::clicked, this, &MyMainForm::pushButton_summary);
    // Enter in the account's fields logs in.
    for (QLineEdit *edit : {ui->lineEdit_host, ui->lineEdit_account, ui->lineEdit_apppass,
                            ui->spinBox_port->findChild<QLineEdit *>()})
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            if (m_session->state() == UiState::LoggedOut) pushButton_login();
        });

    // The data kinds' items carry keys; their captions are translated.
    const matchers::DataKind kinds[] = {matchers::DataKind::Email, matchers::DataKind::Zip, matchers::DataKind::Phone};
    for (int i = 0; i < ui->comboBox_datatype->count() && i < 3; ++i)
        ui->comboBox_datatype->setItemData(i, int(kinds[i]), kComboKeyRole);

    ui->lineEdit_account->setText(m_settings.account());
    m_loadedAppPassword = get_apppass(m_settings);
    m_legacyAppPassword = m_settings.legacyAppPassword().has_value();
    ui->lineEdit_apppass->setText(m_loadedAppPassword);
    m_account = new AccountGroup({ui->comboBox_provider, ui->widget_server, ui->lineEdit_host, ui->spinBox_port,
                                  ui->lineEdit_account, ui->label_2, ui->lineEdit_apppass, ui->radioButton_browser,
                                  ui->radioButton_apppass},
                                 m_memory, this);
    m_account->restoreProvider(m_settings.provider(), m_settings.serverHost(), m_settings.serverPort());
    m_labels = new LabelList(ui->listWidget_labels, ui->label_labeltotal, this);
    setUpSpan();

    connect(m_session, &Session::stateChanged, this, &MyMainForm::stateChanged);
    connect(m_session, &Session::signInStepChanged, this, [this] { enterState(m_session->state()); });
    connect(m_session, &Session::loginEnded, this, &MyMainForm::loginEnded);
    connect(m_session, &Session::runEnded, this, &MyMainForm::runEnded);
    connect(m_session, &Session::signInFailed, this, &MyMainForm::signInFailed);

    m_results = new ResultsModel(this);
    m_resultsView = new ResultsView(ui->tableWidget_results, ui->lineEdit_filter, ui->label_counts, m_results, this);
    connect(m_resultsView, &ResultsView::note, this, [this](const QString &text) { ui->statusbar->showMessage(text, 4000); });
    m_rows = new RowFeed(m_results, this);
    connect(extractthread, &ExtractThread::figuressign, m_rows, &RowFeed::addFigures, Qt::QueuedConnection);
    connect(m_rows, &RowFeed::earlyRowsAdded, m_resultsView, &ResultsView::sizeDataColumn);
    restoreLayout();

    // Where a run stands, beside the status line; hidden when idle.
    m_progressText = new QLabel(this);
    m_progressText->setObjectName(QStringLiteral("label_progress"));
    m_progressText->setContentsMargins(12, 0, 4, 0);  // apart from the status line
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar_run"));
    m_progressBar->setMaximumWidth(320);
    m_progressBar->setTextVisible(true);
    ui->statusbar->addPermanentWidget(m_progressText);
    ui->statusbar->addPermanentWidget(m_progressBar);
    m_progressBar->hide();
    m_progressText->hide();
    m_progress = new RunProgress(this);
    connect(m_progress, &RunProgress::shownChanged, this,
            [this] { ui->statusbar->showMessage(progress_status_line(m_progress->view())); });
    connect(m_progress, &RunProgress::changed, this, &MyMainForm::showProgress);

    enterState(UiState::LoggedOut);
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

int MyMainForm::choose(QMessageBox::Icon icon, const QString &title, const QString &text, const QStringList &buttons,
                       int defaultIndex, int escapeIndex)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton *> made;
    for (const QString &b : buttons) made << box.addButton(b, QMessageBox::ActionRole);
    box.setDefaultButton(qobject_cast<QPushButton *>(made.value(defaultIndex)));
    box.setEscapeButton(made.value(escapeIndex));
    box.exec();
    const int chosen = made.indexOf(box.clickedButton());
    return chosen < 0 ? escapeIndex : chosen;
}

QString MyMainForm::askSaveFileName(const QString &caption, const QString &start, const QString &filters,
                                    QString *selectedFilter)
{
    return QFileDialog::getSaveFileName(this, caption, start, filters, selectedFilter);
}

void MyMainForm::openUrl(const QString &url)
{
    QDesktopServices::openUrl(QUrl(url));
}

bool MyMainForm::openFolder(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// ---- dialogs and links -------------------------------------------------------

void MyMainForm::settingsdialog()
{
    SettingsDlg dlg(m_settings, this);
    dlg.exec();
    if (m_summary) m_summary->setTheme(m_settings.theme());  // the window's sheet follows at once
}

void MyMainForm::aboutdialog()
{
    AboutDlg dlg(this);
    dlg.exec();
}

void MyMainForm::actionLanguage()
{
    if (select_language(m_settings, this))
        message(QMessageBox::Information, tr_("Information"),
                tr_("The language file has been changed. Restart program to take effect."));
}

void MyMainForm::actionHelp_Translate() { openUrl(url_translations); }
void MyMainForm::actionEnd_user_license_agreement() { openUrl(url_eula); }
void MyMainForm::actionNewsletter() { openUrl(url_followus); }
void MyMainForm::actionHelp_Documents() { openUrl(url_helpcategory); }
void MyMainForm::actionSupport() { openUrl(url_support); }

// ---- state -------------------------------------------------------------------

void MyMainForm::enterState(UiState state)
{
    const bool loggedIn = state != UiState::LoggedOut && state != UiState::LoggingIn;
    const bool loggingIn = state == UiState::LoggingIn;
    const bool running = state == UiState::Extracting || state == UiState::Stopping;
    const SignInStep step = m_session->signInStep();
    // While a login or a sign-in goes on, the account stays as it was asked
    // for: a login offers its Cancel beside the button, the wait for the
    // browser shows in its frame with its own.
    ui->groupBox_acc->setEnabled(!running && step != SignInStep::Browser);
    for (QWidget *w : ui->groupBox_acc->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        w->setEnabled(!loggingIn && step == SignInStep::None);
    ui->pushButton_cancellogin->setEnabled(true);
    ui->pushButton_cancellogin->setVisible(loggingIn && step != SignInStep::Browser);
    ui->frame_signin->setVisible(step == SignInStep::Browser);
    ui->pushButton_login->setText(state == UiState::LoggedOut ? tr_("Login") : loggingIn ? tr_("Please wait") : tr_("Logout"));
    ui->pushButton_login->setEnabled(!loggingIn && step == SignInStep::None);
    ui->groupBox_data->setEnabled(loggedIn);
    ui->groupBox_result->setEnabled(loggedIn);
    ui->pushButton_extract->setText(state == UiState::Extracting ? tr_("Stop")
                                    : state == UiState::Stopping ? tr_("Stopping")
                                                                 : tr_("Extract"));
    ui->pushButton_extract->setEnabled(state != UiState::Stopping);
}

void MyMainForm::stateChanged(SessionState state)
{
    const bool running = state == UiState::Extracting || state == UiState::Stopping;
    if (running && !m_progress->view().running) {
        m_progress->start();
        m_progressBar->show();
        m_progressText->show();
    } else if (!running && m_progress->view().running) {
        m_rows->flush();
        m_progress->finish();
        m_progressBar->hide();
        m_progressText->hide();
    }
    enterState(state);
}

void MyMainForm::showProgress()
{
    const ProgressView &v = m_progress->view();
    m_progressBar->setRange(0, v.barMaximum);
    m_progressBar->setValue(v.barValue);
    m_progressBar->setFormat(progress_bar_text(v));
    m_progressText->setText(progress_summary(v));
}

// ---- login and logout ----------------------------------------------------------

void MyMainForm::notStarted(const StartResult &r, bool forRun)
{
    switch (r.reason) {
    case NotStarted::NoAccountOrPassword:
        message(QMessageBox::Information, tr_("Error"), tr_("Please enter your account and password."));
        break;
    case NotStarted::NoLabel:
        message(QMessageBox::Information, tr_("Warning"), tr_("Please select at least one label."));
        break;
    case NotStarted::NoField:
        message(QMessageBox::Information, tr_("Warning"), tr_("Please select at least one field."));
        break;
    case NotStarted::EmptySpan:  // the dates as the window writes them
        message(QMessageBox::Warning, tr_("Warning"),
                utils::fill(tr_("The span of sending dates is empty: “until” {} comes before “since” {}. Correct one of the dates, or untick it."),
                            {ui->dateEdit_sentuntil->text(), ui->dateEdit_sentsince->text()}));
        break;
    case NotStarted::ProxySettings:
        // Nothing is started; the box says which setting to correct.
        message(QMessageBox::Information, forRun ? tr_("Error") : tr_("Message"),
                failure_box_text(tr_(login_failed_text(m_account->way() == SignInWay::Browser)), r.failure, QString(),
                                 m_account->port()));
        break;
    case NotStarted::No:
    case NotStarted::Busy:
    case NotStarted::NoSignIn:  // the window offers browser sign-in only where it exists
    case NotStarted::NothingToResume:  // the window asks before and never only continues
        break;
    }
}

void MyMainForm::pushButton_login()
{
    if (m_session->state() == UiState::LoggedOut) {
        notStarted(m_session->logIn(m_account->account()), false);
    } else if (m_session->state() == UiState::LoggedIn) {
        // A browser sign-in stays stored: the next login is silent.
        rememberChoices();
        m_settings.saveOrReport("store choices");
        m_labels->clear();
        m_session->logOut();
        message(QMessageBox::Information, tr_("Message"), tr_("You have logged out successfully."));
    }
}

void MyMainForm::loginthread_finished(const LoginResult &result)
{
    m_session->loginFinished(result);
}

void MyMainForm::loginEnded(const LoginOutcome &outcome)
{
    const LoginResult &result = outcome.result;
    enterState(m_session->state());
    m_labels->show(result);
    if (result.ok) {
        restoreChoices();
        m_account->rememberWay();
        m_settings.saveOrReport("remember sign-in way");
        message(QMessageBox::Information, tr_("Message"), tr_("You have successfully logged in."));
    } else {
        const bool browser = outcome.account.way == SignInWay::Browser;
        message(QMessageBox::Information, tr_("Message"),
                failure_box_text(tr_(login_failed_text(browser)), result.failure, outcome.account.host, outcome.account.port));
    }
}

void MyMainForm::signInFailed(const oauth::Error &error, bool forRun)
{
    enterState(m_session->state());
    if (error.kind != oauth::ErrorKind::Cancelled)  // the user's own doing needs no box
        message(QMessageBox::Information, forRun ? tr_("Error") : tr_("Message"), sign_in_error_text(error));
}

void MyMainForm::pushButton_cancelsignin()
{
    m_session->cancelSignIn();
}

void MyMainForm::pushButton_cancellogin()
{
    m_session->cancelLogin();
}

// ---- labels, fields, data kind ---------------------------------------------------

SignInWay MyMainForm::chosenSignInWay() const
{
    return m_account->way();
}

matchers::DataKind MyMainForm::chosenKind() const
{
    const QVariant key = ui->comboBox_datatype->currentData(kComboKeyRole);
    return key.isValid() ? matchers::DataKind(key.toInt()) : matchers::DataKind::Email;
}

searchtext::Fields MyMainForm::chosenFields() const
{
    searchtext::Fields f;
    for (int i = 0; i < 6; ++i) {
        const QListWidgetItem *item = ui->listWidget_fields->item(i);
        f.*kFieldItems[i] = item && item->checkState() == Qt::Checked;
    }
    return f;
}

QDate MyMainForm::chosenSince() const
{
    return ui->checkBox_sentsince->isChecked() ? ui->dateEdit_sentsince->date() : QDate();
}

QDate MyMainForm::chosenBefore() const
{
    return ui->checkBox_sentuntil->isChecked() ? ui->dateEdit_sentuntil->date().addDays(1) : QDate();
}

void MyMainForm::setUpSpan()
{
    // The user's own way of writing a date, with the year whole: "3/1/24"
    // leaves the century to guess.
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    const QDate today = QDate::currentDate();
    for (QDateEdit *edit : {ui->dateEdit_sentsince, ui->dateEdit_sentuntil}) {
        edit->setDisplayFormat(format);
        edit->setDateRange(QDate(1970, 1, 1), QDate(9999, 12, 31));
        edit->setDate(today);
    }
    connect(ui->checkBox_sentsince, &QCheckBox::toggled, ui->dateEdit_sentsince, &QWidget::setEnabled);
    connect(ui->checkBox_sentuntil, &QCheckBox::toggled, ui->dateEdit_sentuntil, &QWidget::setEnabled);
}

void MyMainForm::rememberChoices()
{
    const Account &login = m_session->loginAccount();
    const UiState state = m_session->state();
    if (state == UiState::LoggedOut || state == UiState::LoggingIn || login.name.isEmpty()) return;
    Choices c;
    c.labels = m_labels->checkedNames();
    c.fields = chosenFields();
    c.kind = chosenKind();
    c.since = chosenSince();
    c.before = chosenBefore();
    m_memory.rememberChoices(login.host, login.name, c);
}

void MyMainForm::restoreChoices()
{
    const Account &login = m_session->loginAccount();
    const std::optional<Choices> c = m_memory.choices(login.host, login.name);
    if (!c) return;
    m_labels->check(c->labels);
    for (int i = 0; i < 6 && i < ui->listWidget_fields->count(); ++i)
        ui->listWidget_fields->item(i)->setCheckState(c->fields.*kFieldItems[i] ? Qt::Checked : Qt::Unchecked);
    const int kind = ui->comboBox_datatype->findData(int(c->kind), kComboKeyRole);
    if (kind >= 0) ui->comboBox_datatype->setCurrentIndex(kind);
    ui->checkBox_sentsince->setChecked(c->since.isValid());
    if (c->since.isValid()) ui->dateEdit_sentsince->setDate(c->since);
    ui->checkBox_sentuntil->setChecked(c->before.isValid());
    if (c->before.isValid()) ui->dateEdit_sentuntil->setDate(c->before.addDays(-1));
}

// ---- extract and stop ----------------------------------------------------------

void MyMainForm::pushButton_extract()
{
    const UiState state = m_session->state();  // read once, as the click found it
    if (state == UiState::LoggedIn) {
        m_rows->clear();
        m_results->clear();
        m_results->setKind(chosenKind());
        m_lastSeen.clear();
        RunRequest request;
        request.labels = m_labels->checkedNames();
        request.shown = m_labels->checkedShown();
        request.kind = chosenKind();
        request.fields = chosenFields();
        request.since = chosenSince();
        request.before = chosenBefore();
        // Asked only of a run that would start; the session's checks say what is missing.
        if (request.complete() && request.spanHoldsADay()) {
            bool startOver = false;
            if (!continueOrStartOver(request, startOver) || !confirmDeletion(request)) return;
            // Forgotten only once nothing more is asked: a Cancel keeps it.
            if (startOver) m_session->forgetUnfinishedRun();
        }
        const StartResult r = m_session->extract(m_account->account(), request);
        if (!r.started()) {
            notStarted(r, true);
            return;
        }
        m_resultsKind = request.kind;
        if (m_summary) m_summary->setKind(m_resultsKind);
        rememberChoices();
        m_settings.saveOrReport("store choices");
    } else if (state == UiState::Extracting) {
        m_session->stop();
    }
}

bool MyMainForm::continueOrStartOver(RunRequest &request, bool &startOver)
{
    const UnfinishedRun u = m_session->unfinishedRun(m_account->account(), request);
    if (!u.setAsidePath.isEmpty()) message(QMessageBox::Warning, tr_("Message"), journal_set_aside_path_text(u.setAsidePath));
    if (!u.found) return true;
    const int answer = choose(QMessageBox::Question, tr_("Continue the unfinished run?"),
                              tr_("An extraction with this account and these choices was not finished. Continue it where it stopped (the values found before come back into the table), or start over from the first message?"),
                              {tr_("Continue"), tr_("Start over"), tr_("Cancel")}, 0, 2);
    if (answer == 2) return false;
    request.resume = answer == 0;
    startOver = !request.resume;
    return true;
}

bool MyMainForm::confirmDeletion(RunRequest &request)
{
    if (!m_settings.deleteAfterExtract()) return true;
    const LabelList::Total total = m_labels->checkedTotal();
    const int answer = choose(QMessageBox::Warning, tr_("Delete from the server?"),
                              delete_question_text(request.shown, total.messages, total.allCounted,
                                                   request.since.isValid() || request.before.isValid()),
                              {tr_("Extract and delete"), tr_("Extract without deleting"), tr_("Cancel")}, 1, 2);
    request.keepMail = answer == 1;
    return answer != 2;
}

void MyMainForm::processitemsign(const ProgressInfo &info)
{
    m_progress->report(info);
}

void MyMainForm::extractthread_updateitemsign(const FoundItem &item)
{
    m_lastSeen.push_back(item.figures.lastSeen.value_or(kNoMoment));
    m_rows->add(item);
    m_progress->setFound(m_rows->received());
}

void MyMainForm::extractthread_figuressign(const FiguresUpdates &changed)
{
    for (const FiguresUpdate &u : changed)
        if (u.index >= 0 && size_t(u.index) < m_lastSeen.size()) m_lastSeen[size_t(u.index)] = u.figures.lastSeen.value_or(kNoMoment);
    if (m_summary) m_summary->invalidate();
}

void MyMainForm::extractthread_finisedsign(const FinishResult &result)
{
    m_session->runFinished(result);
}

void MyMainForm::runEnded(const RunOutcome &outcome)
{
    // The window is back before the box tells how the run went.
    stateChanged(m_session->state());
    m_rows->flush();
    m_progressBar->hide();
    m_progressText->hide();
    ui->statusbar->showMessage(tr_("Completed"));
    // What a deleting run removed is gone from the labels' counts.
    for (const LabelEnd &l : outcome.result.labels)
        if (l.deleted > 0) m_labels->removed(l.name, l.deleted);
    const RunEndBox box =
        run_end_box(outcome.result, outcome.account.way == SignInWay::Browser, outcome.account.host, outcome.account.port);
    message(QMessageBox::Information, box.error ? tr_("Error") : tr_("Message"), box.text);
}

// ---- results -------------------------------------------------------------------

void MyMainForm::pushButton_checkall()
{
    m_rows->flush();
    m_results->setAllShownChecked(true);
}

void MyMainForm::pushButton_uncheckall()
{
    m_rows->flush();
    m_results->setAllShownChecked(false);
}

void MyMainForm::pushButton_summary()
{
    m_rows->flush();
    if (!m_summary) {
        const auto lastSeen = [this](int row) -> std::optional<qint64> {
            const size_t found = size_t(m_results->foundIndex(row));
            if (found >= m_lastSeen.size() || m_lastSeen[found] == kNoMoment) return std::nullopt;
            return m_lastSeen[found];
        };
        m_summary = new SummaryDialog(m_results, lastSeen, m_settings.theme(), this);
        m_summary->setKind(m_resultsKind);
    }
    m_summary->show();
    m_summary->raise();
    m_summary->activateWindow();
}

void MyMainForm::pushButton_copytoclip()
{
    m_rows->flush();
    // A GUI application always has a clipboard.
    QGuiApplication::clipboard()->setText(values_text(m_results->checkedShownRows()));
    message(QMessageBox::Information, tr_("Message"), tr_("Data has been copied to the clipboard."));
}

void MyMainForm::pushButton_exporttoexcel()
{
    QStringList filters;
    for (const SheetFormat f : kExportFormats) filters << sheet_filter(f);
    QString selected = filters.first();
    // In the user's documents, not in the current folder (the program's
    // data folder, read-only once installed), under a name with the date.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    const QString suggested = export_file_name(chosenKind(), QDate::currentDate(), kExportFormats[0]);
    const QString path = askSaveFileName(tr_("Save File"), QDir(folder).filePath(suggested),
                                         filters.join(QStringLiteral(";;")), &selected);
    if (path.isEmpty()) return;
    m_rows->flush();
    const int chosen = filters.indexOf(selected);
    const ExportTarget target = export_target(path, kExportFormats[chosen < 0 ? 0 : chosen]);
    const ResultRows rows = m_results->checkedShownRows();
    if (!format_holds_kind(target.format, rows.kind())) {
        message(QMessageBox::Critical, tr_("Error"), address_book_refused_text());
        return;
    }
    // More rows than the format holds: said before anything is written.
    const std::optional<int> limit = sheet_row_limit(target.format);
    if (limit && rows.size() > *limit) {
        message(QMessageBox::Critical, tr_("Error"), too_many_rows_text(target.format, rows.size()));
        return;
    }
    try {
        if (!save_rows_with_progress(this, target.format, target.path, m_results->headerCaptions(), rows)) return;
    } catch (const std::exception &e) {
        diag::error("export", e);
        message(QMessageBox::Critical, tr_("Error"),
                utils::fill(tr_("The file could not be saved: {}"), {QString::fromUtf8(e.what())}));
        return;
    }
    if (choose(QMessageBox::Information, tr_("Information"), tr_("File saved successfully!"),
               {tr_("Open folder"), tr_("OK")}, 1, 1) == 0) {
        const QString folder = QFileInfo(target.path).absolutePath();
        if (!openFolder(folder))
            message(QMessageBox::Warning, tr_("Message"),
                    utils::fill(tr_("The folder could not be opened: no program to show it was found. The file is in “{}”."),
                                {folder}));
    }
}

// The window's size and place, the column widths and the sort, kept in the
// settings as "window_layout".
void MyMainForm::restoreLayout()
{
    const ordered_json layout = m_settings.windowLayout();
    const auto geometry = layout.find("geometry");
    if (geometry != layout.end() && geometry->is_string())
        restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(geometry->get<std::string>())));
    m_resultsView->restore(layout);
}

void MyMainForm::saveLayout()
{
    ordered_json layout = ordered_json::object();
    layout["geometry"] = saveGeometry().toBase64().toStdString();
    m_resultsView->save(layout);
    m_settings.setWindowLayout(layout);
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

// ---- close ------------------------------------------------------------------

void MyMainForm::closeEvent(QCloseEvent *event)
{
    if (question(tr_("Confirmation"), tr_("Are you sure you want to exit?")) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    m_settings.setAccount(ui->lineEdit_account->text());
    m_settings.setProvider(m_account->providerKey());
    m_settings.setServerHost(m_account->serverHost());
    m_settings.setServerPort(m_account->serverPort());
    rememberChoices();
    m_account->rememberWay();
    saveLayout();
    // Saved before the credential store is asked: a keyring that keeps the
    // exit waiting must not cost the other settings.
    m_settings.saveOrReport("store settings");  // a failure is reported and the window still closes
    // The store is asked only when there is something to store, and not
    // awaited for long: the exit does not wait on a locked keyring.
    const QString password = ui->lineEdit_apppass->text();
    if (password != m_loadedAppPassword || m_legacyAppPassword) {
        set_apppass(m_settings, password, kExitKeychainWaitMs);
        m_loadedAppPassword = password;
        m_legacyAppPassword = false;
    }
    event->accept();
}
