#pragma once
// The results table as the window shows it: the view over the rows, its
// header (sort by a click, the corner restores the order found), the filter
// box, the counts line, the menu and keys of the selected rows (copy a
// value or a row, check, uncheck, Space), and the column widths and sort
// kept in the settings.
#include "utils/json2file.h"

#include <QObject>
#include <QVector>

class QAction;
class QLabel;
class QLineEdit;
class QTableView;
class ResultRows;
class ResultsModel;

// Values one per line, each followed by a line feed.
QString values_text(const ResultRows &rows);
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

private:
    void updateCounts();
    void headerClicked(int column);
    void showSort();
    QVector<int> selectedRows() const;
    void copy(bool wholeRows);
    void toggleSelectedChecked();

    QTableView *m_view;
    QLabel *m_counts;
    ResultsModel *m_model;
    bool m_dataWidthAuto = true;   // the Data column follows its values
    bool m_sizingColumns = false;  // the program, not the user, is sizing columns
};
