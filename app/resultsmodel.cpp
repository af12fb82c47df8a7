#include "app/resultsmodel.h"

#include <QHash>

#include <algorithm>
#include <numeric>

QStringList ResultRows::row(int r) const
{
    QStringList cells;
    cells.reserve(ResultsModel::kColumns);
    for (const quint32 id : m_rows[size_t(r)]) cells << (*m_pool)[id];
    return cells;
}

qint64 ResultRows::textUnits() const
{
    qint64 units = 0;
    for (const auto &r : m_rows)
        for (const quint32 id : r) units += (*m_pool)[id].size();
    return units;
}

namespace {

// Texts compare as their case-folded forms (UTF-16 order), then, between
// texts that differ only in case, as written, so "Ann" and "ann" keep a
// fixed order. Folding keeps every character in its plane, so the folded
// forms are compared character by character without making them.
int compareFolded(QStringView a, QStringView b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto next = [](QStringView s, qsizetype &k) {
            const QChar c = s.at(k++);
            if (c.isHighSurrogate() && k < s.size() && s.at(k).isLowSurrogate())
                return QChar::surrogateToUcs4(c, s.at(k++));
            return uint(c.unicode());
        };
        const uint x = QChar::toCaseFolded(next(a, i));
        const uint y = QChar::toCaseFolded(next(b, j));
        if (x == y) continue;
        // In UTF-16 order: a character above U+FFFF starts with a surrogate.
        const uint ux = QChar::requiresSurrogates(x) ? QChar::highSurrogate(x) : x;
        const uint uy = QChar::requiresSurrogates(y) ? QChar::highSurrogate(y) : y;
        if (ux != uy) return ux < uy ? -1 : 1;
        return QChar::lowSurrogate(x) < QChar::lowSurrogate(y) ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

int compareTexts(const QString &a, const QString &b)
{
    if (const int c = compareFolded(a, b)) return c;
    return QString::compare(a, b, Qt::CaseSensitive);
}

// The first four UTF-16 units of a folded text, for sorting by numbers
// before comparing texts; a shorter text is padded with zeros.
quint64 prefixKey(const QString &folded)
{
    quint64 key = 0;
    for (int i = 0; i < 4; ++i) key = (key << 16) | (i < folded.size() ? folded.at(i).unicode() : 0u);
    return key;
}

} // namespace

ResultsModel::ResultsModel(QObject *parent) : QAbstractTableModel(parent)
{
    m_captions = QStringList{QStringLiteral("Data"), QStringLiteral("Label"), QStringLiteral("Subject"), QStringLiteral("From"),
                  QStringLiteral("To"),   QStringLiteral("Cc"),    QStringLiteral("Bcc"),     QStringLiteral("Body")};
}

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : shownCount();
}

int ResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant ResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= shownCount()) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return text(index.row(), index.column());
    case Qt::ToolTipRole:
        // Long headers and bodies are cut off in their cells.
        return index.column() == Data ? QVariant() : QVariant(text(index.row(), index.column()));
    case Qt::CheckStateRole:
        return index.column() == Data ? QVariant(isChecked(index.row()) ? Qt::Checked : Qt::Unchecked) : QVariant();
    default:
        return QVariant();
    }
}

bool ResultsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= shownCount()) return false;
    const quint32 found = m_shown[size_t(index.row())];
    if (index.column() == Data) {
        if (role != Qt::CheckStateRole) return false;
        const bool checked = value.toInt() == Qt::Checked;
        if ((m_checked[found] != 0) == checked) return true;
        m_checked[found] = checked;
        m_checkedShown += checked ? 1 : -1;
        Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
        Q_EMIT countsChanged();
        return true;
    }
    if (role != Qt::EditRole) return false;
    const QString edited = value.toString();
    quint32 &cell = m_rows[found][size_t(index.column())];
    if (m_pool[cell] == edited) return true;
    cell = addText(edited);
    Q_EMIT dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole});
    return true;
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // The value cannot be selected or edited, only checked.
    if (index.column() == Data) return Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return QVariant();
    if (orientation == Qt::Horizontal) return section >= 0 && section < m_captions.size() ? m_captions.at(section) : QVariant();
    return section >= 0 && section < shownCount() ? QVariant(foundIndex(section) + 1) : QVariant();
}

void ResultsModel::setHeaderCaptions(const QStringList &captions)
{
    m_captions = captions;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

// ---- texts --------------------------------------------------------------------

quint32 ResultsModel::addText(const QString &text)
{
    m_pool.push_back(text);
    m_match.push_back(Unknown);
    return quint32(m_pool.size() - 1);
}

quint32 ResultsModel::internText(int column, const QString &text)
{
    // The values of one message arrive together and share its headers and
    // body: the row before is the likely holder; a few texts per column
    // ("None", the label) come back now and then.
    if (!m_rows.empty()) {
        const quint32 previous = m_rows.back()[size_t(column)];
        if (m_pool[previous] == text) return previous;
    }
    quint32 &slot = m_recent[size_t(column)][qHash(text) & 63];
    if (slot < m_pool.size() && m_pool[slot] == text) return slot;
    slot = addText(text);
    return slot;
}

// ---- rows ---------------------------------------------------------------------

void ResultsModel::append(const FoundItem *items, int count)
{
    if (count <= 0) return;
    const quint32 first = quint32(m_rows.size());
    m_rows.reserve(m_rows.size() + size_t(count));
    for (int i = 0; i < count; ++i) {
        const FoundItem &f = items[i];
        Row row;
        row[Data] = addText(f.data); // values do not repeat within a run
        const QString *rest[] = {&f.label, &f.subject, &f.from, &f.to, &f.cc, &f.bcc, &f.body};
        for (int c = Label; c < kColumns; ++c) row[size_t(c)] = internText(c, *rest[c - 1]);
        m_rows.push_back(row);
        m_checked.push_back(1);
    }
    std::vector<quint32> added(static_cast<size_t>(count));
    std::iota(added.begin(), added.end(), first);
    std::vector<quint32> shownAdded;
    for (const quint32 f : added)
        if (passes(f)) shownAdded.push_back(f);

    if (m_sortColumn < 0)
        m_order.insert(m_order.end(), added.begin(), added.end());
    else
        placeSorted(m_order, added, nullptr);

    if (!shownAdded.empty()) {
        // Inserted at the end, then moved to their places in the sort order.
        const int oldShown = shownCount();
        beginInsertRows(QModelIndex(), oldShown, oldShown + int(shownAdded.size()) - 1);
        m_shown.insert(m_shown.end(), shownAdded.begin(), shownAdded.end());
        m_checkedShown += int(shownAdded.size());
        endInsertRows();
        if (m_sortColumn >= 0) {
            Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            m_shown.resize(size_t(oldShown));
            std::vector<size_t> positions;
            placeSorted(m_shown, shownAdded, &positions);
            // An old row moves down by the new rows placed before it; the
            // k-th new row (in sort order) lands at its place plus k.
            std::vector<std::pair<size_t, quint32>> newRows; // place, found
            const QModelIndexList from = persistentIndexList();
            QModelIndexList to;
            to.reserve(from.size());
            for (const QModelIndex &ix : from) {
                const size_t row = size_t(ix.row());
                size_t moved;
                if (row < size_t(oldShown)) {
                    moved = row + size_t(std::upper_bound(positions.begin(), positions.end(), row) - positions.begin());
                } else {
                    const quint32 found = shownAdded[row - size_t(oldShown)];
                    moved = size_t(std::find(m_shown.begin(), m_shown.end(), found) - m_shown.begin());
                }
                to << index(int(moved), ix.column());
            }
            changePersistentIndexList(from, to);
            Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }
    }
    Q_EMIT countsChanged();
}

void ResultsModel::clear()
{
    beginResetModel();
    std::vector<QString>().swap(m_pool);
    std::vector<quint8>().swap(m_match);
    std::vector<Row>().swap(m_rows);
    std::vector<quint8>().swap(m_checked);
    std::vector<quint32>().swap(m_order);
    std::vector<quint32>().swap(m_shown);
    m_recent = {};
    m_checkedShown = 0;
    endResetModel();
    Q_EMIT countsChanged();
}

// ---- filter -------------------------------------------------------------------

bool ResultsModel::passes(quint32 found)
{
    if (m_needle.isEmpty()) return true;
    for (const quint32 id : m_rows[found]) {
        quint8 &m = m_match[id];
        if (m == Unknown) m = m_needle.foundIn(m_pool[id]) ? Yes : No;
        if (m == Yes) return true;
    }
    return false;
}

void ResultsModel::setFilterText(const QString &text)
{
    m_filterText = text;
    textsearch::Needle needle(text);
    if (needle.folded() == m_needle.folded()) return;

    // A longer text shows a part of what is shown now, a shorter one more:
    // what is known about each text carries over.
    const bool narrower = needle.implies(m_needle);
    const bool wider = m_needle.implies(needle);
    for (quint8 &m : m_match) {
        if (narrower ? m == Yes : wider ? m == No : true) m = Unknown;
    }
    m_needle = needle;

    beginResetModel();
    rebuildShown(narrower ? std::vector<quint32>(m_shown) : m_order);
    endResetModel();
    Q_EMIT countsChanged();
}

void ResultsModel::rebuildShown(const std::vector<quint32> &from)
{
    if (m_needle.isEmpty()) {
        m_shown = m_order;
    } else {
        std::vector<quint32> shown;
        for (const quint32 f : from)
            if (passes(f)) shown.push_back(f);
        m_shown.swap(shown);
    }
    recountChecked();
}

void ResultsModel::recountChecked()
{
    int n = 0;
    for (const quint32 f : m_shown) n += m_checked[f];
    m_checkedShown = n;
}

// ---- sort ---------------------------------------------------------------------

int ResultsModel::compareRows(quint32 a, quint32 b) const
{
    const int c = compareTexts(m_pool[m_rows[a][size_t(m_sortColumn)]], m_pool[m_rows[b][size_t(m_sortColumn)]]);
    return m_sortOrder == Qt::AscendingOrder ? c : -c;
}

void ResultsModel::placeSorted(std::vector<quint32> &sequence, std::vector<quint32> added,
                               std::vector<size_t> *positions) const
{
    // Equal texts keep the order found, and every added row was found after
    // those in the sequence: each goes after its equals.
    const auto less = [this](quint32 a, quint32 b) { return compareRows(a, b) < 0; };
    std::stable_sort(added.begin(), added.end(), less);
    std::vector<size_t> at(added.size());
    for (size_t i = 0; i < added.size(); ++i)
        at[i] = size_t(std::upper_bound(sequence.begin(), sequence.end(), added[i], less) - sequence.begin());
    std::vector<quint32> merged;
    merged.reserve(sequence.size() + added.size());
    size_t from = 0;
    for (size_t i = 0; i < added.size(); ++i) {
        merged.insert(merged.end(), sequence.begin() + qint64(from), sequence.begin() + qint64(at[i]));
        merged.push_back(added[i]);
        from = at[i];
    }
    merged.insert(merged.end(), sequence.begin() + qint64(from), sequence.end());
    sequence.swap(merged);
    if (positions) positions->swap(at);
}

void ResultsModel::sort(int column, Qt::SortOrder order)
{
    if (column >= kColumns) return;
    if (column < 0) order = Qt::AscendingOrder;
    if (column == m_sortColumn && order == m_sortOrder) return;
    m_sortColumn = column;
    m_sortOrder = order;

    const size_t n = m_rows.size();
    if (column < 0) {
        m_order.resize(n);
        std::iota(m_order.begin(), m_order.end(), 0u);
    } else {
        // Every distinct text of the column gets a rank; rows are then put
        // in rank order by counting, which keeps equal ranks in the order
        // found.
        constexpr quint32 kNone = 0xFFFFFFFFu;
        std::vector<quint32> rankOf(m_pool.size(), kNone);
        struct Entry {
            quint64 key;
            quint32 id;
            QString folded;
        };
        std::vector<Entry> texts;
        for (const Row &r : m_rows) {
            const quint32 id = r[size_t(column)];
            if (rankOf[id] != kNone) continue;
            rankOf[id] = 0;
            QString folded = m_pool[id].toCaseFolded();
            const quint64 key = prefixKey(folded);
            texts.push_back({key, id, std::move(folded)});
        }
        std::sort(texts.begin(), texts.end(), [this](const Entry &a, const Entry &b) {
            if (a.key != b.key) return a.key < b.key;
            if (const int c = QString::compare(a.folded, b.folded, Qt::CaseSensitive)) return c < 0;
            return QString::compare(m_pool[a.id], m_pool[b.id], Qt::CaseSensitive) < 0;
        });
        quint32 rank = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            if (i > 0 && (texts[i].folded != texts[i - 1].folded || m_pool[texts[i].id] != m_pool[texts[i - 1].id]))
                ++rank;
            rankOf[texts[i].id] = rank;
        }
        if (order == Qt::DescendingOrder)
            for (const Entry &e : texts) rankOf[e.id] = rank - rankOf[e.id];
        std::vector<quint32> start(size_t(rank) + 2, 0);
        for (const Row &r : m_rows) ++start[rankOf[r[size_t(column)]] + 1];
        std::partial_sum(start.begin(), start.end(), start.begin());
        m_order.assign(n, 0);
        for (quint32 f = 0; f < n; ++f) m_order[start[rankOf[m_rows[f][size_t(column)]]]++] = f;
    }

    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const std::vector<quint32> oldShown = m_shown;
    rebuildShown(m_order);
    const QModelIndexList from = persistentIndexList();
    if (!from.isEmpty()) {
        std::vector<int> placeOf(n, -1);
        for (size_t i = 0; i < m_shown.size(); ++i) placeOf[m_shown[i]] = int(i);
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex &ix : from) {
            const int place = ix.row() < int(oldShown.size()) ? placeOf[oldShown[size_t(ix.row())]] : -1;
            to << (place < 0 ? QModelIndex() : index(place, ix.column()));
        }
        changePersistentIndexList(from, to);
    }
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- checks -------------------------------------------------------------------

void ResultsModel::setAllShownChecked(bool checked)
{
    for (const quint32 f : m_shown) m_checked[f] = checked;
    m_checkedShown = checked ? shownCount() : 0;
    if (!m_shown.empty()) Q_EMIT dataChanged(index(0, Data), index(shownCount() - 1, Data), {Qt::CheckStateRole});
    Q_EMIT countsChanged();
}

void ResultsModel::setRowsChecked(const QVector<int> &rows, bool checked)
{
    int lowest = shownCount(), highest = -1;
    for (const int r : rows) {
        if (r < 0 || r >= shownCount()) continue;
        quint8 &c = m_checked[m_shown[size_t(r)]];
        if ((c != 0) != checked) m_checkedShown += checked ? 1 : -1;
        c = checked;
        lowest = std::min(lowest, r);
        highest = std::max(highest, r);
    }
    if (highest >= 0) Q_EMIT dataChanged(index(lowest, Data), index(highest, Data), {Qt::CheckStateRole});
    Q_EMIT countsChanged();
}

// ---- what copy and export take --------------------------------------------------

ResultRows ResultsModel::snapshot(std::vector<quint32> foundRows) const
{
    ResultRows rows;
    rows.m_pool = std::make_shared<const std::vector<QString>>(m_pool);
    rows.m_rows.reserve(foundRows.size());
    for (const quint32 f : foundRows) rows.m_rows.push_back(m_rows[f]);
    return rows;
}

ResultRows ResultsModel::checkedShownRows() const
{
    std::vector<quint32> found;
    found.reserve(size_t(m_checkedShown));
    for (const quint32 f : m_shown)
        if (m_checked[f]) found.push_back(f);
    return snapshot(std::move(found));
}

ResultRows ResultsModel::rowsAt(QVector<int> rows) const
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<quint32> found;
    for (const int r : rows)
        if (r >= 0 && r < shownCount()) found.push_back(m_shown[size_t(r)]);
    return snapshot(std::move(found));
}
