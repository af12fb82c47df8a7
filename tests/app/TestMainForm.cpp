// The generated main window form on a plain window: which texts pass the
// translation hook, the items, menus, toolbar and initial states, and that
// every icon is found in the resource folder.
#include "forms/mainform.h"

#include <QDir>
#include <QTranslator>
#include <QtTest>

namespace {
// Marks every text asked for in the form's context, so the test sees which
// texts went through the hook.
class MarkingTranslator : public QTranslator {
public:
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "MainWindow") != 0) return QString();
        return QStringLiteral("<%1>").arg(QString::fromUtf8(source));
    }
    bool isEmpty() const override { return false; }
};

QStringList texts(const QList<QAction *> &actions)
{
    QStringList out;
    for (const QAction *a : actions) out << (a->isSeparator() ? QStringLiteral("|") : a->objectName());
    return out;
}
} // namespace

class TestMainForm : public QObject {
    Q_OBJECT
    MarkingTranslator m_tr;
    QMainWindow m_w;
    Ui_MainWindow ui;

private slots:
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(QStringLiteral(SORVADEL_BINARY_DIR))); // icons lie here
        QCoreApplication::installTranslator(&m_tr);
        ui.setupUi(&m_w);
    }

    void windowAndStates()
    {
        QCOMPARE(m_w.windowTitle(), QString("<Sorvadel>"));
        QCOMPARE(m_w.size(), QSize(1417, 898));
        QVERIFY(!m_w.windowIcon().isNull());
        QVERIFY(ui.groupBox_acc->isEnabled());
        QVERIFY(!ui.groupBox_data->isEnabled());
        QVERIFY(!ui.groupBox_result->isEnabled());
        QCOMPARE(ui.pushButton_login->text(), QString("<Login>"));
        QCOMPARE(ui.pushButton_extract->text(), QString("<Extract>"));
        QCOMPARE(ui.lineEdit_apppass->echoMode(), QLineEdit::Password);
        QCOMPARE(ui.horizontalLayout_5->stretch(2), 1);
        QCOMPARE(ui.horizontalLayout_5->stretch(0), 0);
        QCOMPARE(ui.listWidget_labels->count(), 0);
        QCOMPARE(ui.toolBar->iconSize(), QSize(32, 32));
        QCOMPARE(ui.toolBar->windowTitle(), QString("<toolBar>"));
    }

    // Provider names read the same in every language; the rest is translated.
    void items()
    {
        // No host is typed over a provider: the window adds its own entry
        // for a server of one's own.
        QVERIFY(!ui.comboBox_provider->isEditable());
        QStringList providers;
        for (int i = 0; i < ui.comboBox_provider->count(); ++i) {
            providers << ui.comboBox_provider->itemText(i);
            QVERIFY(!ui.comboBox_provider->itemIcon(i).isNull());
        }
        QCOMPARE(providers, (QStringList{"Gmail", "Outlook", "QQ Mail", "AOL"}));
        QCOMPARE(ui.comboBox_provider->itemIcon(3).cacheKey(), ui.comboBox_provider->itemIcon(2).cacheKey());

        QStringList fields;
        for (int i = 0; i < ui.listWidget_fields->count(); ++i) {
            const QListWidgetItem *it = ui.listWidget_fields->item(i);
            fields << it->text();
            QCOMPARE(it->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            QCOMPARE(it->checkState(), Qt::Unchecked);
        }
        QCOMPARE(fields, (QStringList{"<Subject>", "<From>", "<To>", "<Email Body>", "<Cc>", "<Bcc>"}));

        QVERIFY(!ui.comboBox_datatype->isEditable());
        QCOMPARE(ui.comboBox_datatype->currentIndex(), 0);
        QStringList kinds;
        for (int i = 0; i < ui.comboBox_datatype->count(); ++i) kinds << ui.comboBox_datatype->itemText(i);
        QCOMPARE(kinds, (QStringList{"<Email>", "<Zip Code>", "<Phone Number>"}));

        // The results view gets its rows and captions from the window's model.
        QVERIFY(ui.tableWidget_results->inherits("QTableView"));
        QVERIFY(!ui.tableWidget_results->isSortingEnabled());
        QCOMPARE(ui.tableWidget_results->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(ui.lineEdit_filter->placeholderText(), QString("<Filter results>"));
        QVERIFY(ui.lineEdit_filter->isClearButtonEnabled());
        QVERIFY(ui.label_counts->text().isEmpty());
    }

    void menusAndToolbar()
    {
        QStringList menus;
        for (const QAction *a : ui.menubar->actions()) menus << a->text();
        QCOMPARE(menus, (QStringList{"<File>", "<Edit>", "<Help>"}));
        QCOMPARE(texts(ui.menuFile->actions()), QStringList{"actionExit"});
        QCOMPARE(texts(ui.menuEdit->actions()),
                 (QStringList{"actionSettings", "actionLanguage", "actionHelp_Translate"}));
        QCOMPARE(texts(ui.menuAbout->actions()),
                 (QStringList{"actionHelp_Documents", "actionSupport", "actionEnd_user_license_agreement",
                              "actionNewsletter", "actionAbout"}));
        QCOMPARE(texts(ui.toolBar->actions()),
                 (QStringList{"actionSettings", "actionLanguage", "|", "actionAbout", "actionExit"}));
        QCOMPARE(ui.actionEnd_user_license_agreement->text(), QString("<End-User License Agreement>"));
        int named = 0;
        for (QAction *a : m_w.findChildren<QAction *>()) {
            if (!a->objectName().startsWith("action")) continue; // the form's own actions
            ++named;
            QVERIFY2(!a->icon().pixmap(32, 32).isNull(), qPrintable(a->objectName()));
        }
        QCOMPARE(named, 9);
    }
};

QTEST_MAIN(TestMainForm)
#include "TestMainForm.moc"
