// The About dialog: labels filled after translation, the folder tooltip, the
// disabled text boxes and the Close button.
#include "app/aboutdlg.h"
#include "utils/globals.h"
#include "utils/pathfunc.h"

#include <QApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

class TestAboutDlg : public QObject {
    Q_OBJECT

private slots:
    void labels()
    {
        AboutDlg d;
        QCOMPARE(d.objectName(), QString("Dialog"));
        QCOMPARE(d.windowTitle(), QString("About"));
        QCOMPARE(d.size(), QSize(612, 605));
        QCOMPARE(d.findChild<QLabel *>("label_version")->text(), QString("Version: 1.0.0.1"));
        QCOMPARE(d.findChild<QLabel *>("label_2")->text(), QString("Product: Sorvadel"));
        QCOMPARE(d.findChild<QLabel *>("label_5")->text(), QString("Built with"));  // heads the libraries

        const QString maker = d.findChild<QLabel *>("label_copyright")->text();
        QVERIFY2(maker.contains(QString::number(QDate::currentDate().year())), qPrintable(maker));
        QVERIFY2(!maker.contains("{}"), qPrintable(maker));
        // Only the maker line carries the folders.
        QVERIFY(d.findChild<QLabel *>("label_version")->toolTip().isEmpty());
        QVERIFY(d.findChild<QLabel *>("label_2")->toolTip().isEmpty());
    }

    void folderTooltip()
    {
        AboutDlg d;
        const QString tip = d.findChild<QLabel *>("label_copyright")->toolTip();
        const QStringList lines = tip.split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(!tip.endsWith('\n'));
        QCOMPARE(lines.at(0), get_modulepath(QCoreApplication::applicationFilePath()));
        QCOMPARE(lines.at(1), get_userdata_path());
        QCOMPARE(lines.at(2), get_working_folder());
    }

    void textBoxesAndButton()
    {
        AboutDlg d;
        const auto *thanks = d.findChild<QPlainTextEdit *>("plainTextEdit");
        const auto *legal = d.findChild<QPlainTextEdit *>("plainTextEdit_2");
        QVERIFY(!thanks->isEnabled());
        QVERIFY(!legal->isEnabled());
        QVERIFY(!thanks->toPlainText().isEmpty());
        QVERIFY(!thanks->toPlainText().trimmed().endsWith(','));
        QCOMPARE(legal->maximumHeight(), 100);

        auto *box = d.findChild<QDialogButtonBox *>("buttonBox");
        QCOMPARE(box->standardButtons(), QDialogButtonBox::Close);
        QVERIFY(box->toolTip().contains("font-weight:600;\">About</span>"));
    }

    void closeDismisses_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Close") << false;
        QTest::newRow("Escape") << true;
    }
    void closeDismisses()
    {
        QFETCH(bool, escape);
        AboutDlg d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        if (escape)
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            d.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Close)->click();
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(TestAboutDlg)
#include "TestAboutDlg.moc"
