#pragma once
// The results table as the window shows it: the view over the rows, its
// header (sort by a click, the corner restores the order found, a column's
// menu copies it), the filter box, the counts line, the menu and keys of the
// selected rows (copy a value or a row, check, uncheck, Space, remove with
// Delete and bring back with Ctrl+Z), and the column widths and sort kept in
// the settings. Columns the user has not sized share the table's width.
#include "utils/json2file.h"

#include <QObject>
#include <QVector>

class QAction;
class QLabel;
class QLineEdit;
class QTableView;
class ResultRows;
class ResultsModel;

// The cells of one column (the values by default) one per line, each
// followed by a line feed.
QString values_text(const ResultRows &rows, int column = 0);
// Whole rows as spreadsheets paste them: cells separated by tabs, a cell
// holding a tab, a line break or a quote in quotes (quotes doubled).
QString rows_text(const ResultRows &rows);

class ResultsView : public QObject {
    Q_OBJECT
public:
    ResultsView(QTableView *view, QLineEdit *filter, QLabel *counts, ResultsModel *model, QObject *parent);

    // The Data column follows its values (the first couple of hundred)
    // until the user sizes it.
    void sizeDataColumn();
    // Column widths and sort from, and into, the "window_layout" object.
    void restore(const ordered_json &layout);
    void save(ordered_json &layout) const;

Q_SIGNALS:
    // A short note for the status bar (what a copy took).
    void note(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateCounts();
    // The widths of the columns the user has not sized, shared out over the
    // view's width, with rows no narrower than their shares in characters
    // (the Data column sized to its values once there are rows).
    void fitColumns();
    void setWidth(int column, int width);
    void copyColumn(int column);
    void removeSelected();
    void undoRemoval();
    void headerClicked(int column);
    void showSort();
    QVector<int> selectedRows() const;
    void copy(bool wholeRows);
    void toggleSelectedChecked();

    QTableView *m_view;
    QObject *m_viewport = nullptr;  // the view's, kept for comparing: events may come while the view is taken down
    QLabel *m_counts;
    ResultsModel *m_model;
    QVector<bool> m_userSized;     // per column: sized by the user (kept in the layout)
    bool m_dataSizedToValues = false;  // the Data column follows the values it shows
    bool m_fittedWithRows = false;     // the columns were last shared out over rows, not an empty table
    bool m_sizingColumns = false;  // the program, not the user, is sizing columns
    int m_menuColumn = 0;          // the column the menu was opened on
};
