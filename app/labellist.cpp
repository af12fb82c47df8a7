#include "app/labellist.h"

#include "text/progresstext.h"
#include "utils/translating.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

// Draws a label's message count at the right end of its row, dimmed, and
// elides the name before it rather than under it.
class CountDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString count = countText(index);
        if (count.isEmpty()) return QStyledItemDelegate::paint(painter, option, index);
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        const int gap = opt.fontMetrics.averageCharWidth() * 2;
        const int countWidth = opt.fontMetrics.horizontalAdvance(count);
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        opt.text = opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, qMax(0, text.width() - countWidth - gap));
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        painter->save();
        const bool selected = opt.state & QStyle::State_Selected;
        QColor colour = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        if (!selected) colour.setAlphaF(0.6);
        painter->setPen(colour);
        painter->setFont(opt.font);
        painter->drawText(text.adjusted(0, 0, -gap / 4, 0), Qt::AlignRight | Qt::AlignVCenter, count);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString count = countText(index);
        if (!count.isEmpty())
            size.rwidth() += option.fontMetrics.horizontalAdvance(count) + option.fontMetrics.averageCharWidth() * 2;
        return size;
    }

private:
    static QString countText(const QModelIndex &index)
    {
        const QVariant n = index.data(LabelList::kCountRole);
        return n.isValid() ? QLocale().toString(n.toLongLong()) : QString();
    }
};

} // namespace

QVector<int> inbox_first(const QStringList &labels)
{
    QVector<int> order;
    order.reserve(labels.size());
    for (int i = 0; i < labels.size(); ++i)
        if (labels.at(i).compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0) order << i;
    for (int i = 0; i < labels.size(); ++i)
        if (labels.at(i).compare(QLatin1String("INBOX"), Qt::CaseInsensitive) != 0) order << i;
    return order;
}

LabelList::LabelList(QListWidget *list, QLabel *total, QObject *parent) : QObject(parent), m_list(list), m_total(total)
{
    list->setItemDelegate(new CountDelegate(list));
    connect(list, &QListWidget::itemChanged, this, &LabelList::updateTotal);
    updateTotal();
}

void LabelList::show(const LoginResult &result)
{
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    const QString cannotOpen =
        translating.convert(QStringLiteral("This folder only holds other folders: it has no messages of its own to read."));
    for (const int i : inbox_first(result.labels)) {
        const QString shown = i < result.display.size() ? result.display.at(i) : result.labels.at(i);
        auto *item = new QListWidgetItem(shown, m_list);
        item->setData(kNameRole, result.labels.at(i));
        const size_t at = size_t(i);
        if (at < result.messages.size() && result.messages[at]) item->setData(kCountRole, qint64(*result.messages[at]));
        const bool selectable = at >= result.selectable.size() || result.selectable[at];
        // Greyed, its box never ticked: the server would refuse to open it.
        item->setFlags(selectable ? item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled
                                  : item->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        item->setCheckState(Qt::Unchecked);
        if (!selectable) item->setToolTip(cannotOpen);
    }
    updateTotal();
}

void LabelList::clear()
{
    m_list->clear();
    updateTotal();
}

QStringList LabelList::checkedNames() const
{
    QStringList names;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked) names << m_list->item(i)->data(kNameRole).toString();
    return names;
}

QStringList LabelList::checkedShown() const
{
    QStringList names;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked) names << m_list->item(i)->text();
    return names;
}

void LabelList::check(const QStringList &names)
{
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        if ((item->flags() & Qt::ItemIsUserCheckable) && names.contains(item->data(kNameRole).toString()))
            item->setCheckState(Qt::Checked);
    }
}

LabelList::Total LabelList::checkedTotal() const
{
    Total t;
    for (int i = 0; i < m_list->count(); ++i) {
        const QListWidgetItem *item = m_list->item(i);
        if (item->checkState() != Qt::Checked) continue;
        ++t.labels;
        const QVariant n = item->data(kCountRole);
        if (n.isValid())
            t.messages += n.toLongLong();
        else
            t.allCounted = false;
    }
    return t;
}

void LabelList::removed(const QString &name, qint64 messages)
{
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        const QVariant n = item->data(kCountRole);
        if (item->data(kNameRole).toString() == name && n.isValid())
            item->setData(kCountRole, qMax<qint64>(0, n.toLongLong() - messages));
    }
    updateTotal();
}

void LabelList::updateTotal()
{
    // Nothing to say before a login has listed the labels.
    const Total t = checkedTotal();
    m_total->setText(m_list->count() == 0 ? QString() : labels_checked_text(t.labels, t.messages, t.allCounted));
}
