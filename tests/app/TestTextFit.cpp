// No text cut off, in any shipped language: the main window (with the
// captions its buttons take while it works), the Settings and the About
// dialog are built with each translation file, shown offscreen at the size
// they open with, and every widget that shows text is compared with the room
// it gets. A failure names the language, the widget and the text.
#include "app/aboutdlg.h"
#include "app/language.h"
#include "app/settingsdlg.h"
#include "app/theme.h"
#include "common/windowharness.h"
#include "forms/aboutform.h"
#include "forms/settingsform.h"
#include "utils/globals.h"
#include "utils/translating.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolBar>
#include <QtTest>

namespace {

QString describe(const QWidget *w, const QString &text, QSize need = QSize())
{
    QString s = QStringLiteral("%1 \"%2\"").arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                                          : w->objectName(),
                                               text);
    if (need.isValid())
        s += QStringLiteral(" (needs %1x%2, has %3x%4)").arg(need.width()).arg(need.height()).arg(w->width()).arg(w->height());
    return s;
}

// Every visible widget below top whose text needs more room than it has.
QStringList cutOffs(QWidget *top)
{
    QStringList out;
    const QList<QWidget *> widgets = top->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (!w->isVisible()) continue;
        const QSize has = w->size();
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().isEmpty()) continue;
            const bool fits = label->wordWrap()
                                  ? label->heightForWidth(has.width()) <= has.height()
                                  : label->minimumSizeHint().width() <= has.width() &&
                                        label->minimumSizeHint().height() <= has.height();
            if (!fits) out << describe(w, label->text(), label->minimumSizeHint());
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            if (button->text().isEmpty()) continue;
            const QSize need = button->sizeHint();
            if (need.width() > has.width() || need.height() > has.height()) out << describe(w, button->text(), need);
        } else if (auto *box = qobject_cast<QGroupBox *>(w)) {
            if (box->minimumSizeHint().width() > has.width()) out << describe(w, box->title());
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            if (combo->isEditable()) continue; // holds what the user types
            const int need = combo->sizeHint().width();
            if (need > has.width()) out << describe(w, combo->currentText());
        } else if (auto *list = qobject_cast<QListWidget *>(w)) {
            if (list->count() && list->sizeHintForColumn(0) > list->viewport()->width())
                out << describe(w, QStringLiteral("widest item"));
        } else if (auto *header = qobject_cast<QHeaderView *>(w)) {
            if (header->orientation() != Qt::Horizontal || !header->model()) continue;
            for (int i = 0; i < header->count(); ++i) {
                if (header->isSectionHidden(i)) continue;
                const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
                // The last section may stretch; every section must hold its caption.
                if (header->sectionSize(i) < header->fontMetrics().horizontalAdvance(text) + 8)
                    out << describe(w, text);
            }
        } else if (auto *edit = qobject_cast<QPlainTextEdit *>(w)) {
            // Disabled boxes cannot be scrolled: all their text must show.
            if (!edit->isEnabled() && edit->verticalScrollBar()->maximum() > 0)
                out << describe(w, edit->toPlainText().left(40));
        } else if (auto *bar = qobject_cast<QMenuBar *>(w)) {
            if (bar->sizeHint().width() > has.width()) out << describe(w, QStringLiteral("menus"));
        } else if (auto *tools = qobject_cast<QToolBar *>(w)) {
            // Actions that do not fit go behind an extension arrow.
            for (QAction *a : tools->actions())
                if (!a->isSeparator() && a->isVisible() && !tools->widgetForAction(a)->isVisible())
                    out << describe(w, a->text());
        }
    }
    return out;
}

void settle(QWidget *w)
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
}

// With SORVADEL_TEXTFIT_SHOTS set to a folder, every window checked is saved
// there as a picture as well, to look at the languages by eye.
void keepPicture(QWidget *w, const QString &file, const QString &theme, const char *what)
{
    const QString dir = qEnvironmentVariable("SORVADEL_TEXTFIT_SHOTS");
    if (dir.isEmpty()) return;
    w->grab().save(QDir(dir).filePath(QStringLiteral("%1-%2-%3.png").arg(QFileInfo(file).completeBaseName(), theme,
                                                                          QLatin1String(what))));
}

} // namespace

class TestTextFit : public QObject {
    Q_OBJECT
    utils::FormTranslator *m_hook = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // As start-up sets them up.
        m_hook = new utils::FormTranslator(translating, this);
        QCoreApplication::installTranslator(m_hook);
        QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
    }

    void everyLanguage_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("theme");
        const QDir lang(QStringLiteral(SORVADEL_BINARY_DIR "/lang"));
        const QStringList files = lang.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
        for (const QString &f : files)
            for (const char *theme : {"light", "dark"})
                QTest::addRow("%s %s", qPrintable(f), theme) << lang.filePath(f) << QString::fromLatin1(theme);
    }
    void everyLanguage()
    {
        QFETCH(QString, file);
        QFETCH(QString, theme);
        qApp->setStyleSheet(theme_stylesheet(theme));
        testenv::WindowEnv env;
        env.writeConfig("{\"firstrun\": false}");
        translating.translated_text.reset();
        translating.load(file);
        QVERIFY(translating.translated_text);
        // The standard buttons' captions in the same language, as at start-up.
        apply_toolkit_translation(QFileInfo(file).completeBaseName());

        QStringList problems;
        HarnessWindow w;
        settle(&w);
        problems << cutOffs(&w);
        keepPicture(&w, file, theme, "main");
        // The captions the two state buttons take while the window works.
        // "Please wait" comes with the Cancel of the login beside it.
        for (const char *caption : {"Please wait", "Logout"}) {
            w.ui->pushButton_login->setText(translating.convert(QString::fromLatin1(caption)));
            w.ui->pushButton_cancellogin->setVisible(caption == std::string("Please wait"));
            QCoreApplication::processEvents();
            problems << cutOffs(w.ui->groupBox_acc);
        }
        w.ui->pushButton_cancellogin->hide();
        for (const char *caption : {"Stop", "Stopping"}) {
            w.ui->pushButton_extract->setText(translating.convert(QString::fromLatin1(caption)));
            QCoreApplication::processEvents();
            problems << cutOffs(w.ui->groupBox_data);
        }
        // Both ways with the password field (Gmail), and the wait for the
        // browser with its Cancel.
        w.ui->comboBox_provider->setCurrentText(QStringLiteral("Gmail"));
        w.ui->radioButton_apppass->setChecked(true);
        w.ui->frame_signin->show();
        QCoreApplication::processEvents();
        problems << cutOffs(w.ui->groupBox_acc) << cutOffs(w.ui->frame_signin);
        keepPicture(&w, file, theme, "signin");
        w.ui->frame_signin->hide();
        // A server of one's own: its host and port fields.
        w.useServer(QStringLiteral("imap.example.org"));
        QCoreApplication::processEvents();
        problems << cutOffs(w.ui->groupBox_acc);
        keepPicture(&w, file, theme, "otherhost");
        {
            SettingsDlg settingsDlg(w.settings(), &w);
            settle(&settingsDlg);
            problems << cutOffs(&settingsDlg);
            keepPicture(&settingsDlg, file, theme, "settings");
            // An HTTP proxy with a user name: the note under its fields.
            settingsDlg.findChild<QComboBox *>(QStringLiteral("comboBox_proxy"))->setCurrentText(QStringLiteral("HTTP"));
            settingsDlg.findChild<QLineEdit *>(QStringLiteral("lineEdit_proxyuser"))->setText(QStringLiteral("ann"));
            QCoreApplication::processEvents();
            keepPicture(&settingsDlg, file, theme, "settings-note");
            problems << cutOffs(&settingsDlg);
        }
        {
            AboutDlg aboutDlg(&w);
            settle(&aboutDlg);
            problems << cutOffs(&aboutDlg);
            keepPicture(&aboutDlg, file, theme, "about");
        }
        problems.removeDuplicates();
        QVERIFY2(problems.isEmpty(),
                 qPrintable(QFileInfo(file).fileName() + QStringLiteral(" (") + theme + QStringLiteral(" theme): text cut off in:\n  ") +
                            problems.join(QLatin1String("\n  "))));
    }

    // The check sees a cut-off when there is one.
    void findsCutOffs()
    {
        QWidget top;
        top.setObjectName(QStringLiteral("top"));
        auto *label = new QLabel(QStringLiteral("A rather long caption that cannot fit"), &top);
        label->setObjectName(QStringLiteral("label"));
        label->setGeometry(0, 0, 40, 20);
        auto *edit = new QPlainTextEdit(QString(QStringLiteral("line\n")).repeated(30), &top);
        edit->setObjectName(QStringLiteral("edit"));
        edit->setEnabled(false);
        edit->setGeometry(0, 30, 200, 60);
        top.resize(300, 200);
        settle(&top);
        const QStringList found = cutOffs(&top);
        QCOMPARE(found.size(), 2);
        QVERIFY(found.at(0).startsWith(QLatin1String("label")) || found.at(1).startsWith(QLatin1String("label")));
    }
};

QTEST_MAIN(TestTextFit)
#include "TestTextFit.moc"
