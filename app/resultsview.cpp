#include "app/resultsview.h"

#include "session/resultsmodel.h"
#include "text/exporttext.h"
#include "text/progresstext.h"
#include "utils/translating.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStyleOptionHeader>
#include <QTableView>

#include <array>
#include <algorithm>

namespace {


// Draws the heading of the row-number column, the table's corner, as a
// header section with "#".
class CornerHeading : public QObject {
public:
    CornerHeading(QAbstractButton *corner, const QString &text) : QObject(corner), m_text(text)
    {
        corner->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint) return false;
        auto *button = static_cast<QAbstractButton *>(watched);
        QStyleOptionHeader opt;
        opt.initFrom(button);
        if (button->isDown()) opt.state |= QStyle::State_Sunken;
        opt.position = QStyleOptionHeader::OnlyOneSection;
        opt.text = m_text;
        opt.textAlignment = Qt::AlignCenter;
        QPainter painter(button);
        button->style()->drawControl(QStyle::CE_Header, &opt, &painter, button);
        return true;
    }

private:
    QString m_text;
};

// The value cells can be checked but not selected, so a press there clears
// the selection, and the table's menu would then act on no row. A right
// press on a value keeps the selection when its row is in it, and selects
// its row otherwise, as a right press on the other cells does.
class MenuKeepsSelection : public QObject {
public:
    MenuKeepsSelection(QTableView *view, int column) : QObject(view), m_view(view), m_column(column)
    {
        view->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
        const auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::RightButton) return false;
        const QModelIndex index = m_view->indexAt(me->pos());
        if (!index.isValid() || index.column() != m_column) return false;
        QItemSelectionModel *selection = m_view->selectionModel();
        if (!selection->isRowSelected(index.row(), QModelIndex())) {
            selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        return true;
    }

private:
    QTableView *m_view;
    int m_column;
};

// Style sheets give a line edit's placeholder the colour of typed text, so
// "Filter results" would read as a filter typed in: it is dimmed again after
// every (re)styling.
class DimPlaceholder : public QObject {
public:
    explicit DimPlaceholder(QWidget *edit) : QObject(edit)
    {
        edit->installEventFilter(this);
        dim(edit); // a style sheet already applied when the widget was made
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type t = event->type();
        if (!m_busy && (t == QEvent::Polish || t == QEvent::StyleChange || t == QEvent::PaletteChange))
            dim(static_cast<QWidget *>(watched));
        return false;
    }

private:
    void dim(QWidget *edit)
    {
        QPalette p = edit->palette();
        bool changed = false;
        for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QColor dim = p.color(g, QPalette::Text);
            dim.setAlpha(120);
            if (p.color(g, QPalette::PlaceholderText) == dim) continue;
            p.setColor(g, QPalette::PlaceholderText, dim);
            changed = true;
        }
        if (changed) {
            m_busy = true;
            edit->setPalette(p);
            m_busy = false;
        }
    }

    bool m_busy = false;
};

} // namespace

QString values_text(const ResultRows &rows, int column)
{
    QString text;
    for (int r = 0; r < rows.size(); ++r) text += rows.cell(r, column) + QLatin1Char('\n');
    return text;
}

QString rows_text(const ResultRows &rows)
{
    QString text;
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < ResultsModel::kColumns; ++c) {
            QString cell = rows.cell(r, c);
            if (cell.contains(QLatin1Char('\t')) || cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r')) ||
                cell.contains(QLatin1Char('"')))
                cell = QLatin1Char('"') + cell.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
            text += cell + QLatin1Char(c + 1 < ResultsModel::kColumns ? '\t' : '\n');
        }
    }
    return text;
}

ResultsView::ResultsView(QTableView *view, QLineEdit *filter, QLabel *counts, ResultsModel *model, QObject *parent)
    : QObject(parent), m_view(view), m_counts(counts), m_model(model)
{
    model->setHeaderCaptions(result_captions());
    view->setModel(model);
    view->setWordWrap(false);
    // A million rows: every row the same height, none measured.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    QHeaderView *header = view->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setStretchLastSection(true);
    // The columns share the view's width until the user sizes them (the
    // last one stretches: its width is never the user's), the Data column
    // sized to its values as they come (see sizeDataColumn).
    m_userSized = QVector<bool>(ResultsModel::kColumns, false);
    connect(header, &QHeaderView::sectionClicked, this, &ResultsView::headerClicked);
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (!m_sizingColumns && column >= 0 && column < ResultsModel::kColumns - 1) m_userSized[column] = true;
    });

    // The corner above the row numbers heads the row-number column: a click
    // there restores the order found (instead of selecting every row).
    if (auto *corner = view->findChild<QAbstractButton *>()) {
        QObject::disconnect(corner, nullptr, view, nullptr);
        connect(corner, &QAbstractButton::clicked, this, [this] {
            m_model->sort(-1);
            showSort();
        });
        corner->setToolTip(tr_("Show the rows in the order found"));
        new CornerHeading(corner, tr_("#"));
    }

    connect(filter, &QLineEdit::textChanged, model, &ResultsModel::setFilterText);
    new DimPlaceholder(filter);
    connect(model, &ResultsModel::countsChanged, this, &ResultsView::updateCounts);
    // The first rows in, or the last out: the columns fit again.
    connect(model, &ResultsModel::countsChanged, this, [this] {
        if ((m_model->foundCount() > 0) != m_fittedWithRows) fitColumns();
    });

    // The table's menu and keys.
    const auto action = [view](const QString &text, const char *name) {
        auto *a = new QAction(text, view);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcutContext(Qt::WidgetShortcut);
        view->addAction(a);
        return a;
    };
    QAction *copyValue = action(tr_("Copy value"), "actionCopy_value");
    copyValue->setShortcut(QKeySequence::Copy);
    QAction *copyRow = action(tr_("Copy row"), "actionCopy_row");
    copyRow->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    QAction *copyColumn = action(tr_("Copy column"), "actionCopy_column");
    QAction *checkSelected = action(tr_("Check selected"), "actionCheck_selected");
    QAction *uncheckSelected = action(tr_("Uncheck selected"), "actionUncheck_selected");
    QAction *remove = action(tr_("Remove selected rows"), "actionRemove_rows");
    remove->setShortcut(QKeySequence::Delete);
    QAction *undo = action(tr_("Undo removal"), "actionUndo_removal");
    undo->setShortcut(QKeySequence::Undo);
    undo->setEnabled(false);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    new MenuKeepsSelection(view, ResultsModel::Data);
    // After MenuKeepsSelection, so that this one sees a right press first.
    m_viewport = view->viewport();
    m_viewport->installEventFilter(this);
    connect(copyValue, &QAction::triggered, this, [this] { copy(false); });
    connect(copyColumn, &QAction::triggered, this, [this] { this->copyColumn(m_menuColumn); });
    connect(remove, &QAction::triggered, this, &ResultsView::removeSelected);
    connect(undo, &QAction::triggered, this, &ResultsView::undoRemoval);
    connect(model, &ResultsModel::undoChanged, undo, &QAction::setEnabled);
    // A column's own menu, on its header: copy that column.
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this, [this, header, copyColumn](const QPoint &pos) {
        const int column = header->logicalIndexAt(pos);
        if (column < 0) return;
        m_menuColumn = column;
        copyColumn->setText(utils::fill(tr_("Copy column “{}”"), {m_model->headerCaptions().value(column)}));
        QMenu menu;
        menu.addAction(copyColumn);
        menu.exec(header->viewport()->mapToGlobal(pos));
    });
    connect(copyRow, &QAction::triggered, this, [this] { copy(true); });
    connect(checkSelected, &QAction::triggered, this, [this] { m_model->setRowsChecked(selectedRows(), true); });
    connect(uncheckSelected, &QAction::triggered, this, [this] { m_model->setRowsChecked(selectedRows(), false); });
    auto *space = new QShortcut(QKeySequence(Qt::Key_Space), view, nullptr, nullptr, Qt::WidgetShortcut);
    space->setObjectName(QStringLiteral("shortcut_toggleCheck"));
    connect(space, &QShortcut::activated, this, &ResultsView::toggleSelectedChecked);

    updateCounts();
}

void ResultsView::updateCounts()
{
    m_counts->setText(counts_text(m_model->foundCount(), m_model->checkedAllCount(), m_model->shownCount(),
                                  m_model->checkedCount()));
}

void ResultsView::headerClicked(int column)
{
    const Qt::SortOrder order = m_model->sortColumn() == column && m_model->sortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    m_model->sort(column, order);
    showSort();
}

void ResultsView::showSort()
{
    m_view->horizontalHeader()->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
}

void ResultsView::sizeDataColumn()
{
    if (m_userSized[ResultsModel::Data]) return;
    const QFontMetrics fm = m_view->fontMetrics();
    int widest = 0;
    for (int r = 0; r < m_model->shownCount() && r < 200; ++r)
        widest = qMax(widest, fm.horizontalAdvance(m_model->text(r, ResultsModel::Data)));
    // Room for the check box and the cell's margins; within a limit, so that
    // one long value does not push the other columns out of sight.
    const int ch = fm.averageCharWidth();
    const int extra = m_view->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_view) + 4 * ch;
    setWidth(ResultsModel::Data, qBound(16 * ch, widest + extra, 48 * ch));
    m_dataSizedToValues = true;
    fitColumns();  // the others share what is left
}

void ResultsView::setWidth(int column, int width)
{
    const bool was = m_sizingColumns;
    m_sizingColumns = true;
    m_view->horizontalHeader()->resizeSection(column, width);
    m_sizingColumns = was;
}

void ResultsView::fitColumns()
{
    // Shares in characters, as a person would give them.
    static const int kWeights[ResultsModel::kColumns] = {28, 14, 30, 26, 26, 14, 14, 40, 10, 16, 16, 20};
    const QHeaderView *header = m_view->horizontalHeader();
    m_fittedWithRows = m_model->foundCount() > 0;
    const auto fixed = [this](int c) {
        return m_userSized[c] || (c == ResultsModel::Data && m_dataSizedToValues && m_fittedWithRows);
    };
    int room = m_view->viewport()->width();
    int weights = 0;
    int natural = 0;  // the shares in characters
    std::array<int, ResultsModel::kColumns> least{};
    std::array<bool, ResultsModel::kColumns> shared{};
    int leastSum = 0;
    for (int c = 0; c < ResultsModel::kColumns; ++c) {
        least[size_t(c)] = header->sectionSizeHint(c);  // the caption with room for its sort mark
        shared[size_t(c)] = !fixed(c);
        if (shared[size_t(c)]) {
            weights += kWeights[c];
            leastSum += least[size_t(c)];
            natural += kWeights[c] * m_view->fontMetrics().averageCharWidth();
        } else {
            room -= header->sectionSize(c);
        }
    }
    // Empty, the table fits its view; with rows, values need their room:
    // no column narrower than its share in characters (a narrow window
    // then scrolls).
    if (m_fittedWithRows) room = qMax(room, natural);
    // A narrow table: the captions alone, with the header's margins (a sort
    // mark then shortens its caption).
    if (leastSum > room) {
        for (int c = 0; c < ResultsModel::kColumns; ++c) {
            // The section as the style draws it (margins, a style sheet's
            // padding and borders), without room for a sort mark.
            QStyleOptionHeader opt;
            opt.initFrom(header);
            opt.orientation = Qt::Horizontal;
            opt.section = c;
            opt.text = m_model->headerCaptions().value(c);
            opt.fontMetrics = header->fontMetrics();
            const int drawn = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), header).width();
            const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, &opt, header) + 2;
            least[size_t(c)] = std::max({header->minimumSectionSize(), drawn,
                                     header->fontMetrics().horizontalAdvance(opt.text) + margins});
        }
    }
    // A column whose share would not hold its caption gets the caption's
    // width; the others share what is left, until every share holds (with
    // rows, never below their shares in characters).
    for (bool again = true; again && weights > 0;) {
        again = false;
        for (int c = 0; c < ResultsModel::kColumns; ++c) {
            if (!shared[size_t(c)] || qMax(0, room) * kWeights[c] / weights >= least[size_t(c)]) continue;
            shared[size_t(c)] = false;
            weights -= kWeights[c];
            room -= least[size_t(c)];
            natural -= kWeights[c] * m_view->fontMetrics().averageCharWidth();
            if (m_fittedWithRows) room = qMax(room, natural);
            setWidth(c, least[size_t(c)]);
            again = true;
        }
    }
    // The last one also stretches over what rounding leaves: what it is
    // given here is the least the header keeps it at.
    for (int c = 0; c < ResultsModel::kColumns; ++c)
        if (shared[size_t(c)]) setWidth(c, qMax(0, room) * kWeights[c] / qMax(1, weights));
}

void ResultsView::restore(const ordered_json &layout)
{
    const auto widths = layout.find("column_widths");
    // A layout kept before the figures' columns came has fewer widths: they
    // are the first columns'.
    if (widths != layout.end() && widths->is_array() && widths->size() <= size_t(ResultsModel::kColumns)) {
        for (int c = 0; c + 1 < ResultsModel::kColumns && size_t(c) < widths->size(); ++c) {
            const ordered_json &w = (*widths)[size_t(c)];
            // 0: a width the program gives
            if (!w.is_number_integer() || w.get<int>() <= 0 || w.get<int>() > 10000) continue;
            setWidth(c, w.get<int>());
            m_userSized[c] = true;
        }
        fitColumns();
    }
    const auto column = layout.find("sort_column");
    const auto descending = layout.find("sort_descending");
    if (column != layout.end() && column->is_number_integer() && column->get<int>() >= 0 &&
        column->get<int>() < ResultsModel::kColumns) {
        const bool down = descending != layout.end() && descending->is_boolean() && descending->get<bool>();
        m_model->sort(column->get<int>(), down ? Qt::DescendingOrder : Qt::AscendingOrder);
        showSort();
    }
}

void ResultsView::save(ordered_json &layout) const
{
    ordered_json widths = ordered_json::array();
    const QHeaderView *header = m_view->horizontalHeader();
    for (int c = 0; c < ResultsModel::kColumns; ++c) widths.push_back(m_userSized[c] ? header->sectionSize(c) : 0);
    layout["column_widths"] = widths;
    layout["sort_column"] = m_model->sortColumn();
    layout["sort_descending"] = m_model->sortOrder() == Qt::DescendingOrder;
}

QVector<int> ResultsView::selectedRows() const
{
    QVector<int> rows;
    // By ranges: a selection of every row is one range, not millions of cells.
    for (const QItemSelectionRange &range : m_view->selectionModel()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r) rows << r;
    if (rows.isEmpty() && m_view->currentIndex().isValid()) rows << m_view->currentIndex().row();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void ResultsView::copy(bool wholeRows)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    const ResultRows rows = m_model->rowsAt(selectedRows());
    clipboard->setText(wholeRows ? rows_text(rows) : values_text(rows));
    const QString n = QLocale().toString(rows.size());
    Q_EMIT note(utils::fill(wholeRows ? tr_("{} rows copied to the clipboard.") : tr_("{} values copied to the clipboard."), {n}));
}

bool ResultsView::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: while the table is taken down, its viewport still
    // sends events, and the view is no longer one to ask.
    const QEvent::Type type = event->type();
    if ((type != QEvent::Resize && type != QEvent::MouseButtonPress) || watched != m_viewport) return false;
    if (type == QEvent::Resize) {
        fitColumns();
    } else if (event->type() == QEvent::MouseButtonPress) {
        const auto *me = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_view->indexAt(me->pos());
        if (me->button() == Qt::RightButton && index.isValid()) {
            m_menuColumn = index.column();
            if (auto *a = m_view->findChild<QAction *>(QStringLiteral("actionCopy_column")))
                a->setText(utils::fill(tr_("Copy column “{}”"), {m_model->headerCaptions().value(m_menuColumn)}));
        }
    }
    return false;
}

// The column for the rows Copy and Export take.
void ResultsView::copyColumn(int column)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    const ResultRows rows = m_model->checkedShownRows();
    clipboard->setText(values_text(rows, column));
    Q_EMIT note(utils::fill(tr_("{} values copied to the clipboard."), {QLocale().toString(rows.size())}));
}

void ResultsView::removeSelected()
{
    const int n = m_model->removeShownRows(selectedRows());
    if (n == 0) return;
    Q_EMIT note(utils::fill(tr_("{} rows removed ({} brings them back)."),
                            {QLocale().toString(n), QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText)}));
}

void ResultsView::undoRemoval()
{
    const int n = m_model->undoRemoval();
    if (n > 0) Q_EMIT note(utils::fill(tr_("{} rows brought back."), {QLocale().toString(n)}));
}

// Space: the selected rows all become checked, or, when they all are
// already, unchecked.
void ResultsView::toggleSelectedChecked()
{
    const QVector<int> rows = selectedRows();
    bool all = true;
    for (const int r : rows) all = all && m_model->isChecked(r);
    m_model->setRowsChecked(rows, !all);
}
