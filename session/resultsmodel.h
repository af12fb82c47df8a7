#pragma once
// The rows of the results table: one per value found, with where it was
// first found, its check box, and the filter and sort the table is shown
// with. Rows are numbered two ways: by the order found (0, 1, 2, ... as the
// values arrived) and by the order shown (the rows that pass the filter, in
// the sort order). The model's own rows are the rows shown.
//
// Texts are kept once in a pool and rows refer to them: the headers and the
// body start of one message, shared by every value found in it, are stored
// once, and the filter looks at each distinct text once.
#include "mail/extract/runreport.h"
#include "utils/textsearch.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <array>
#include <deque>
#include <memory>
#include <vector>

// Rows taken from the results at one moment, for copy and export: later
// changes to the table do not touch them, and they may be read on another
// thread.
class ResultRows {
public:
    int size() const { return int(m_rows.size()); }
    QString cell(int row, int column) const { return (*m_pool)[m_rows[size_t(row)][size_t(column)]]; }
    QStringList row(int r) const;
    // The text of all cells, in UTF-16 code units.
    qint64 textUnits() const;

private:
    friend class ResultsModel;
    std::shared_ptr<const std::vector<QString>> m_pool;
    std::vector<std::array<quint32, 8>> m_rows;
};

class ResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Data, Label, Subject, From, To, Cc, Bcc, Body };
    static constexpr int kColumns = 8;

    explicit ResultsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Column 0: the check state; the other columns: the text (an edit).
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Columns: the captions given; rows: the row's number in the order found
    // (1 for the first value).
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Sorts the rows by a column's texts, case-insensitively, equal texts
    // in the order found; a column below 0 restores the order found. Rows
    // that arrive later take their places in this order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void setHeaderCaptions(const QStringList &captions);
    QStringList headerCaptions() const { return m_captions; }

    // Appends one row per item, checked, in one step.
    void append(const FoundItem *items, int count);
    void clear();

    // Shows only the rows of which a cell contains the text, compared
    // without regard to case; an empty text shows every row. An edited cell
    // is tested again at the next change of the text, not at once.
    void setFilterText(const QString &text);
    QString filterText() const { return m_filterText; }
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    // Rows found and not removed.
    int foundCount() const { return int(m_rows.size()) - m_removedCount; }
    int shownCount() const { return int(m_shown.size()); }
    // Checked rows among those shown: what copy and export take.
    int checkedCount() const { return m_checkedShown; }
    // Checked rows, the hidden ones too.
    int checkedAllCount() const { return m_checkedAll; }

    // Row numbers here are positions in the order shown.
    bool isChecked(int row) const { return m_checked[m_shown[size_t(row)]] != 0; }
    QString text(int row, int column) const { return m_pool[m_rows[m_shown[size_t(row)]][size_t(column)]]; }
    int foundIndex(int row) const { return int(m_shown[size_t(row)]); }
    void setAllShownChecked(bool checked);
    void setRowsChecked(const QVector<int> &rows, bool checked);

    // Takes these rows shown out of the results: no longer shown, counted,
    // copied or exported. Only the last removal can be undone; the one before
    // it is then for good. Returns how many rows went.
    int removeShownRows(QVector<int> rows);
    // The rows of the last removal, if any, back in their places; returns
    // how many came back.
    int undoRemoval();
    bool canUndoRemoval() const { return !m_lastRemoved.empty(); }

    // What copy and export take: the checked rows shown, in the order shown.
    ResultRows checkedShownRows() const;
    // The given rows shown, in the order shown.
    ResultRows rowsAt(QVector<int> rows) const;

Q_SIGNALS:
    // Found, shown or checked changed.
    void countsChanged();
    // Whether there is a removal to undo changed.
    void undoChanged(bool canUndo);

private:
    using Row = std::array<quint32, kColumns>;
    enum Match : quint8 { Unknown, No, Yes };

    quint32 addText(const QString &text);
    quint32 internText(int column, const QString &text);
    bool passes(quint32 found);
    // Tests the texts whose state is `which` or unknown (every text when
    // `all`) against the filter text.
    void testTexts(quint8 which, bool all = false);
    int compareRows(quint32 a, quint32 b) const; // by the sort column's text
    void placeSorted(std::vector<quint32> &sequence, std::vector<quint32> added,
                     std::vector<size_t> *positions) const;
    void rebuildShown(const std::vector<quint32> &from);
    // Takes the removed rows out of the sort order.
    void dropRemoved();
    void recountChecked();
    ResultRows snapshot(std::vector<quint32> foundRows) const;

    QStringList m_captions;
    std::vector<QString> m_pool;        // every text, by its number
    std::vector<quint8> m_match;        // per text: does it hold the filter text
    std::array<std::array<quint32, 64>, kColumns> m_recent{}; // per column: texts seen lately, by hash
    std::vector<Row> m_rows;            // by order found
    std::vector<quint8> m_checked;      // by order found
    std::vector<quint8> m_removed;      // by order found
    int m_removedCount = 0;
    std::vector<quint32> m_lastRemoved; // found numbers of the removal that can be undone
    std::vector<quint32> m_order;       // every row, in the sort order
    std::vector<quint32> m_shown;       // the rows that pass the filter, in the sort order
    int m_checkedShown = 0;
    int m_checkedAll = 0;

    QString m_filterText;
    textsearch::Needle m_needle;
    struct RecentFilter {
        QString folded;
        std::vector<quint8> match;
    };
    static constexpr size_t kRecentFilters = 6;
    std::deque<RecentFilter> m_recentFilters; // the latest first

    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
