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
//
// After the message's columns come the value's figures over the run (how
// many messages hold it, when the first and the last was sent, the name
// written with an address most often), kept as numbers and changed by
// index as the run goes on.
#include "mail/extract/matchers.h"
#include "mail/extract/runreport.h"
#include "utils/bigarray.h"
#include "utils/datetexts.h"
#include "utils/textpool.h"
#include "utils/textsearch.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <QHash>

#include <array>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

// A value's figures as a row keeps them: a moment not known is kNoMoment.
struct RowFigures {
    static constexpr qint64 kNoMoment = std::numeric_limits<qint64>::min();
    qint64 firstSeen = kNoMoment;  // ms since the epoch, UTC
    qint64 lastSeen = kNoMoment;
    quint32 messages = 0;
    quint32 name = 0;  // the name's place in the names (0: none)
};

// The names of the rows, one after another in one block: at a name's place
// its length, then its characters; place 0 holds no name. A name costs its
// characters and one more, not a string of its own.
using NameBlock = std::vector<QChar>;

// Rows taken from the results at one moment, for copy and export: later
// changes to the table do not touch them, and they may be read on another
// thread. Cells are texts as files hold them: the count in digits, the
// moments in ISO 8601 in UTC ("2024-03-05T10:30:00Z", empty when unknown).
class ResultRows {
public:
    int size() const { return int(m_rows.size()); }
    QString cell(int row, int column) const;
    QStringList row(int r) const;
    int messages(int row) const { return int(m_figures[size_t(row)].messages); }
    QString name(int row) const;
    // What the values are (e-mail addresses, zip codes, phone numbers).
    matchers::DataKind kind() const { return m_kind; }
    // The text of all cells, in UTF-16 code units.
    qint64 textUnits() const;

private:
    friend class ResultsModel;
    TextShelf m_texts;
    std::vector<std::array<quint32, 8>> m_rows; // where the message's texts lie on the shelf
    std::vector<RowFigures> m_figures;
    std::shared_ptr<const NameBlock> m_names;
    matchers::DataKind m_kind = matchers::DataKind::Email;
};

class ResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Data, Label, Subject, From, To, Cc, Bcc, Body, Messages, FirstSeen, LastSeen, Name };
    static constexpr int kColumns = 12;
    static constexpr int kMessageColumns = 8;  // Data to Body: texts of the message a value was first found in

    explicit ResultsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Column 0: the check state; the message's columns and Name: the text
    // (an edit; an edited name stays as the user wrote it).
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Columns: the captions given; rows: the row's number in the order found
    // (1 for the first value).
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Sorts the rows by a column's texts, case-insensitively, equal texts
    // in the order found; Messages by number, the moments by time (an
    // unknown one before every known one, as an empty text). A column below
    // 0 restores the order found. Rows that arrive later, and rows whose
    // figures change, take their places in this order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void setHeaderCaptions(const QStringList &captions);
    QStringList headerCaptions() const { return m_captions; }

    // Appends one row per item, checked, in one step.
    void append(const FoundItem *items, int count);
    // New figures of rows by their index in the order found (rows removed
    // too); indexes not yet appended are passed over. One step: the view
    // hears of the changes once.
    void updateFigures(const FiguresUpdate *updates, int count);
    void clear();
    // Rows appended since the last clear(), removed ones included: the next
    // row's index in the order found.
    int appendedCount() const { return int(m_rows.size()); }
    // What the values are; copies and exports carry it.
    void setKind(matchers::DataKind kind) { m_kind = kind; }
    matchers::DataKind kind() const { return m_kind; }

    // Shows only the rows of which a cell contains the text, compared
    // without regard to case; an empty text shows every row. An edited cell
    // is tested again at the next change of the text, not at once; a row
    // whose figures change, at once.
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
    // A cell's text as shown: the moments in local time in the locale's
    // short format.
    QString text(int row, int column) const;
    const RowFigures &figures(int row) const { return m_figures[m_shown[size_t(row)]]; }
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
    using Row = std::array<quint32, kMessageColumns>;
    enum Match : quint8 { Unknown, No, Yes };

    quint32 addText(QStringView text);
    quint32 internText(int column, const QString &text);
    // The columns of texts: the message's (in the pool) and Name.
    bool isTextColumn(int column) const { return column < kMessageColumns || column == Name; }
    QStringView nameOf(quint32 found) const;
    // Sets a row's name: in its place when it fits, else after the others;
    // the block is packed again when half of it is names no longer used.
    void setName(quint32 found, const QString &name);
    void packNames();
    QString cellText(quint32 found, int column) const;
    bool passes(quint32 found);
    bool figuresPass(quint32 found);
    // Rows whose figures changed (order found, not removed): back in their
    // places in the sort order and the filter; the view told.
    void refreshRows(const std::vector<quint32> &changed);
    // The rows shown become `shown` (the same rows, in another order).
    void reorderShown(std::vector<quint32> shown);
    // Tests the texts whose state is `which` or unknown (every text when
    // `all`) against the filter text.
    void testTexts(quint8 which, bool all = false);
    int compareRows(quint32 a, quint32 b) const; // by the sort column's text
    // Ranks the rows by a column of texts (equal texts, equal ranks) into m_ranks.
    void rankRows(int column);
    void placeSorted(std::vector<quint32> &sequence, std::vector<quint32> added,
                     std::vector<size_t> *positions) const;
    void rebuildShown(const std::vector<quint32> &from);
    // Takes the removed rows out of the sort order.
    void dropRemoved();
    void recountChecked();
    ResultRows snapshot(std::vector<quint32> foundRows) const;

    QStringList m_captions;
    TextPool m_texts;                   // every text of the message columns, by its number
    std::vector<quint8> m_match;        // per text: does it hold the filter text
    std::array<std::array<quint32, 64>, kMessageColumns> m_recent{}; // per column: texts seen lately, by hash
    std::vector<Row> m_rows;            // by order found
    std::vector<RowFigures> m_figures;  // by order found
    std::vector<bool> m_nameEdited;     // by order found: the user wrote the name
    NameBlock m_names{QChar()};         // the rows' names
    size_t m_namesUnused = 0;           // characters of the block no row uses
    matchers::DataKind m_kind = matchers::DataKind::Email;
    mutable LocalDateTexts m_dates;     // the moments as shown
    QHash<quint32, bool> m_countHolds;  // per message count: does its text hold the filter text
    bool m_countsMayHold = false;       // the filter text is digits alone
    bool m_momentsMayHold = false;      // the filter text has only characters of dates and times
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
    quint64 m_textGeneration = 0; // counts the changes of the rows' texts (added, edited, names)
    // The rows' ranks by the texts of the column last sorted by, while they last.
    struct Ranks {
        int column = -1;
        quint64 generation = 0;
        quint32 count = 0;
        BigArray<quint32> ofRow; // by order found
    };
    Ranks m_ranks;
};
