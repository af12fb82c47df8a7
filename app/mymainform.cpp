#include "app/mymainform.h"

#include "app/aboutdlg.h"
#include "app/language.h"
#include "app/settingsdlg.h"
#include "forms/mainform.h"
#include "mail/workers/extractthread.h"
#include "mail/web/siteinfo.h"
#include "mail/workers/loginthread.h"
#include "mail/imap/serverchoice.h"
#include "mail/workers/siteinfocheckthread.h"
#include "mail/web/weblinks.h"
#include "utils/confighelp.h"
#include "utils/csvwriter.h"
#include "utils/diag.h"
#include "utils/globals.h"
#include "utils/translating.h"
#include "utils/xlswriter.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

QString MyMainForm::s_feedUrl;
QString MyMainForm::s_versionUrl;

namespace {

QString tr_(const char *english)
{
    return translating.convert(QString::fromUtf8(english));
}

// The caption of a state button matches a lower-case word when it equals the
// lower-cased translation of that word (the lookup ignores case).
bool captionIs(const QString &loweredCaption, const char *word)
{
    return loweredCaption == tr_(word).toLower();
}

constexpr int kColumns = 8;
constexpr int kRowsPerTurn = 2000;
constexpr int kLabelRole = Qt::UserRole + 1; // the label name as SELECT sends it
constexpr qint64 kProgressIntervalMs = 50;   // progress on screen at most 20 times a second

QString elapsedText(qint64 ms)
{
    const qint64 s = ms / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3").arg(s / 3600).arg((s / 60) % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

MyMainForm::MyMainForm() : QMainWindow(nullptr)
{
    registerRecordTypes();

    // First start: offer the language before anything is built, then load it.
    if (get_bool(g_cfg, "firstrun", true)) {
        select_language(this);
        translating.load(QDir(QStringLiteral("lang")).filePath(get_string(g_cfg, "language", QStringLiteral("English")) + QStringLiteral(".csv")));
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

    // Rows that arrive in a burst are appended together, a few times a second
    // at most, so a run that finds many values never freezes the window.
    m_rowFlush = new QTimer(this);
    m_rowFlush->setSingleShot(true);
    // A few thousand rows per turn at most, so the window stays responsive.
    connect(m_rowFlush, &QTimer::timeout, this, [this] { appendPendingRows(kRowsPerTurn); });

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

void MyMainForm::pushButton_login()
{
    try {
        const QString caption = ui->pushButton_login->text().toLower();
        if (captionIs(caption, "login")) {
            const QString account = ui->lineEdit_account->text();
            const QString apppass = ui->lineEdit_apppass->text();
            if (account.isEmpty() || apppass.isEmpty()) {
                message(QMessageBox::Information, tr_("Error"), tr_("Please enter your account and password."));
                return;
            }
            enable_proxy();
            loginthread->account = account;
            loginthread->apppass = apppass;
            loginthread->server = choose_server(ui->comboBox_provider->currentText());
            loginthread->start();
            ui->pushButton_login->setEnabled(false);
            ui->pushButton_login->setText(tr_("Please wait"));
        }
        if (captionIs(caption, "logout")) {
            ui->listWidget_labels->clear();
            ui->pushButton_login->setText(tr_("Login"));
            ui->groupBox_data->setEnabled(false);
            ui->groupBox_result->setEnabled(false);
            message(QMessageBox::Information, tr_("Message"), tr_("You have logged out successfully."));
        }
    } catch (const std::exception &e) {
        diag::error("login", e);
    }
}

void MyMainForm::loginthread_finished(const LoginResult &result)
{
    ui->listWidget_labels->clear();
    for (int i = 0; i < result.labels.size(); ++i) {
        const QString shown = i < result.display.size() ? result.display.at(i) : result.labels.at(i);
        auto *item = new QListWidgetItem(shown, ui->listWidget_labels);
        item->setData(kLabelRole, result.labels.at(i));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Unchecked);
    }
    ui->pushButton_login->setEnabled(true);
    if (result.status.toLower() == QLatin1String("ok")) {
        ui->pushButton_login->setText(tr_("Logout"));
        ui->groupBox_data->setEnabled(true);
        ui->groupBox_result->setEnabled(true);
        message(QMessageBox::Information, tr_("Message"), tr_("You have successfully logged in."));
    } else if (result.status.toLower() == QLatin1String("bad")) {
        ui->pushButton_login->setText(tr_("Login"));
        ui->groupBox_data->setEnabled(false);
        ui->groupBox_result->setEnabled(false);
        message(QMessageBox::Information, tr_("Message"),
                tr_("Login failed. Make sure IMAP is enabled and the app password is correct."));
    }
}

// ---- extract and stop ----------------------------------------------------------

void MyMainForm::pushButton_extract()
{
    try {
        const QString caption = ui->pushButton_extract->text().toLower();
        if (captionIs(caption, "extract")) {
            m_pendingRows.clear();
            ui->tableWidget_results->setRowCount(0);
            enable_proxy();
            extractthread->account = ui->lineEdit_account->text();
            extractthread->apppass = ui->lineEdit_apppass->text();
            extractthread->server = choose_server(ui->comboBox_provider->currentText());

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

            const QString kind = ui->comboBox_datatype->currentText().toLower();
            if (kind == tr_("email").toLower())
                extractthread->kind = matchers::DataKind::Email;
            else if (kind == tr_("zip code").toLower())
                extractthread->kind = matchers::DataKind::Zip;
            else if (kind == tr_("phone number").toLower())
                extractthread->kind = matchers::DataKind::Phone;

            auto fieldOn = [this](int row) {
                const QListWidgetItem *item = ui->listWidget_fields->item(row);
                return item && item->checkState() == Qt::Checked;
            };
            extractthread->fields.subject = fieldOn(0);
            extractthread->fields.from = fieldOn(1);
            extractthread->fields.to = fieldOn(2);
            extractthread->fields.body = fieldOn(3);
            extractthread->fields.cc = fieldOn(4);
            extractthread->fields.bcc = fieldOn(5);
            extractthread->delafterextract = get_bool(g_cfg, "delafterextract", default_delafterextract);

            if (labels.isEmpty()) {
                message(QMessageBox::Information, tr_("Warning"), tr_("Please select at least one label."));
                return;
            }
            if (!extractthread->fields.any()) {
                message(QMessageBox::Information, tr_("Warning"), tr_("Please select at least one field."));
                return;
            }
            extractthread->start();
            ui->pushButton_extract->setText(tr_("Stop"));
            ui->groupBox_acc->setEnabled(false);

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
        }
        if (captionIs(caption, "stop")) {
            extractthread->needstop = true;
            ui->pushButton_extract->setText(tr_("Stopping"));
            ui->pushButton_extract->setEnabled(false);
        }
    } catch (const std::exception &e) {
        diag::error("extract", e);
    }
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
                                           {info.id, info.total, info.subject, info.from, info.to}));
    updateProgress();
}

void MyMainForm::updateProgress()
{
    if (!m_progress->isVisible()) return;
    const ProgressInfo &p = m_lastProgress;
    const int total = p.total.toInt();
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
        m_progress->setValue(p.id.toInt());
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
    flushPendingRows();
    m_elapsedTick->stop();
    showProgress();
    updateProgress();
    if (result.status.toLower() == QLatin1String("ok"))
        message(QMessageBox::Information, tr_("Message"), tr_("The process has been completed."));
    else if (result.status.toLower() == QLatin1String("bad"))
        message(QMessageBox::Information, tr_("Error"), result.message);
    ui->pushButton_extract->setEnabled(true);
    ui->pushButton_extract->setText(tr_("Extract"));
    ui->groupBox_acc->setEnabled(true);
    ui->statusbar->showMessage(tr_("Completed"));
    m_progress->hide();
    m_progressText->hide();
}

// ---- results -------------------------------------------------------------------

void MyMainForm::extractthread_updateitemsign(const FoundItem &item)
{
    m_pendingRows.append(item);
    ++m_found;
    if (!m_rowFlush->isActive()) m_rowFlush->start(50);
}

void MyMainForm::flushPendingRows()
{
    appendPendingRows(m_pendingRows.size());
}

void MyMainForm::appendPendingRows(int limit)
{
    const int count = qMin(limit, m_pendingRows.size());
    if (count <= 0) return;
    QTableWidget *table = ui->tableWidget_results;
    const bool updates = table->updatesEnabled();
    table->setUpdatesEnabled(false);
    int row = table->rowCount();
    table->setRowCount(row + count);
    for (int i = 0; i < count; ++i) {
        const FoundItem &f = m_pendingRows.at(i);
        auto *data = new QTableWidgetItem(f.data);
        data->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        data->setCheckState(Qt::Checked);
        table->setItem(row, 0, data);
        const QString cells[] = {f.label, f.subject, f.from, f.to, f.cc, f.bcc, f.body};
        for (int c = 1; c < kColumns; ++c) table->setItem(row, c, new QTableWidgetItem(cells[c - 1]));
        ++row;
    }
    m_pendingRows.remove(0, count);
    table->setUpdatesEnabled(updates);
    if (!m_pendingRows.isEmpty()) m_rowFlush->start(0); // more waiting: next turn at once
}

void MyMainForm::pushButton_checkall()
{
    flushPendingRows();
    QTableWidget *table = ui->tableWidget_results;
    for (int r = 0; r < table->rowCount(); ++r)
        if (QTableWidgetItem *item = table->item(r, 0)) item->setCheckState(Qt::Checked);
}

void MyMainForm::pushButton_uncheckall()
{
    flushPendingRows();
    QTableWidget *table = ui->tableWidget_results;
    for (int r = 0; r < table->rowCount(); ++r)
        if (QTableWidgetItem *item = table->item(r, 0)) item->setCheckState(Qt::Unchecked);
}

void MyMainForm::pushButton_copytoclip()
{
    flushPendingRows();
    try {
        QString text;
        const QTableWidget *table = ui->tableWidget_results;
        for (int r = 0; r < table->rowCount(); ++r) {
            const QTableWidgetItem *item = table->item(r, 0);
            if (item && item->checkState() == Qt::Checked) text += item->text() + QLatin1Char('\n');
        }
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard) throw std::runtime_error("no clipboard");
        clipboard->setText(text);
        message(QMessageBox::Information, tr_("Message"), tr_("Data has been copied to the clipboard."));
    } catch (const std::exception &e) {
        diag::error("copy to clipboard", e);
        message(QMessageBox::Critical, tr_("Error"), QString::fromUtf8(e.what()));
    }
}

QStringList MyMainForm::headerCaptions() const
{
    QStringList captions;
    const QTableWidget *table = ui->tableWidget_results;
    for (int c = 0; c < table->columnCount(); ++c) {
        const QTableWidgetItem *h = table->horizontalHeaderItem(c);
        captions << (h ? h->text() : QString());
    }
    return captions;
}

QList<QStringList> MyMainForm::checkedRows() const
{
    QList<QStringList> rows;
    const QTableWidget *table = ui->tableWidget_results;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem *first = table->item(r, 0);
        if (!first || first->checkState() != Qt::Checked) continue;
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem *item = table->item(r, c);
            cells << (item ? item->text() : QString());
        }
        rows << cells;
    }
    return rows;
}

void MyMainForm::pushButton_exporttoexcel()
{
    const QString xlsFilter = QStringLiteral(".xls(*.xls)");
    const QString csvFilter = QStringLiteral("CSV (UTF-8)(*.csv)");
    QString selected = xlsFilter;
    const QString path = askSaveFileName(tr_("Save File"), xlsFilter + QStringLiteral(";;") + csvFilter, &selected);
    if (path.isEmpty()) return;
    flushPendingRows();
    try {
        QList<QStringList> rows = checkedRows();
        rows.prepend(headerCaptions());
        if (selected == csvFilter) {
            for (QStringList &row : rows)
                for (QString &cell : row) cell = csv_guard_formula(cell);
            write_csv(path, rows);
        } else {
            XlsWorkbook book(QStringLiteral("sheet"));
            for (int r = 0; r < rows.size(); ++r)
                for (int c = 0; c < rows.at(r).size(); ++c) book.write(r, c, rows.at(r).at(c));
            book.save(path);
        }
        message(QMessageBox::Information, tr_("Information"), tr_("File saved successfully!"));
    } catch (const std::exception &e) {
        diag::error("export", e);
        message(QMessageBox::Critical, tr_("Error"),
                utils::fill(tr_("The file could not be saved: {}"), {QString::fromUtf8(e.what())}));
    }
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
