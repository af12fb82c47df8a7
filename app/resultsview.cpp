#include "app/resultsview.h"

#include "app/session/resultsmodel.h"
#include "app/text/progresstext.h"
#include "utils/translating.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStyleOptionHeader>
#include <QTableView>

#include <algorithm>

namespace {

QString tr_(const char *english)
{
    return translating.convert(QString::fromUtf8(english));
}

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

QString values_text(const ResultRows &rows)
{
    QString text;
    for (int r = 0; r < rows.size(); ++r) text += rows.cell(r, 0) + QLatin1Char('\n');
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
    model->setHeaderCaptions({tr_("Data"), tr_("Label"), tr_("Subject"), tr_("From"), tr_("To"), tr_("Cc"), tr_("Bcc"),
                              tr_("Body")});
    view->setModel(model);
    view->setWordWrap(false);
    // A million rows: every row the same height, none measured.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    QHeaderView *header = view->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setStretchLastSection(true);
    // Widths in characters of the window's font, the Data column sized to
    // its values as they come (see sizeDataColumn).
    const int ch = view->fontMetrics().averageCharWidth();
    const int widths[ResultsModel::kColumns] = {28, 14, 30, 26, 26, 14, 14, 40};
    m_sizingColumns = true;
    for (int c = 0; c < ResultsModel::kColumns; ++c) header->resizeSection(c, widths[c] * ch);
    m_sizingColumns = false;
    connect(header, &QHeaderView::sectionClicked, this, &ResultsView::headerClicked);
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (column == ResultsModel::Data && !m_sizingColumns) m_dataWidthAuto = false;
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
    QAction *checkSelected = action(tr_("Check selected"), "actionCheck_selected");
    QAction *uncheckSelected = action(tr_("Uncheck selected"), "actionUncheck_selected");
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    new MenuKeepsSelection(view, ResultsModel::Data);
    connect(copyValue, &QAction::triggered, this, [this] { copy(false); });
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
    if (!m_dataWidthAuto) return;
    const QFontMetrics fm = m_view->fontMetrics();
    int widest = 0;
    for (int r = 0; r < m_model->shownCount() && r < 200; ++r)
        widest = qMax(widest, fm.horizontalAdvance(m_model->text(r, ResultsModel::Data)));
    // Room for the check box and the cell's margins; within a limit, so that
    // one long value does not push the other columns out of sight.
    const int ch = fm.averageCharWidth();
    const int extra = m_view->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_view) + 4 * ch;
    const int width = qBound(16 * ch, widest + extra, 48 * ch);
    m_sizingColumns = true;
    m_view->horizontalHeader()->resizeSection(ResultsModel::Data, width);
    m_sizingColumns = false;
}

void ResultsView::restore(const ordered_json &layout)
{
    const auto widths = layout.find("column_widths");
    if (widths != layout.end() && widths->is_array() && widths->size() == size_t(ResultsModel::kColumns)) {
        QHeaderView *header = m_view->horizontalHeader();
        m_sizingColumns = true;
        for (int c = 0; c < ResultsModel::kColumns; ++c) {
            const ordered_json &w = (*widths)[size_t(c)];
            if (!w.is_number_integer() || w.get<int>() < 0 || w.get<int>() > 10000) continue;
            if (c == ResultsModel::Data && w.get<int>() == 0) continue; // sized to its values
            header->resizeSection(c, w.get<int>());
            if (c == ResultsModel::Data) m_dataWidthAuto = false;
        }
        m_sizingColumns = false;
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
    for (int c = 0; c < ResultsModel::kColumns; ++c)
        widths.push_back(c == ResultsModel::Data && m_dataWidthAuto ? 0 : header->sectionSize(c));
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

// Space: the selected rows all become checked, or, when they all are
// already, unchecked.
void ResultsView::toggleSelectedChecked()
{
    const QVector<int> rows = selectedRows();
    bool all = true;
    for (const int r : rows) all = all && m_model->isChecked(r);
    m_model->setRowsChecked(rows, !all);
}
