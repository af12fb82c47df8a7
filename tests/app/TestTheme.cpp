// The style-sheet provider: which sheet a name gives, and that both sheets
// are complete and accepted by the toolkit.
#include "app/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// Kept at file level because a Qt message handler is a plain function and can carry no state of
// its own. sheetsComplete empties it before each sheet, so complaints about one are not counted
// against the other.
QStringList g_warnings;
void collect(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    // Only the style sheet parser's complaints count (the platform plugin
    // has warnings of its own).
    if (type != QtDebugMsg && type != QtInfoMsg && msg.contains("parse", Qt::CaseInsensitive))
        g_warnings << msg;
}
} // namespace

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void names()
    {
        const QString light = theme_stylesheet("light");
        const QString dark = theme_stylesheet("dark");
        QVERIFY(!light.isEmpty());
        QVERIFY(light != dark);
        // Any other name gives the light sheet.
        for (const char *other : {"Light", "DARK", "", "blue"})
            QCOMPARE(theme_stylesheet(other), light);
    }

    void sheetsComplete_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void sheetsComplete()
    {
        QFETCH(QString, name);
        const QString sheet = theme_stylesheet(name);
        QVERIFY2(!sheet.contains('@'), "a colour marker was left unfilled");

        g_warnings.clear();
        // From here on messages go to collect, which does not pass them on, until the old handler
        // is put back.
        const QtMessageHandler old = qInstallMessageHandler(collect);
        qApp->setStyleSheet(sheet);
        // Qt reads the sheet's rules when it styles widgets, so setting the sheet alone may bring
        // out no complaint; these have to be built and shown.
        QWidget w;
        auto *lay = new QVBoxLayout(&w);
        auto *combo = new QComboBox;
        combo->setEditable(true);
        combo->addItem("x");
        lay->addWidget(combo);
        auto *list = new QListWidget;
        auto *item = new QListWidgetItem("checked", list);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Checked);
        lay->addWidget(list);
        lay->addWidget(new QTableWidget(2, 2));
        lay->addWidget(new QCheckBox("box"));
        auto *date = new QDateEdit;
        date->setCalendarPopup(true);
        lay->addWidget(date);
        // The calendar exists only because the popup was switched on above; without that
        // calendarWidget() returns null.
        date->calendarWidget()->show();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.grab();
        // Handler and sheet are put back before the last check, since a failing QVERIFY2 leaves
        // the function at once and would skip them.
        qInstallMessageHandler(old);
        qApp->setStyleSheet(QString());
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
    }
};

QTEST_MAIN(TestTheme)
#include "TestTheme.moc"
