#include "session/resultsmodel.h"

#include "mail/extract/contacts.h"
#include "utils/bigarray.h"

#include <QHash>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>
#include <thread>

namespace {

QString momentText(qint64 msecs)
{
    return msecs == RowFigures::kNoMoment ? QString() : contacts::iso_utc(msecs);
}

QStringView nameAt(const NameBlock &names, quint32 place)
{
    return place == 0 ? QStringView() : QStringView(names.data() + place + 1, names[place].unicode());
}

} // namespace

QString ResultRows::cell(int row, int column) const
{
    if (column < ResultsModel::kMessageColumns) return m_texts.at(m_rows[size_t(row)][size_t(column)]).toString();
    const RowFigures &f = m_figures[size_t(row)];
    switch (column) {
    case ResultsModel::Messages: return QString::number(f.messages);
    case ResultsModel::FirstSeen: return momentText(f.firstSeen);
    case ResultsModel::LastSeen: return momentText(f.lastSeen);
    case ResultsModel::Name: return nameAt(*m_names, f.name).toString();
    default: return QString();
    }
}

QString ResultRows::name(int row) const
{
    return nameAt(*m_names, m_figures[size_t(row)].name).toString();
}

QStringList ResultRows::row(int r) const
{
    QStringList cells;
    cells.reserve(ResultsModel::kColumns);
    for (int c = 0; c < ResultsModel::kColumns; ++c) cells << cell(r, c);
    return cells;
}

qint64 ResultRows::textUnits() const
{
    qint64 units = 0;
    for (const auto &r : m_rows)
        for (const quint32 place : r) units += m_texts.at(place).size();
    for (const RowFigures &f : m_figures) {
        units += QString::number(f.messages).size() + nameAt(*m_names, f.name).size();
        units += (f.firstSeen == RowFigures::kNoMoment ? 0 : 20) + (f.lastSeen == RowFigures::kNoMoment ? 0 : 20);
    }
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

int compareTexts(QStringView a, QStringView b)
{
    if (const int c = compareFolded(a, b)) return c;
    return a.compare(b, Qt::CaseSensitive);
}

// A text to sort: its folded form (kept alive elsewhere), its number, and
// a copy of eight of its units from `from` on, so that sorting reads the
// scattered texts once for every eight units, not for every unit.
struct SortText {
    const QChar *folded;
    int size;
    quint32 id;
    int from = -1;
    ushort units[8];
};

inline int unitAt(SortText &t, int depth)
{
    if (depth >= t.size) return -1;
    if (t.from < 0 || depth < t.from || depth >= t.from + 8) {
        t.from = depth;
        const int n = std::min(8, t.size - depth);
        std::memcpy(t.units, t.folded + depth, sizeof(ushort) * size_t(n));
    }
    return t.units[depth - t.from];
}

inline bool foldedLess(const SortText &a, const SortText &b, int depth)
{
    return QStringView(a.folded + depth, a.size - depth).compare(QStringView(b.folded + depth, b.size - depth)) < 0;
}

// Multikey quicksort (Bentley and Sedgewick) of texts that share their
// first `depth` units: partitions by one unit at a time, so that long
// common beginnings ("anna.meyer1...", "info@...") are looked at once, not
// at every comparison. Past a recursion budget (a pathological input), the
// rest is left to std::sort.
void multikeySort(SortText *a, ptrdiff_t n, int depth, int budget)
{
    while (n > 1) {
        if (n < 12 || budget-- <= 0) {
            std::sort(a, a + n, [depth](const SortText &x, const SortText &y) { return foldedLess(x, y, depth); });
            return;
        }
        const int x = unitAt(a[0], depth), y = unitAt(a[n / 2], depth), z = unitAt(a[n - 1], depth);
        const int pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
        ptrdiff_t lt = 0, i = 0, gt = n;
        while (i < gt) {
            const int c = unitAt(a[i], depth);
            if (c < pivot) std::swap(a[lt++], a[i++]);
            else if (c > pivot) std::swap(a[i], a[--gt]);
            else ++i;
        }
        multikeySort(a, lt, depth, budget);
        multikeySort(a + gt, n - gt, depth, budget);
        if (pivot < 0) return; // these texts all end here: equal
        a += lt;
        n = gt - lt;
        ++depth;
    }
}

// The first 18 units of a text's folded form as a key that orders as the
// folded texts do wherever two keys differ, seven bits a unit: the end is 0
// (so a text comes before its continuations), a unit that folds into ASCII
// is its place among the 102 units folding leaves there plus one, and any
// other unit is 127, which ends the key (the texts themselves decide from
// there). Made once per distinct text, in the order the texts lie in
// memory, the keys sort without reading the texts again; only texts whose
// keys are equal are looked at further.
constexpr int kKeyUnits = 18;

struct PrefixKey {
    quint64 hi = 0, lo = 0; // units 0-8 and 9-17, the first in the high bits
    quint32 id = 0;
    quint8 depth = 0;    // units the key stands for: from here on the texts decide
    bool whole = false;  // the key holds the whole text
};

inline bool operator<(const PrefixKey &a, const PrefixKey &b)
{
    return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
}

inline bool sameKey(const PrefixKey &a, const PrefixKey &b)
{
    return a.hi == b.hi && a.lo == b.lo;
}

// The seven-bit code of each ASCII unit, its capital letters as the small.
struct AsciiCodes {
    quint8 code[128];
    constexpr AsciiCodes() : code()
    {
        quint8 next = 1;
        for (int u = 0; u < 128; ++u)
            if (u < 'A' || u > 'Z') code[u] = next++;
        for (int u = 'A'; u <= 'Z'; ++u) code[u] = code[u + 32];
    }
};
constexpr AsciiCodes kAscii;
static_assert(kAscii.code[127] == 102, "102 units after folding, codes 1 to 102");
constexpr quint64 kOther = 127;

PrefixKey prefixKey(QStringView s, quint32 id)
{
    PrefixKey k;
    k.id = id;
    quint64 codes[kKeyUnits] = {};
    const int n = int(std::min<qsizetype>(s.size(), kKeyUnits));
    const char16_t *u = s.utf16();
    int i = 0;
    for (; i < n; ++i) {
        uint c = u[i];
        if (c >= 0x80 && !QChar::isSurrogate(c)) c = QChar::toCaseFolded(c);  // the Kelvin sign is "k"
        if (c >= 0x80) {
            codes[i] = kOther;
            break;
        }
        codes[i] = kAscii.code[c];
    }
    k.depth = quint8(i);
    k.whole = i == s.size();
    for (int j = 0; j < kKeyUnits / 2; ++j) {
        k.hi = k.hi << 7 | codes[j];
        k.lo = k.lo << 7 | codes[kKeyUnits / 2 + j];
    }
    return k;
}

// Sorts the first n keys by their bits, equal keys in the order given: for
// many, a radix sort, sixteen bits a pass from the lowest, leaving out the
// passes of a digit that every key has alike (the common beginnings of
// addresses).
void sortKeys(BigArray<PrefixKey> &keys, size_t n)
{
    if (n < 4096) {
        std::stable_sort(keys.begin(), keys.begin() + n);
        return;
    }
    BigArray<PrefixKey> other(n);
    std::vector<quint32> count(65536);
    for (int pass = 0; pass < 8; ++pass) {
        const bool high = pass >= 4;
        const int shift = 16 * (pass % 4);
        const auto digit = [high, shift](const PrefixKey &k) { return size_t(((high ? k.hi : k.lo) >> shift) & 0xFFFF); };
        std::fill(count.begin(), count.end(), 0);
        for (size_t i = 0; i < n; ++i) ++count[digit(keys[i])];
        if (count[digit(keys[0])] == n) continue;
        quint32 sum = 0;
        for (quint32 &c : count) {
            const quint32 here = c;
            c = sum;
            sum += here;
        }
        for (size_t i = 0; i < n; ++i) other[count[digit(keys[i])]++] = keys[i];
        std::swap(keys, other);
    }
}

// Puts texts whose keys from unit `from` on are equal (and sorted) in the
// order of their folded forms: equal keys holding whole texts are equal
// texts; those holding 18 units are told apart by the next 18; a key that
// stopped at a unit outside ASCII leaves the rest to the folded texts.
template <typename TextOf>
void orderByKeys(PrefixKey *keys, size_t n, int from, const TextOf &textOf, quint32 *sorted, char *same)
{
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        bool whole = keys[i].whole;
        for (; j < n && sameKey(keys[j], keys[i]); ++j) whole = whole && keys[j].whole;
        if (j - i == 1 || whole) {
            for (size_t k = i; k < j; ++k) {
                sorted[k] = keys[k].id;
                same[k] = k > i;
            }
        } else if (keys[i].depth == kKeyUnits) {
            for (size_t k = i; k < j; ++k) keys[k] = prefixKey(textOf(keys[k].id).mid(from + kKeyUnits), keys[k].id);
            std::sort(keys + i, keys + j);
            orderByKeys(keys + i, j - i, from + kKeyUnits, textOf, sorted + i, same + i);
        } else {
            std::vector<QString> folded;  // shares the text where folding changes nothing
            std::vector<SortText> texts;
            folded.reserve(j - i);
            texts.reserve(j - i);
            for (size_t k = i; k < j; ++k) {
                folded.push_back(textOf(keys[k].id).toString().toCaseFolded());
                texts.push_back({folded.back().constData(), int(folded.back().size()), keys[k].id, -1, {}});
            }
            multikeySort(texts.data(), ptrdiff_t(texts.size()), from + keys[i].depth, 4 * 64);
            for (size_t k = 0; k < texts.size(); ++k) {
                sorted[i + k] = texts[k].id;
                same[i + k] = k > 0 && QStringView(texts[k].folded, texts[k].size)
                                           == QStringView(texts[k - 1].folded, texts[k - 1].size);
            }
        }
        same[i] = 0;
        i = j;
    }
}

} // namespace

ResultsModel::ResultsModel(QObject *parent) : QAbstractTableModel(parent)
{
    m_captions = QStringList{QStringLiteral("Data"),     QStringLiteral("Label"),      QStringLiteral("Subject"),
                             QStringLiteral("From"),     QStringLiteral("To"),         QStringLiteral("Cc"),
                             QStringLiteral("Bcc"),      QStringLiteral("Body"),       QStringLiteral("Messages"),
                             QStringLiteral("First seen"), QStringLiteral("Last seen"), QStringLiteral("Name")};
}

QString ResultsModel::cellText(quint32 found, int column) const
{
    if (column < kMessageColumns) return m_texts.at(m_rows[found][size_t(column)]).toString();
    if (column == Name) return nameOf(found).toString();
    const RowFigures &f = m_figures[found];
    if (column == Messages) return QString::number(f.messages);
    const qint64 moment = column == FirstSeen ? f.firstSeen : f.lastSeen;
    return moment == RowFigures::kNoMoment ? QString() : m_dates.text(moment);
}

QString ResultsModel::text(int row, int column) const
{
    return cellText(m_shown[size_t(row)], column);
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
        // Long headers, bodies and names are cut off in their cells.
        return isTextColumn(index.column()) && index.column() != Data ? QVariant(text(index.row(), index.column()))
                                                                      : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == Messages ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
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
        m_checkedAll += checked ? 1 : -1;
        Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
        Q_EMIT countsChanged();
        return true;
    }
    if (role != Qt::EditRole || !isTextColumn(index.column())) return false;
    const QString edited = value.toString();
    if (index.column() == Name) {
        m_nameEdited[found] = true;
        if (nameOf(found) == edited) return true;
        setName(found, edited);
        Q_EMIT dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole});
        return true;
    }
    quint32 &cell = m_rows[found][size_t(index.column())];
    if (m_texts.at(cell) == edited) return true;
    cell = addText(edited);
    Q_EMIT dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole});
    return true;
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // The value cannot be selected or edited, only checked.
    if (index.column() == Data) return Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    // The figures are the run's, not to be edited.
    if (!isTextColumn(index.column())) return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return QVariant();
    if (orientation == Qt::Horizontal) return section >= 0 && section < m_captions.size() ? m_captions.at(section) : QVariant();
    return section >= 0 && section < shownCount() ? QVariant(foundIndex(section) + 1) : QVariant();
}

void ResultsModel::dropRemoved()
{
    m_order.erase(std::remove_if(m_order.begin(), m_order.end(), [this](quint32 f) { return m_removed[f] != 0; }),
                  m_order.end());
}

void ResultsModel::setHeaderCaptions(const QStringList &captions)
{
    m_captions = captions;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

QStringView ResultsModel::nameOf(quint32 found) const
{
    return nameAt(m_names, m_figures[found].name);
}

void ResultsModel::setName(quint32 found, const QString &name)
{
    ++m_textGeneration;
    quint32 &place = m_figures[found].name;
    const size_t was = nameOf(found).size();
    const int size = qMin(name.size(), 0xFFFF);
    if (place != 0 && was >= size_t(size) && size > 0) {
        m_names[place] = QChar(ushort(size));
        std::copy(name.constData(), name.constData() + size, m_names.begin() + qint64(place) + 1);
        m_namesUnused += was - size_t(size);
        return;
    }
    if (place != 0) m_namesUnused += was + 1;
    place = 0;
    if (size == 0) return;
    place = quint32(m_names.size());
    m_names.push_back(QChar(ushort(size)));
    m_names.insert(m_names.end(), name.constData(), name.constData() + size);
    if (m_namesUnused > 65536 && m_namesUnused > m_names.size() / 2) packNames();
}

void ResultsModel::packNames()
{
    NameBlock packed{QChar()};
    packed.reserve(m_names.size() - m_namesUnused);
    for (RowFigures &f : m_figures) {
        if (f.name == 0) continue;
        const QStringView name = nameAt(m_names, f.name);
        f.name = quint32(packed.size());
        packed.push_back(QChar(ushort(name.size())));
        packed.insert(packed.end(), name.begin(), name.end());
    }
    m_names.swap(packed);
    m_namesUnused = 0;
}

// ---- texts --------------------------------------------------------------------

quint32 ResultsModel::addText(QStringView text)
{
    ++m_textGeneration;
    m_match.push_back(Unknown);
    return m_texts.add(text);
}

quint32 ResultsModel::internText(int column, const QString &text)
{
    // The values of one message arrive together and share its headers and
    // body: the row before is the likely holder; a few texts per column
    // ("None", the label) come back now and then.
    if (!m_rows.empty()) {
        const quint32 previous = m_rows.back()[size_t(column)];
        if (m_texts.at(previous) == text) return previous;
    }
    quint32 &slot = m_recent[size_t(column)][qHash(text) & 63];
    if (slot < m_texts.size() && m_texts.at(slot) == text) return slot;
    slot = addText(text);
    return slot;
}

// ---- rows ---------------------------------------------------------------------

void ResultsModel::append(const FoundItem *items, int count)
{
    if (count <= 0) return;
    ++m_textGeneration;
    const quint32 first = quint32(m_rows.size());
    for (int i = 0; i < count; ++i) {
        const FoundItem &f = items[i];
        Row row;
        row[Data] = addText(f.data); // values do not repeat within a run
        // A header the message lacks shows as "None", as it was searched.
        const QString rest[] = {f.label,
                                header_or_none(f.subject),
                                header_or_none(f.from),
                                header_or_none(f.to),
                                header_or_none(f.cc),
                                header_or_none(f.bcc),
                                f.body};
        for (int c = Label; c < kMessageColumns; ++c) row[size_t(c)] = internText(c, rest[c - 1]);
        m_rows.push_back(row);
        RowFigures figures;
        figures.messages = quint32(qMax(0, f.figures.messages));
        figures.firstSeen = f.figures.firstSeen.value_or(RowFigures::kNoMoment);
        figures.lastSeen = f.figures.lastSeen.value_or(RowFigures::kNoMoment);
        m_figures.push_back(figures);
        m_nameEdited.push_back(false);
        if (!f.figures.name.isEmpty()) setName(quint32(m_figures.size() - 1), f.figures.name);
        m_checked.push_back(1);
        m_removed.push_back(0);
        ++m_checkedAll;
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

void ResultsModel::updateFigures(const FiguresUpdate *updates, int count)
{
    std::vector<quint32> changed;
    changed.reserve(size_t(qMax(0, count)));
    for (int i = 0; i < count; ++i) {
        const FiguresUpdate &u = updates[i];
        if (u.index < 0 || size_t(u.index) >= m_rows.size()) continue;
        const quint32 found = quint32(u.index);
        RowFigures &f = m_figures[found];
        f.messages = quint32(qMax(0, u.figures.messages));
        f.firstSeen = u.figures.firstSeen.value_or(RowFigures::kNoMoment);
        f.lastSeen = u.figures.lastSeen.value_or(RowFigures::kNoMoment);
        if (!m_nameEdited[found] && nameOf(found) != u.figures.name) setName(found, u.figures.name);
        if (!m_removed[found]) changed.push_back(found);
    }
    if (changed.empty()) return;
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    refreshRows(changed);
}

void ResultsModel::refreshRows(const std::vector<quint32> &changed)
{
    const bool resort = m_sortColumn >= kMessageColumns;  // by a figure, Name included
    const bool refilter = !m_needle.isEmpty();
    if (resort || refilter) {
        const size_t n = m_rows.size();
        std::vector<quint8> isChanged(n, 0);
        for (const quint32 f : changed) isChanged[f] = 1;
        if (resort) {
            // Merged back by the sort column, equals in the order found, as
            // a sort from scratch would place them.
            const auto before = [this](quint32 x, quint32 y) {
                if (const int c = compareRows(x, y)) return c < 0;
                return x < y;
            };
            m_order.erase(std::remove_if(m_order.begin(), m_order.end(), [&](quint32 f) { return isChanged[f] != 0; }),
                          m_order.end());
            std::vector<quint32> moved = changed;
            std::sort(moved.begin(), moved.end(), before);
            std::vector<quint32> merged;
            merged.reserve(m_order.size() + moved.size());
            std::merge(m_order.begin(), m_order.end(), moved.begin(), moved.end(), std::back_inserter(merged), before);
            m_order.swap(merged);
        }
        // The rows shown now: those shown before as they were, the changed
        // ones as they pass now.
        std::vector<quint8> wasShown(n, 0);
        for (const quint32 f : m_shown) wasShown[f] = 1;
        std::vector<quint32> shown;
        shown.reserve(m_shown.size() + changed.size());
        std::vector<quint8> isShown(n, 0);
        for (const quint32 f : m_order) {
            if (isChanged[f] ? passes(f) : wasShown[f] != 0) {
                shown.push_back(f);
                isShown[f] = 1;
            }
        }
        bool countsChange = false;
        // Rows that no longer pass go (from the bottom up, a run of
        // neighbours at a time), rows that pass now come in at the end; then
        // every row moves to its place.
        for (size_t end = m_shown.size(); end > 0;) {
            if (isShown[m_shown[end - 1]]) {
                --end;
                continue;
            }
            size_t begin = end - 1;
            while (begin > 0 && !isShown[m_shown[begin - 1]]) --begin;
            beginRemoveRows(QModelIndex(), int(begin), int(end) - 1);
            m_shown.erase(m_shown.begin() + qint64(begin), m_shown.begin() + qint64(end));
            endRemoveRows();
            countsChange = true;
            end = begin;
        }
        std::vector<quint32> coming;
        for (const quint32 f : changed)
            if (isShown[f] && !wasShown[f]) coming.push_back(f);
        if (!coming.empty()) {
            beginInsertRows(QModelIndex(), shownCount(), shownCount() + int(coming.size()) - 1);
            m_shown.insert(m_shown.end(), coming.begin(), coming.end());
            endInsertRows();
            countsChange = true;
        }
        if (m_shown != shown) reorderShown(std::move(shown));
        if (countsChange) {
            recountChecked();
            Q_EMIT countsChanged();
        }
    }
    // One signal for every figure shown: the view repaints what it shows.
    if (!m_shown.empty()) Q_EMIT dataChanged(index(0, Messages), index(shownCount() - 1, Name));
}

void ResultsModel::reorderShown(std::vector<quint32> shown)
{
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    if (!from.isEmpty()) {
        std::vector<int> placeOf(m_rows.size(), -1);
        for (size_t i = 0; i < shown.size(); ++i) placeOf[shown[i]] = int(i);
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex &ix : from) {
            const int place = placeOf[m_shown[size_t(ix.row())]];
            to << (place < 0 ? QModelIndex() : index(place, ix.column()));
        }
        m_shown.swap(shown);
        changePersistentIndexList(from, to);
    } else {
        m_shown.swap(shown);
    }
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ResultsModel::clear()
{
    beginResetModel();
    m_texts.clear();
    std::vector<quint8>().swap(m_match);
    std::vector<Row>().swap(m_rows);
    std::vector<RowFigures>().swap(m_figures);
    std::vector<bool>().swap(m_nameEdited);
    NameBlock{QChar()}.swap(m_names);
    m_namesUnused = 0;
    m_countHolds.clear();
    m_dates.forgetNeedle();
    std::vector<quint8>().swap(m_checked);
    std::vector<quint8>().swap(m_removed);
    m_removedCount = 0;
    const bool hadUndo = canUndoRemoval();
    std::vector<quint32>().swap(m_lastRemoved);
    std::vector<quint32>().swap(m_order);
    std::vector<quint32>().swap(m_shown);
    m_recentFilters.clear();
    m_recent = {};
    m_ranks = Ranks();
    ++m_textGeneration;
    m_checkedShown = 0;
    m_checkedAll = 0;
    endResetModel();
    Q_EMIT countsChanged();
    if (hadUndo) Q_EMIT undoChanged(false);
}

// ---- filter -------------------------------------------------------------------

bool ResultsModel::passes(quint32 found)
{
    if (m_needle.isEmpty()) return true;
    const auto holds = [this](quint32 id) {
        quint8 &m = m_match[id];
        if (m == Unknown) m = m_needle.foundIn(m_texts.at(id)) ? Yes : No;
        return m == Yes;
    };
    for (const quint32 id : m_rows[found])
        if (holds(id)) return true;
    return (m_figures[found].name != 0 && m_needle.foundIn(nameOf(found))) || figuresPass(found);
}

bool ResultsModel::figuresPass(quint32 found)
{
    const RowFigures &f = m_figures[found];
    if (m_countsMayHold) {
        auto count = m_countHolds.find(f.messages);
        if (count == m_countHolds.end()) count = m_countHolds.insert(f.messages, m_needle.foundIn(QString::number(f.messages)));
        if (*count) return true;
    }
    if (!m_momentsMayHold) return false;
    for (const qint64 moment : {f.firstSeen, f.lastSeen})
        if (moment != RowFigures::kNoMoment && m_dates.holds(moment, m_needle)) return true;
    return false;
}

void ResultsModel::setFilterText(const QString &text)
{
    m_filterText = text;
    textsearch::Needle needle(text);
    if (needle.folded() == m_needle.folded()) return;

    // What the texts held for the last few filter texts is kept, so going
    // back to one (a backspace) costs nothing.
    // The oldest one's memory takes the copy (fresh memory costs more than
    // the copy).
    if (!m_needle.isEmpty()) {
        std::vector<quint8> kept;
        if (m_recentFilters.size() == kRecentFilters) {
            kept.swap(m_recentFilters.back().match);
            m_recentFilters.pop_back();
        }
        kept.assign(m_match.begin(), m_match.end());
        m_recentFilters.push_front({m_needle.folded(), std::move(kept)});
    }
    const auto known = std::find_if(m_recentFilters.begin(), m_recentFilters.end(),
                                    [&](const RecentFilter &f) { return f.folded == needle.folded(); });
    // Otherwise a longer text shows a part of what is shown now, a shorter
    // one more: what is known about each text carries over.
    const bool narrower = needle.implies(m_needle);
    const bool wider = m_needle.implies(needle);
    m_needle = needle;
    m_countHolds.clear();
    m_dates.forgetNeedle();
    m_countsMayHold = std::all_of(m_needle.folded().begin(), m_needle.folded().end(), [](QChar c) { return c.isDigit(); });
    m_momentsMayHold = !m_needle.isEmpty() && m_dates.mayHold(m_needle);
    if (m_needle.isEmpty()) {
        std::fill(m_match.begin(), m_match.end(), quint8(Yes)); // every text holds it
    } else if (known != m_recentFilters.end()) {
        m_match = std::move(known->match);
        m_recentFilters.erase(known);
        m_match.resize(m_texts.size(), Unknown); // texts added since
        testTexts(Unknown); // texts added since
    } else {
        testTexts(narrower ? Yes : wider ? No : Unknown, !narrower && !wider);
    }

    beginResetModel();
    rebuildShown(narrower && known == m_recentFilters.end() ? m_shown : m_order);
    endResetModel();
    Q_EMIT countsChanged();
}

namespace {

// Runs work(begin, end) over 0 to count in parts, on several cores when
// there are many.
template <typename Work>
void inParts(size_t count, size_t many, const Work &work)
{
    const size_t parts = count < many ? 1 : size_t(qBound(1, QThread::idealThreadCount(), 8));
    std::vector<std::thread> helpers;
    for (size_t p = 1; p < parts; ++p) helpers.emplace_back(work, count * p / parts, count * (p + 1) / parts);
    work(size_t(0), count / parts);
    for (std::thread &t : helpers) t.join();
}

} // namespace

void ResultsModel::testTexts(quint8 which, bool all)
{
    // In the order they were kept, which is the order they lie in memory
    // (far faster than row by row, where each text is a jump). Unless only
    // a few are asked about (a longer needle after a shorter one that few
    // texts held), their memory is read straight through, the needle looked
    // for across texts (TextPool::search: a text without its first and last
    // characters costs no more than its bytes); the few one by one. At
    // the bench's million rows (2.7 million texts) the keystroke "qx",
    // asking the 11 % of texts that held "q", took 64-68 ms with them asked
    // one by one, 45-53 ms read through; "sch" (5 %) 45-50 and 51-52 ms.
    const auto asked = [this, which, all](size_t id) {
        const quint8 m = m_match[id];
        return all || m == which || m == Unknown;
    };
    const size_t count = m_texts.size();
    const size_t many = all ? count : size_t(std::count_if(m_match.begin(), m_match.end(), [which](quint8 m) {
        return m == which || m == Unknown;
    }));
    const bool through = m_needle.plain() && many >= count / 16;
    inParts(count, 100000, [&](size_t begin, size_t end) {
        if (through) {
            m_texts.search(m_needle, begin, end, asked, [this](size_t id, bool holds) { m_match[id] = holds ? Yes : No; });
            return;
        }
        for (size_t id = begin; id < end; ++id)
            if (asked(id)) m_match[id] = m_needle.foundIn(m_texts.at(quint32(id))) ? Yes : No;
    });
}

void ResultsModel::rebuildShown(const std::vector<quint32> &from)
{
    if (m_needle.isEmpty()) {
        m_shown = m_order;
        recountChecked();
        return;
    }
    // Texts not yet tested (edited ones) are tested now.
    for (const quint8 *m = m_match.data(), *end = m + m_match.size();
         (m = static_cast<const quint8 *>(std::memchr(m, Unknown, size_t(end - m)))) != nullptr; ++m) {
        const size_t id = size_t(m - m_match.data());
        m_match[id] = m_needle.foundIn(m_texts.at(quint32(id))) ? Yes : No;
    }
    const size_t n = m_rows.size();
    if (from.size() < n / 16) {
        // Few rows asked about (a narrowing filter): one by one, in place.
        size_t count = 0;
        if (&from != &m_shown) m_shown.resize(from.size());
        for (const quint32 f : from)
            if (passes(f)) m_shown[count++] = f;
        m_shown.resize(count);
        recountChecked();
        return;
    }
    // Which of the rows asked about pass, found in the order found (in
    // which the rows, their names and their figures lie in memory), on
    // several cores: 0 not asked, 1 asked, 2 passes.
    BigArray<quint8> state(n, 0);
    for (const quint32 f : from) state[f] = 1;
    inParts(n, 50000, [this, &state](size_t begin, size_t end) {
        for (size_t f = begin; f < end; ++f) {
            if (state[f] == 0) continue;
            const Row &row = m_rows[f];
            bool pass = false;
            for (const quint32 id : row) pass = pass || m_match[id] == Yes;
            if (!pass && m_figures[f].name != 0) pass = m_needle.foundIn(nameOf(quint32(f)));
            if (pass) state[f] = 2;
        }
    });
    // The figures' texts (kept for the filter text as they are asked) on
    // this thread.
    if (m_countsMayHold || m_momentsMayHold)
        for (size_t f = 0; f < n; ++f)
            if (state[f] == 1 && figuresPass(quint32(f))) state[f] = 2;
    // Into the rows shown as they are (from may be they), not into fresh
    // memory.
    size_t count = 0;
    for (const quint32 f : from) count += state[f] == 2;
    if (&from != &m_shown) m_shown.resize(count);
    size_t at = 0;
    for (const quint32 f : from)
        if (state[f] == 2) m_shown[at++] = f;
    m_shown.resize(count);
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
    int c = 0;
    if (m_sortColumn < kMessageColumns) {
        c = compareTexts(m_texts.at(m_rows[a][size_t(m_sortColumn)]), m_texts.at(m_rows[b][size_t(m_sortColumn)]));
    } else if (m_sortColumn == Name) {
        c = compareTexts(nameOf(a), nameOf(b));
    } else {
        const RowFigures &x = m_figures[a], &y = m_figures[b];
        const auto cmp = [](auto p, auto q) { return p < q ? -1 : q < p ? 1 : 0; };
        c = m_sortColumn == Messages ? cmp(x.messages, y.messages)
            : m_sortColumn == FirstSeen ? cmp(x.firstSeen, y.firstSeen)
                                        : cmp(x.lastSeen, y.lastSeen);
    }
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
    } else if (!isTextColumn(column)) {
        // By number: the key and the order found (which keeps equal keys
        // in the order found, both ways) in one 64-bit word for Messages,
        // a pair for the moments.
        if (column == Messages) {
            BigArray<quint64> keys(n);
            for (size_t f = 0; f < n; ++f) {
                const quint64 k = order == Qt::AscendingOrder ? m_figures[f].messages : ~m_figures[f].messages;
                keys[f] = (k & 0xFFFFFFFFu) << 32 | f;
            }
            std::sort(keys.begin(), keys.end());
            m_order.resize(n);
            for (size_t i = 0; i < n; ++i) m_order[i] = quint32(keys[i]);
        } else {
            struct Key {
                qint64 moment;
                quint32 found;
                bool operator<(const Key &o) const { return moment != o.moment ? moment < o.moment : found < o.found; }
            };
            BigArray<Key> keys(n);
            for (size_t f = 0; f < n; ++f) {
                const qint64 k = column == FirstSeen ? m_figures[f].firstSeen : m_figures[f].lastSeen;
                // Descending: the key turned over (kNoMoment, the least, becomes the greatest).
                keys[f] = {order == Qt::AscendingOrder ? k : ~k, quint32(f)};
            }
            std::sort(keys.begin(), keys.end());
            m_order.resize(n);
            for (size_t i = 0; i < n; ++i) m_order[i] = keys[i].found;
        }
    } else {
        // Rows by rank, counted: equal ranks keep the order found. The
        // ranks stay for the next sort by the column (the other way, say)
        // while no text of a row changes.
        if (m_ranks.column != column || m_ranks.generation != m_textGeneration) rankRows(column);
        const BigArray<quint32> &rowRank = m_ranks.ofRow;
        BigArray<quint32> start(size_t(m_ranks.count), 0);
        for (size_t f = 0; f < n; ++f) ++start[rowRank[f]];
        quint32 sum = 0;
        const auto placeRank = [&](quint32 &count) {
            const quint32 here = count;
            count = sum;
            sum += here;
        };
        if (order == Qt::AscendingOrder)
            std::for_each(start.begin(), start.end(), placeRank);
        else
            std::for_each(std::make_reverse_iterator(start.end()), std::make_reverse_iterator(start.begin()), placeRank);
        m_order.assign(n, 0);
        for (quint32 f = 0; f < n; ++f) m_order[start[rowRank[f]]++] = f;
    }
    if (m_removedCount > 0) dropRemoved();

    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The rows of the persistent indexes (a selection, the current cell),
    // found again in the new order.
    const QModelIndexList from = persistentIndexList();
    std::vector<qint64> foundOf;
    for (const QModelIndex &ix : from) foundOf.push_back(ix.row() < shownCount() ? qint64(m_shown[size_t(ix.row())]) : -1);
    rebuildShown(m_order);
    if (!from.isEmpty()) {
        BigArray<qint32> placeOf(n, -1);
        for (size_t i = 0; i < m_shown.size(); ++i) placeOf[m_shown[i]] = qint32(i);
        QModelIndexList to;
        to.reserve(from.size());
        for (int k = 0; k < from.size(); ++k) {
            const int place = foundOf[size_t(k)] < 0 ? -1 : placeOf[size_t(foundOf[size_t(k)])];
            to << (place < 0 ? QModelIndex() : index(place, from.at(k).column()));
        }
        changePersistentIndexList(from, to);
    }
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ResultsModel::rankRows(int column)
{
    // Every distinct text of the column gets a rank. A message's column:
    // its texts in the pool; Name: each row's own (key n: no name).
    const size_t n = m_rows.size();
    const bool names = column == Name;
    const auto keyOf = [&](size_t f) -> quint32 {
        if (!names) return m_rows[f][size_t(column)];
        return m_figures[f].name == 0 ? quint32(n) : quint32(f);
    };
    const auto textOf = [&](quint32 key) -> QStringView {
        if (!names) return m_texts.at(key);
        return key == n ? QStringView() : nameOf(key);
    };
    constexpr quint32 kNone = 0xFFFFFFFFu;
    BigArray<quint32> rankOf(names ? n + 1 : m_texts.size(), kNone);
    BigArray<PrefixKey> keys(names ? n + 1 : std::min(n, m_texts.size()));
    size_t distinct = 0;
    constexpr size_t kAhead = 16; // rows: the texts lie in their order, but with others between them
    for (size_t f = 0; f < n; ++f) {
        if (!names && f + kAhead < n) m_texts.prefetch(m_rows[f + kAhead][size_t(column)]);
        const quint32 id = keyOf(f);
        if (rankOf[id] != kNone) continue;
        rankOf[id] = 0;
        keys[distinct++] = prefixKey(textOf(id), id);
    }
    sortKeys(keys, distinct);
    // In key order; `same` marks a text whose folded form equals the one
    // before it.
    BigArray<quint32> sorted(distinct);
    BigArray<char> same(distinct, 0);
    orderByKeys(keys.data(), distinct, 0, textOf, sorted.data(), same.data());
    keys = BigArray<PrefixKey>();
    // Texts equal when folded go by their texts as written; equal texts
    // share a rank.
    quint32 rank = 0;
    for (size_t i = 0; i < distinct;) {
        size_t j = i + 1;
        while (j < distinct && same[j]) ++j;
        if (j - i > 1)
            std::sort(sorted.begin() + qint64(i), sorted.begin() + qint64(j), [&](quint32 a, quint32 b) {
                return textOf(a).compare(textOf(b), Qt::CaseSensitive) < 0;
            });
        for (size_t k = i; k < j; ++k) {
            if (k > i && textOf(sorted[k]) != textOf(sorted[k - 1])) ++rank;
            rankOf[sorted[k]] = rank;
        }
        ++rank;
        i = j;
    }
    m_ranks.column = column;
    m_ranks.generation = m_textGeneration;
    m_ranks.count = rank;
    if (m_ranks.ofRow.size() != n) m_ranks.ofRow = BigArray<quint32>(n);
    for (size_t f = 0; f < n; ++f) m_ranks.ofRow[f] = rankOf[keyOf(f)];
}

// ---- checks -------------------------------------------------------------------

void ResultsModel::setAllShownChecked(bool checked)
{
    for (const quint32 f : m_shown) {
        m_checkedAll += int(checked) - int(m_checked[f] != 0);
        m_checked[f] = checked;
    }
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
        if ((c != 0) != checked) {
            m_checkedShown += checked ? 1 : -1;
            m_checkedAll += checked ? 1 : -1;
        }
        c = checked;
        lowest = std::min(lowest, r);
        highest = std::max(highest, r);
    }
    if (highest >= 0) Q_EMIT dataChanged(index(lowest, Data), index(highest, Data), {Qt::CheckStateRole});
    Q_EMIT countsChanged();
}

// ---- removal ------------------------------------------------------------------

int ResultsModel::removeShownRows(QVector<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int r) { return r < 0 || r >= shownCount(); }), rows.end());
    if (rows.isEmpty()) return 0;
    const bool hadUndo = canUndoRemoval();
    m_lastRemoved.clear();
    for (const int r : rows) {
        const quint32 f = m_shown[size_t(r)];
        m_removed[f] = 1;
        m_lastRemoved.push_back(f);
        m_checkedAll -= m_checked[f];
    }
    m_removedCount += rows.size();
    dropRemoved();
    // From the bottom up, a run of neighbouring rows at a time, so that the
    // view keeps its place and the rows around.
    for (int end = rows.size(); end > 0;) {
        int begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1) --begin;
        beginRemoveRows(QModelIndex(), rows[begin], rows[end - 1]);
        m_shown.erase(m_shown.begin() + rows[begin], m_shown.begin() + rows[end - 1] + 1);
        endRemoveRows();
        end = begin;
    }
    recountChecked();
    Q_EMIT countsChanged();
    if (!hadUndo) Q_EMIT undoChanged(true);
    return rows.size();
}

int ResultsModel::undoRemoval()
{
    if (m_lastRemoved.empty()) return 0;
    std::vector<quint32> back;
    back.swap(m_lastRemoved);
    for (const quint32 f : back) {
        m_removed[f] = 0;
        m_checkedAll += m_checked[f];
    }
    m_removedCount -= int(back.size());
    // Rows of the order shown are sorted by the sort column's text, equal
    // texts (and every row while unsorted) in the order found.
    const auto before = [this](quint32 a, quint32 b) {
        if (m_sortColumn >= 0)
            if (const int c = compareRows(a, b)) return c < 0;
        return a < b;
    };
    std::sort(back.begin(), back.end(), before);
    std::vector<quint32> merged;
    merged.reserve(m_order.size() + back.size());
    std::merge(m_order.begin(), m_order.end(), back.begin(), back.end(), std::back_inserter(merged), before);
    m_order.swap(merged);
    beginResetModel();
    rebuildShown(m_order);
    endResetModel();
    Q_EMIT countsChanged();
    Q_EMIT undoChanged(false);
    return int(back.size());
}

// ---- what copy and export take --------------------------------------------------

ResultRows ResultsModel::snapshot(std::vector<quint32> foundRows) const
{
    ResultRows rows;
    rows.m_texts = m_texts.shelf();
    rows.m_rows.reserve(foundRows.size());
    rows.m_figures.reserve(foundRows.size());
    for (const quint32 f : foundRows) {
        std::array<quint32, kMessageColumns> places;
        for (size_t c = 0; c < places.size(); ++c) places[c] = m_texts.place(m_rows[f][c]);
        rows.m_rows.push_back(places);
        rows.m_figures.push_back(m_figures[f]);
    }
    rows.m_names = std::make_shared<const NameBlock>(m_names);
    rows.m_kind = m_kind;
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
