// The results table in the window, driven as a user would (offscreen): the
// filter box, header clicks, the counts line, the menu and keys, .xlsx
// export, the values' figures as the run changes them and the address-book
// export, what is remembered between runs and logins, and buttons that
// follow the window's state whatever their captions say.
#include "common/testenv.h"
#include "common/windowharness.h"
#include "mail/workers/extractthread.h"
#include "mail/workers/loginthread.h"
#include "session/resultsmodel.h"
#include "utils/globals.h"
#include "utils/settingsstore.h"
#include "utils/translating.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCloseEvent>
#include <QHeaderView>
#include <QJsonArray>
#include <QScrollBar>
#include <QTableView>
#include <QtTest>

namespace {

// Builds a result row with fixed filler for everything but value, label and subject. The closing
// braces leave the figures at their defaults, which is why a copied row of these ends in "0" and
// three empty cells.
FoundItem item(const QString &data, const QString &label = QStringLiteral("INBOX"),
               const QString &subject = QStringLiteral("Subj"))
{
    return FoundItem{data, label, subject, QStringLiteral("a@b.c"), QStringLiteral("d@e.f"), QStringLiteral("None"),
                     QStringLiteral("None"), QStringLiteral("body..."), {}};
}

// A window logged in (as the worker would report it) with rows in its table.
void fill(HarnessWindow &w, const QVector<FoundItem> &items)
{
    // Calls the window's slot for the login worker's report directly, so no server or thread is
    // involved; the window then counts as logged in with one label.
    w.loginthread_finished(LoginResult{true, {QStringLiteral("INBOX")}, {QStringLiteral("INBOX")}});
    // Rows go in by the slot that takes a running extraction's finds. They may wait there before
    // the table shows them, so a test that reads the table straight after must first make the
    // window take them in.
    for (const FoundItem &f : items) w.extractthread_updateitemsign(f);
    w.ui->pushButton_checkall->click(); // takes in the rows still waiting
    // Tests look at the last message or expect none at all, so boxes raised while filling must not
    // be left in the list.
    w.messages.clear();
}

// Five rows whose positions the tests rely on: 0 carl, 1 01234, 2 ann, 3 bob, 4 dora. Three share
// the label INBOX, so a sort by label has ties to keep in order; one value has a leading zero and
// one label is not Latin, which exports must preserve. Changing a row or its place shifts the
// expected lists throughout this class.
QVector<FoundItem> sample()
{
    return {item(QStringLiteral("carl@x.org"), QStringLiteral("INBOX")), item(QStringLiteral("01234")),
            item(QStringLiteral("ann@y.com"), QStringLiteral("Archive")), item(QStringLiteral("bob@x.org"), QStringLiteral("日本語")),
            item(QStringLiteral("dora@z.net"))};
}

QString counts(const HarnessWindow &w)
{
    return w.ui->label_counts->text();
}

// Reads column 0 through the model in the order shown, after filter and sort. rowCount() covers
// the rows shown, while foundCount() also includes rows the filter hides.
QStringList shownValues(HarnessWindow &w)
{
    QStringList v;
    for (int r = 0; r < w.results()->rowCount(); ++r) v << w.results()->text(r, 0);
    return v;
}

// Clicks the middle of the section, since a press near its edge would start a column resize
// instead of a sort. The position is taken in viewport coordinates, so a scrolled table still gets
// the right column.
void clickHeader(HarnessWindow &w, int column)
{
    QHeaderView *h = w.ui->tableWidget_results->horizontalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2));
}

// Selects whole rows by their shown positions, replacing any earlier selection. The index is taken
// from column 1 because the value cells in column 0 cannot be selected; the Rows flag then spreads
// the selection over the row.
void selectRows(HarnessWindow &w, const QList<int> &rows)
{
    QItemSelectionModel *sel = w.ui->tableWidget_results->selectionModel();
    sel->clearSelection();
    for (const int r : rows) sel->select(w.results()->index(r, 1), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Logs in through the button against a closed port, so that the account
// and server are those of a real click; the worker's failure is then
// answered with a success, as a server would have given it.
void logIn(HarnessWindow &w, const QString &account, const QStringList &labels)
{
    w.useServer(QStringLiteral("127.0.0.1"));
    w.ui->lineEdit_account->setText(account);
    w.ui->lineEdit_apppass->setText(QStringLiteral("pw"));
    w.ui->pushButton_login->click();
    // The worker's own failure has to arrive before the success is reported below, or it would
    // come later and undo the login. On a timeout the macro leaves only this helper, and the
    // calling test carries on with a failure recorded.
    QTRY_VERIFY_WITH_TIMEOUT(w.uiState() == UiState::LoggedOut, 20000);
    w.loginthread_finished(LoginResult{true, labels, labels});
}

} // namespace

// Each test makes its own WindowEnv with a written config and only then a window. The tests still
// share process-wide things, the translation table and the clipboard, so a new test must not rely
// on what either held before.
class TestResultsTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Runs before every test and drops a loaded translation. The other tests compare English
        // captions and messages, so the table loaded by buttonsFollowStateNotCaptions() must not
        // reach them, in whatever order the tests are run.
        translating.translated_text.reset();
    }

    void filterThenCheckAllThenExport()
    {
        // Declared before the window so that it is destroyed after it: the window may still use
        // the environment while it closes.
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        fill(w, sample());
        QCOMPARE(counts(w), QStringLiteral("Found: 5 · Checked: 5 (Copy and Export take these)"));

        w.ui->pushButton_uncheckall->click();
        QCOMPARE(counts(w), QStringLiteral("Found: 5 · Checked: 0 (Copy and Export take these)"));
        QTest::keyClicks(w.ui->lineEdit_filter, QStringLiteral("X.OR"));
        QCOMPARE(shownValues(w), (QStringList{"carl@x.org", "bob@x.org"}));
        // With a filter on, the line has two separate figures: "Checked" covers all rows found,
        // the last number only the checked rows that are shown.
        QCOMPARE(counts(w), QStringLiteral("Found: 5 · Checked: 0 · Shown: 2 · Copy and Export take the 0 checked rows shown"));
        w.ui->pushButton_checkall->click(); // the rows shown only
        QCOMPARE(counts(w), QStringLiteral("Found: 5 · Checked: 2 · Shown: 2 · Copy and Export take the 2 checked rows shown"));
        // A row found meanwhile that passes the filter arrives checked.
        w.extractthread_updateitemsign(item(QStringLiteral("eve@x.org")));

        QTemporaryDir dir;
        // The export writes to saveName in the format that saveFilter names, as if both had been
        // picked in the save dialog.
        w.saveName = dir.filePath(QStringLiteral("out.csv"));
        w.saveFilter = QStringLiteral("CSV (UTF-8)(*.csv)");
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.messages.last().text, QStringLiteral("File saved successfully!"));
        // Eve's row was still waiting when Export was clicked. It is counted now and is in the
        // file below, so the export takes in waiting rows before it writes: 5 + 1 found, 2 + 1
        // checked.
        QCOMPARE(counts(w), QStringLiteral("Found: 6 · Checked: 3 · Shown: 3 · Copy and Export take the 3 checked rows shown"));
        QString error;
        // The file is read back by a separate reader rather than by the program's own code. Row 0
        // holds the headings, hence "Data" at the head of the expected list.
        const QJsonArray rows = testenv::runSheetDump(QStringLiteral("csv"), w.saveName, &error).array();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList exported;
        for (const QJsonValue &r : rows) exported << r.toArray().at(0).toString();
        QCOMPARE(exported, (QStringList{"Data", "carl@x.org", "bob@x.org", "eve@x.org"}));

        w.ui->lineEdit_filter->clear();
        // Clearing the filter changes no check marks, and the "Shown" part goes as every row is
        // visible again.
        QCOMPARE(counts(w), QStringLiteral("Found: 6 · Checked: 3 (Copy and Export take these)"));
        // Every row checked and a filter that shows a few: the line says
        // that Copy and Export take those few.
        w.ui->pushButton_checkall->click();
        QTest::keyClicks(w.ui->lineEdit_filter, QStringLiteral("x.org"));
        QCOMPARE(counts(w), QStringLiteral("Found: 6 · Checked: 6 · Shown: 3 · Copy and Export take the 3 checked rows shown"));
    }

    void sortByHeaderThenCopy()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.show();
        fill(w, sample());
        QHeaderView *header = w.ui->tableWidget_results->horizontalHeader();

        // The first click on a heading sorts upwards; digits come before letters, so 01234 leads.
        clickHeader(w, 0);
        QCOMPARE(shownValues(w), (QStringList{"01234", "ann@y.com", "bob@x.org", "carl@x.org", "dora@z.net"}));
        QCOMPARE(header->sortIndicatorSection(), 0);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        clickHeader(w, 0); // reversed
        QCOMPARE(shownValues(w), (QStringList{"dora@z.net", "carl@x.org", "bob@x.org", "ann@y.com", "01234"}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // Row numbers stay those of the order found.
        QCOMPARE(w.results()->headerData(0, Qt::Vertical).toInt(), 5);

        w.results()->setData(w.results()->index(1, 0), Qt::Unchecked, Qt::CheckStateRole); // carl
        w.ui->pushButton_copytoclip->click();
        // Copy follows the order on screen, not the order found, skips the unchecked row and ends
        // each value with a line break, the last one included.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("dora@z.net\nbob@x.org\nann@y.com\n01234\n"));
        QCOMPARE(counts(w), QStringLiteral("Found: 5 · Checked: 4 (Copy and Export take these)"));

        clickHeader(w, 1); // by label, equal labels in the order found
        // The three INBOX rows come as carl, 01234, dora, the order found. Had ties kept the order
        // of the previous sort, dora would stand first among them.
        QCOMPARE(shownValues(w), (QStringList{"ann@y.com", "carl@x.org", "01234", "dora@z.net", "bob@x.org"}));

        // The row-number column's heading restores the order found.
        auto *corner = w.ui->tableWidget_results->findChild<QAbstractButton *>();
        // The corner button is a child that QTableView makes itself and has no accessor for, so it
        // is looked up by type. Its usual click selects the whole table; the last check here makes
        // sure that this no longer happens.
        QVERIFY(corner);
        corner->click();
        QCOMPARE(shownValues(w), (QStringList{"carl@x.org", "01234", "ann@y.com", "bob@x.org", "dora@z.net"}));
        // Section -1 is Qt's way of saying that no column is the sorted one, so the heading shows
        // no arrow.
        QCOMPARE(header->sortIndicatorSection(), -1);
        QVERIFY(w.ui->tableWidget_results->selectionModel()->selection().isEmpty()); // no select-all
    }

    void menuAndKeys()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.show();
        // Focus and shortcuts work only in the active window, and offscreen no window manager
        // would activate this one.
        QApplication::setActiveWindow(&w);
        fill(w, sample());
        QTableView *view = w.ui->tableWidget_results;
        // Under this policy Qt builds the context menu from the view's own actions, so checking
        // the list of actions checks the menu, its order included.
        QCOMPARE(view->contextMenuPolicy(), Qt::ActionsContextMenu);
        QStringList menu;
        for (const QAction *a : view->actions()) menu << a->text();
        // "Copy column" has no column name yet, as nothing has been pressed with the right button;
        // copyColumn() checks the caption after such a press.
        QCOMPARE(menu, (QStringList{"Copy value", "Copy row", "Copy column", "Check selected", "Uncheck selected",
                                    "Remove selected rows", "Undo removal"}));
        // Actions are found by object name, which stays the same when the captions are translated.
        auto action = [&](const char *name) { return view->findChild<QAction *>(QLatin1String(name)); };

        // Selected in the order 3, 1 but copied as 1, 3: the table's order decides, not the order
        // of selection.
        selectRows(w, {3, 1});
        action("actionCopy_value")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("01234\nbob@x.org\n"));
        // Column 7 is the body. The text holds a tab, quotes and a line break, which would each
        // upset a row of tab-separated cells if copied as they are.
        w.results()->setData(w.results()->index(1, 7), QStringLiteral("two\tcells \"and\"\nlines"));
        action("actionCopy_row")->trigger();
        // Cells are parted by tabs, and the awkward one is put in quotes with its inner quotes
        // doubled, so that a spreadsheet reads it as one cell. Each row has twelve cells; the last
        // four are the figures, here at their defaults.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("01234\tINBOX\tSubj\ta@b.c\td@e.f\tNone\tNone\t\"two\tcells \"\"and\"\"\nlines\"\t0\t\t\t\n"
                                "bob@x.org\t日本語\tSubj\ta@b.c\td@e.f\tNone\tNone\tbody...\t0\t\t\t\n"));
        // Works on the selected rows only: of five checked rows, 1 and 3 lose their mark and three
        // remain.
        action("actionUncheck_selected")->trigger();
        QCOMPARE(counts(w), QStringLiteral("Found: 5 · Checked: 3 (Copy and Export take these)"));
        action("actionCheck_selected")->trigger();
        QCOMPARE(counts(w), QStringLiteral("Found: 5 · Checked: 5 (Copy and Export take these)"));

        // Keys, with the table focused: Space unchecks the selected rows when
        // all are checked, else checks them all; Ctrl+C copies their values.
        view->setFocus();
        // Both selected rows were checked by the action above, so this press unchecks them.
        QTest::keyClick(view, Qt::Key_Space);
        QVERIFY(!w.results()->isChecked(1));
        QVERIFY(!w.results()->isChecked(3));
        // Makes the selection mixed, with row 3 checked and row 1 not. Space must then check both
        // and not flip each one, which would leave row 3 unchecked.
        w.results()->setData(w.results()->index(3, 0), Qt::Checked, Qt::CheckStateRole);
        QTest::keyClick(view, Qt::Key_Space);
        QVERIFY(w.results()->isChecked(1));
        QVERIFY(w.results()->isChecked(3));
        selectRows(w, {4});
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("dora@z.net\n"));

        // A right press on a value (a cell that cannot be selected) keeps the
        // rows selected when its row is among them, else selects its row, so
        // that the menu acts on what was pointed at.
        const auto rightPress = [&](int row) {
            // Column 0 is used on purpose, as its cells cannot be selected and Qt's own handling
            // of the press would not pick the row.
            QTest::mousePress(view->viewport(), Qt::RightButton, {}, view->visualRect(w.results()->index(row, 0)).center());
            QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, view->visualRect(w.results()->index(row, 0)).center());
        };
        // The selection model promises no order for its rows, so they are sorted to be compared
        // with a fixed list.
        const auto selected = [&] {
            QList<int> rows;
            for (const QModelIndex &i : view->selectionModel()->selectedRows()) rows << i.row();
            std::sort(rows.begin(), rows.end());
            return rows;
        };
        selectRows(w, {1, 3});
        rightPress(3);
        QCOMPARE(selected(), (QList<int>{1, 3}));
        // Row 4 is outside the selection of 1 and 3, so it replaces that selection and does not
        // join it.
        rightPress(4);
        QCOMPARE(selected(), QList<int>{4});
        action("actionCopy_value")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("dora@z.net\n"));
        QVERIFY(w.messages.isEmpty()); // the status bar says it, no box
    }

    // Selected rows leave the results (and what Copy and Export take); the
    // last removal comes back in its places, whatever the order shown and
    // the rows found meanwhile.
    void removeAndUndo_data()
    {
        // The column name has to be the same as the variable that removeAndUndo() fetches, as Qt
        // looks it up by that name.
        QTest::addColumn<QString>("view");
        QTest::newRow("in the order found") << "found";
        QTest::newRow("sorted by value") << "sorted";
        QTest::newRow("filtered") << "filtered";
    }
    void removeAndUndo()
    {
        QFETCH(QString, view);
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.show();
        QApplication::setActiveWindow(&w);
        fill(w, sample());
        // Each view puts other values at shown rows 1 and 2: in the order found 01234 and ann,
        // sorted ann and bob, and with the filter 01234 and dora, since "INBOX" matches by label
        // and leaves carl, 01234 and dora.
        if (view == QLatin1String("sorted")) clickHeader(w, 0);
        if (view == QLatin1String("filtered")) QTest::keyClicks(w.ui->lineEdit_filter, QStringLiteral("INBOX"));
        const QStringList before = shownValues(w);
        QTableView *table = w.ui->tableWidget_results;
        auto *undo = table->findChild<QAction *>(QStringLiteral("actionUndo_removal"));
        // With nothing removed yet there is nothing to undo, so the action starts disabled.
        QVERIFY(!undo->isEnabled());

        selectRows(w, {1, 2});
        table->setFocus();
        QTest::keyClick(table, Qt::Key_Delete);
        QStringList after = before;
        // The higher row goes first; taking out row 1 first would shift the other one from 2 to 1.
        after.removeAt(2);
        after.removeAt(1);
        QCOMPARE(shownValues(w), after);
        // Only the start is compared because the filtered view adds a "Shown" part. The first two
        // numbers are the same in all three views: 5 - 2 = 3, all checked.
        QVERIFY2(counts(w).startsWith(QStringLiteral("Found: 3 · Checked: 3")), qPrintable(counts(w)));
        QVERIFY(w.ui->statusbar->currentMessage().startsWith(QStringLiteral("2 rows removed")));
        w.ui->pushButton_copytoclip->click();
        // In the filtered view this is carl alone: removed rows and hidden rows both stay out of
        // the copy.
        QCOMPARE(QGuiApplication::clipboard()->text(), after.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        QVERIFY(undo->isEnabled());

        w.extractthread_updateitemsign(item(QStringLiteral("zoe@x.org")));
        // The row waits until the event loop runs, so the test polls. It must be in the table
        // before the undo, or the undo would not be tested against rows that came after the
        // removal.
        QTRY_COMPARE(w.results()->foundCount(), 4);  // in before the undo
        QTest::keyClick(table, Qt::Key_Z, Qt::ControlModifier);
        // The removed rows must return to their exact places, with zoe still behind them: 4 + 2 =
        // 6 found, and their check marks come back too.
        QCOMPARE(shownValues(w), before + QStringList{"zoe@x.org"});
        QVERIFY2(counts(w).startsWith(QStringLiteral("Found: 6 · Checked: 6")), qPrintable(counts(w)));
        QVERIFY(!undo->isEnabled());
        QCOMPARE(w.results()->undoRemoval(), 0);  // only the last removal comes back, once
    }

    // A column copied from its menu: the rows Copy and Export take.
    void copyColumn()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.show();
        fill(w, sample());
        QTableView *view = w.ui->tableWidget_results;
        w.results()->setData(w.results()->index(2, 0), Qt::Unchecked, Qt::CheckStateRole);  // ann, in Archive
        // A cell of column 1, the label. The right press below tells the window which column the
        // menu is about; no row needs to be selected for it.
        const QPoint cell = view->visualRect(w.results()->index(0, 1)).center();
        QTest::mousePress(view->viewport(), Qt::RightButton, {}, cell);
        QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, cell);
        auto *copy = view->findChild<QAction *>(QStringLiteral("actionCopy_column"));
        // The caption takes the heading of the column pressed, so it is compared only after the
        // press.
        QCOMPARE(copy->text(), QStringLiteral("Copy column “Label”"));
        copy->trigger();
        // Ann's "Archive" is left out because her row is unchecked. Repeated labels are kept, one
        // line for each row, so the lines match the rows that a copy of another column would give.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("INBOX\nINBOX\n日本語\nINBOX\n"));
        QCOMPARE(w.ui->statusbar->currentMessage(), QStringLiteral("4 values copied to the clipboard."));
    }

    // The columns share the table's width while it is empty: no scroll bar
    // while the captions fit, and where the window is too narrow for twelve
    // captions, each still shows its caption whole; a width the user gives
    // stays; rows get readable columns.
    void columnsFitTheWindow()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        w.show();
        // Widths are shared out from the real viewport, which has its final size only once the
        // window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTableView *view = w.ui->tableWidget_results;
        QHeaderView *header = view->horizontalHeader();
        w.resize(1417, 800);
        // Polled because the columns are fitted after the resize has gone through the event loop.
        // Equal lengths mean that the columns fill the table with neither a gap nor an overhang.
        QTRY_COMPARE(header->length(), view->viewport()->width());
        QVERIFY(!view->horizontalScrollBar()->isVisible());
        w.resize(1000, 800);
        // Here the columns may be wider than the viewport, since captions are not cut to make them
        // fit, but they must not leave a gap.
        QTRY_VERIFY(header->length() >= view->viewport()->width());
        for (int c = 0; c < ResultsModel::kColumns; ++c)
            QVERIFY2(header->sectionSize(c) >= header->fontMetrics().horizontalAdvance(w.results()->headerCaptions().at(c)),
                     qPrintable(w.results()->headerCaptions().at(c)));
        // Stands for a width dragged by the user. It has to survive the resize, the filling and
        // the clearing below, while the other columns share what is left.
        header->resizeSection(2, 260);
        w.resize(1600, 800);
        QTRY_COMPARE(header->length(), view->viewport()->width());
        QCOMPARE(header->sectionSize(2), 260);

        // With rows the values need room: Label keeps its 14 characters
        // (the window scrolls); empty again, the table fits again.
        fill(w, sample());
        const int ch = view->fontMetrics().averageCharWidth();
        // Measured in average characters of the table's font, so the check holds for whatever font
        // the machine has.
        QTRY_VERIFY(header->sectionSize(1) >= 14 * ch);
        QCOMPARE(header->sectionSize(2), 260);
        w.results()->clear();
        QTRY_COMPARE(header->length(), view->viewport()->width());
    }

    void xlsxExport()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        fill(w, sample());
        // Ann is left out, so the sheet has the heading and four rows, five in all, and bob moves
        // up to sheet row 3.
        w.results()->setData(w.results()->index(2, 0), Qt::Unchecked, Qt::CheckStateRole);
        QTemporaryDir dir;
        w.saveName = dir.filePath(QStringLiteral("found.xlsx"));
        w.saveFilter = QStringLiteral("Excel Workbook (*.xlsx)");
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.messages.last().text, QStringLiteral("File saved successfully!"));
        QString error;
        const QJsonObject sheet = testenv::readXlsxSheet(w.saveName, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(sheet.value(QStringLiteral("name")).toString(), QStringLiteral("sheet"));
        const QJsonArray rows = sheet.value(QStringLiteral("rows")).toArray();
        QCOMPARE(rows.size(), 5);
        // Each cell comes back as a pair of type and value. The type matters for 01234: as a
        // number it would lose its zero, so "s" for text is checked along with the value.
        auto cell = [&](int r, int c) { return rows.at(r).toArray().at(c).toArray(); };
        QCOMPARE(cell(0, 7).at(1).toString(), QStringLiteral("Body"));
        QCOMPARE(cell(2, 0), (QJsonArray{"s", "01234"})); // text, leading zero kept
        QCOMPARE(cell(3, 1).at(1).toString(), QStringLiteral("日本語"));
    }

    // The figures arrive with the rows and change by index while the run
    // goes (a sorted table keeps its order, a removed row is found by its
    // index); the window shows the moments in local time, the files hold
    // them in UTC; the address book takes the checked rows in table order
    // and refuses zip codes before writing anything.
    void contactsColumnsAndAddressBook()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        const qint64 march5 = 1709634600000;  // 2024-03-05T10:30:00Z
        QVector<FoundItem> items = sample();
        // Each row starts with one message, first and last seen at the same moment, and no name;
        // only carl gets a name.
        for (int i = 0; i < items.size(); ++i) items[i].figures = ValueFigures{1, march5, march5, QString()};
        items[0].figures.name = QStringLiteral("Carl Carlsen");
        fill(w, items);
        ResultsModel *m = w.results();
        QCOMPARE(m->headerData(8, Qt::Horizontal).toString(), QStringLiteral("Messages"));
        clickHeader(w, ResultsModel::Messages);
        // All rows have one message at this point, so the sort has only ties and these stay in the
        // order found. That is why row 2 below is ann.
        clickHeader(w, ResultsModel::Messages);  // most first
        selectRows(w, {2});                     // ann@y.com, then removed
        w.findChild<QAction *>(QStringLiteral("actionRemove_rows"))->trigger();
        QCOMPARE(m->foundCount(), 4);

        // Thirty days later, 2024-04-04T10:30:00Z. The LL is needed: 30 × 86,400,000 is
        // 2,592,000,000, more than a 32-bit int can hold.
        const qint64 april = march5 + 30LL * 86400000;
        // Emitted from the worker object, so that the window's connection to it is tested as well.
        // The numbers are places in the order found, not rows shown: 3 is bob, 2 is ann, who is
        // removed at the moment, and 0 is carl, whose name is replaced.
        Q_EMIT w.extractthread->figuressign({{3, ValueFigures{5, march5, april, QStringLiteral("Bob, \"B\"")}},
                                             {2, ValueFigures{9, march5, april, QStringLiteral("Ann")}},
                                             {0, ValueFigures{2, march5, april, QStringLiteral("Carl C.")}}});
        // The new counts are 5, 2, 1 and 1, so bob moves to the top without another click; 01234
        // and dora are equal and keep the order found.
        QTRY_COMPARE(shownValues(w), (QStringList{"bob@x.org", "carl@x.org", "01234", "dora@z.net"}));
        QCOMPARE(m->text(0, ResultsModel::Messages), QStringLiteral("5"));
        QCOMPARE(m->text(0, ResultsModel::LastSeen),
                 QLocale().toString(QDateTime::fromMSecsSinceEpoch(april), QLocale::ShortFormat));
        w.findChild<QAction *>(QStringLiteral("actionUndo_removal"))->trigger();
        QCOMPARE(shownValues(w).first(), QStringLiteral("ann@y.com"));  // its 9 messages came while it was away

        QTemporaryDir dir;
        w.saveName = dir.filePath(QStringLiteral("found.csv"));
        w.saveFilter = QStringLiteral("CSV (UTF-8)(*.csv)");
        w.ui->pushButton_exporttoexcel->click();
        QString error;
        const QJsonArray csv = testenv::runSheetDump(QStringLiteral("csv"), w.saveName, &error).array();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(csv.at(0).toArray().at(11).toString(), QStringLiteral("Name"));
        // Sheet row 2 is bob, after the headings and ann. The moments are written in UTC with a
        // trailing Z, unlike the local text in the window, and the comma and quotes in the name
        // survive the trip through CSV.
        QCOMPARE(csv.at(2).toArray(), (QJsonArray{"bob@x.org", "日本語", "Subj", "a@b.c", "d@e.f", "None", "None", "body...", "5",
                                                  "2024-03-05T10:30:00Z", "2024-04-04T10:30:00Z", "Bob, \"B\""}));

        // Only the checks from here on read vCards and need this Python module; the CSV checks
        // above have run by then.
        SORVADEL_REQUIRE_PYTHON_MODULE("vobject", "python3-vobject");
        // Rows now stand as ann, bob, carl, 01234, dora, so row 3 is the value that is no mail
        // address.
        w.results()->setData(w.results()->index(3, 0), Qt::Unchecked, Qt::CheckStateRole);  // 01234
        w.saveName = dir.filePath(QStringLiteral("contacts"));
        w.saveFilter = QStringLiteral("vCard address book (*.vcf)");
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.messages.last().text, QStringLiteral("File saved successfully!"));
        // The name was given without an extension, and the file is found with .vcf added: the
        // export completes the name from the chosen type.
        const QJsonArray cards = testenv::readVcards(w.saveName + QStringLiteral(".vcf"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList read;
        for (const QJsonValue &c : cards)
            read << c[QStringLiteral("fn")][0].toString() + QStringLiteral(" / ") + c[QStringLiteral("email")][0].toString();
        // Dora has no name in her figures, so her address also serves as the card's name. Carl
        // appears with the name that came during the run, not the one he started with.
        QCOMPARE(read, (QStringList{"Ann / ann@y.com", "Bob, \"B\" / bob@x.org", "Carl C. / carl@x.org", "dora@z.net / dora@z.net"}));

        m->setKind(matchers::DataKind::Zip);
        w.saveName = dir.filePath(QStringLiteral("zips.vcf"));
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.messages.last().title, QStringLiteral("Error"));
        QVERIFY(w.messages.last().text.contains(QLatin1String("not zip codes")));
        // The refusal comes before the file is opened, so not even an empty file is left behind.
        QVERIFY(!QFile::exists(w.saveName));
    }

    void xlsRowLimitNamesXlsx()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        QVector<FoundItem> many;
        // An .xls sheet holds 65,536 rows and the heading takes one of them, so 65,536 values are
        // one too many.
        for (int i = 0; i < 65536; ++i) many << item(QString::number(i));
        fill(w, many);
        QTemporaryDir dir;
        w.saveName = dir.filePath(QStringLiteral("big.xls"));
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.messages.last().title, QStringLiteral("Error"));
        const QString text = w.messages.last().text;
        // The message has to give both the limit and the format that can take the rows, so that
        // the user knows what to choose instead.
        QVERIFY2(text.contains(QLatin1String("65,535 rows")) && text.contains(QLatin1String("Excel Workbook (*.xlsx)")),
                 qPrintable(text));
        QVERIFY(!QFile::exists(w.saveName));

        // One fewer fits.
        w.results()->setData(w.results()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
        w.ui->pushButton_exporttoexcel->click();
        QCOMPARE(w.messages.last().text, QStringLiteral("File saved successfully!"));
        // 65,535 checked rows and the heading fill the sheet exactly. The count also shows that
        // the limit applies to the rows exported, not to the 65,536 found.
        QCOMPARE(testenv::readXlsSheet(w.saveName).value(QStringLiteral("nrows")).toInt(), 65536);
    }

    void layoutRemembered()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        // Kept outside the block, as the first window has to be gone before a second one reads
        // what it stored.
        int subjectWidth = 0;
        {
            HarnessWindow w;
            w.show();
            QHeaderView *header = w.ui->tableWidget_results->horizontalHeader();
            const int before = header->sectionSize(0);
            const QString longest = QStringLiteral("someone.with.a.long.name@example.org");
            fill(w, {item(QStringLiteral("x@y.z")), item(longest)});
            // The Data column grows to its values, within a limit.
            const int width = header->sectionSize(0);
            QVERIFY2(width > before && width >= w.ui->tableWidget_results->fontMetrics().horizontalAdvance(longest),
                     qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(width)));
            fill(w, {item(QString(400, QLatin1Char('w')))});
            // A value of 400 characters must not push the other columns out of sight; the column
            // stays below 60 average characters.
            QVERIFY(header->sectionSize(0) < 60 * w.ui->tableWidget_results->fontMetrics().averageCharWidth());

            w.resize(1250, 700);
            header->resizeSection(2, 333);
            // The width is read back and not taken to be 333, so the comparison with the second
            // window holds even if the header adjusts it.
            subjectWidth = header->sectionSize(2);
            clickHeader(w, 1);
            // The second click turns the label sort around, so that the direction has to be
            // remembered too and not just the column.
            clickHeader(w, 1);
            w.answer = QMessageBox::Yes;
            QCloseEvent ev;
            // The event is handed over directly, so the test can see whether the window accepted
            // it.
            w.closeEvent(&ev);
            QVERIFY(ev.isAccepted());
        }
        const ordered_json layout = SettingsStore(g_cfg).windowLayout();
        // Zero means that the user set no width. The column had grown to fit its values, but
        // storing that width would freeze it for the next run.
        QCOMPARE(layout["column_widths"][0].get<int>(), 0); // still sized to its values
        QCOMPARE(layout["sort_column"].get<int>(), 1);

        HarnessWindow again;
        QCOMPARE(again.size(), QSize(1250, 700));
        QCOMPARE(again.ui->tableWidget_results->horizontalHeader()->sectionSize(2), subjectWidth);
        // Column and direction are in place before any row has arrived.
        QCOMPARE(again.results()->sortColumn(), 1);
        QCOMPARE(again.results()->sortOrder(), Qt::DescendingOrder);
        QCOMPARE(again.ui->tableWidget_results->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
        fill(again, sample()); // rows of the next run arrive in the remembered order
        QCOMPARE(shownValues(again).first(), QStringLiteral("bob@x.org")); // 日本語 sorts last, reversed first
    }

    void choicesRememberedPerAccount()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        const QStringList labels = {"INBOX", "Archive", "&ZeVnLIqe-"};
        {
            HarnessWindow w;
            logIn(w, QStringLiteral("ann@example.com"), labels);
            QCOMPARE(w.uiState(), UiState::LoggedIn);
            // The first label stays unchecked, so the test can later tell restored choices from a
            // list that is simply all checked.
            w.ui->listWidget_labels->item(1)->setCheckState(Qt::Checked);
            w.ui->listWidget_labels->item(2)->setCheckState(Qt::Checked);
            w.ui->listWidget_fields->item(0)->setCheckState(Qt::Checked);
            w.ui->listWidget_fields->item(5)->setCheckState(Qt::Checked);
            w.ui->comboBox_datatype->setCurrentIndex(2);
            QCOMPARE(w.chosenKind(), matchers::DataKind::Phone);
            // Ties the positions to their meaning: field 0 is the subject, field 5 the bcc, and
            // data type 2 phone numbers.
            QVERIFY(w.chosenFields().subject && w.chosenFields().bcc && !w.chosenFields().body);
            w.ui->pushButton_login->click(); // logout remembers
            QCOMPARE(w.uiState(), UiState::LoggedOut);

            // Another account has no labels chosen.
            logIn(w, QStringLiteral("bob@example.com"), labels);
            // Bob gets the same list of labels as ann, so a choice kept by label name alone,
            // without the account, would show up here.
            QCOMPARE(w.ui->listWidget_labels->item(1)->checkState(), Qt::Unchecked);
        }
        HarnessWindow w;
        // Moved away from 2 first, so that the final check can pass only if the login itself
        // brings ann's choice back.
        w.ui->comboBox_datatype->setCurrentIndex(0);
        logIn(w, QStringLiteral("ann@example.com"), labels);
        QCOMPARE(w.ui->listWidget_labels->item(0)->checkState(), Qt::Unchecked);
        QCOMPARE(w.ui->listWidget_labels->item(1)->checkState(), Qt::Checked);
        QCOMPARE(w.ui->listWidget_labels->item(2)->checkState(), Qt::Checked);
        QCOMPARE(w.ui->listWidget_fields->item(0)->checkState(), Qt::Checked);
        QCOMPARE(w.ui->listWidget_fields->item(3)->checkState(), Qt::Unchecked);
        QCOMPARE(w.ui->listWidget_fields->item(5)->checkState(), Qt::Checked);
        QCOMPARE(w.ui->comboBox_datatype->currentIndex(), 2);
    }

    // Captions that read alike in a language no longer decide what a click
    // does: the window's state does.
    void buttonsFollowStateNotCaptions()
    {
        QTemporaryDir dir;
        const QString lang = dir.filePath(QStringLiteral("Same.csv"));
        QFile f(lang);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The first line holds the column headings. Four captions get the same word, so code that
        // told the button's meaning from its text could not tell Login from Logout or Extract from
        // Stop.
        f.write("English,Translation\nLogin,Los\nLogout,Los\nExtract,Los\nStop,Los\nPlease wait,...\n");
        f.close();
        // Loaded before the window is made, because the window takes its captions as it is built.
        translating.load(lang);
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        QCOMPARE(w.ui->pushButton_login->text(), QStringLiteral("Los"));

        logIn(w, QStringLiteral("ann@example.com"), {QStringLiteral("INBOX")});
        QCOMPARE(w.ui->pushButton_login->text(), QStringLiteral("Los"));
        QVERIFY(w.ui->groupBox_data->isEnabled());

        // "Los" as Extract, then "Los" as Stop.
        w.ui->listWidget_labels->item(0)->setCheckState(Qt::Checked);
        w.ui->listWidget_fields->item(0)->setCheckState(Qt::Checked);
        w.ui->pushButton_extract->click();
        QCOMPARE(w.uiState(), UiState::Extracting);
        QCOMPARE(w.ui->pushButton_extract->text(), QStringLiteral("Los"));
        // The account cannot be changed or logged out while a run is using it.
        QVERIFY(!w.ui->groupBox_acc->isEnabled());
        w.ui->pushButton_extract->click();
        QCOMPARE(w.uiState(), UiState::Stopping);
        // Disabled until the worker has ended, so further clicks cannot ask for a second stop or
        // start a new run too early.
        QVERIFY(!w.ui->pushButton_extract->isEnabled());
        // Stopping ends only the run: the window goes back to LoggedIn, not to LoggedOut.
        QTRY_VERIFY_WITH_TIMEOUT(w.uiState() == UiState::LoggedIn, 20000); // the worker's end report
        QCOMPARE(w.messages.last().title, QStringLiteral("Error"));

        // "Los" as Logout.
        w.ui->pushButton_login->click();
        QCOMPARE(w.uiState(), UiState::LoggedOut);
        QCOMPARE(w.messages.last().text, QStringLiteral("You have logged out successfully."));
        // A button that mistook "Los" for Login would have started the worker again.
        QVERIFY(!w.loginthread->isRunning());
    }
};

// Written out in place of Qt's test macro because the translator has to be installed after the
// application exists and before any window is built. The exit code is the one QTest returns, which
// is not zero when a test fails.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Looks captions up in the same global table that the tests load and reset, so a change there
    // reaches forms built afterwards. The application owns the translator and deletes it.
    app.installTranslator(new utils::FormTranslator(translating, &app));
    TestResultsTable t;
    return QTest::qExec(&t, argc, argv);
}

#include "TestResultsTable.moc"
