/*
 * Keeps running totals of values as they are added and turns them into a ranked domain list, a
 * gap-free row of time bars and a round axis scale. Counter::add() only updates hashes and plain
 * counts, while counts() builds its result afresh without changing them, so the two can be called
 * in any order. Months travel as one integer, so neighbouring months differ by one, also across a
 * new year, and division by 12 gives the year.
 */
#include "session/summary.h"

#include <QDateTime>

#include <algorithm>
#include <climits>

namespace summary {

namespace {

// Undoes monthIndex(): 24290 gives year 2024 and remainder 2, so 1 March 2024.
QDate monthStart(int month)
{
    return QDate(month / 12, month % 12 + 1, 1);
}

int monthIndex(const QDate &d)
{
    return d.year() * 12 + d.month() - 1;
}

} // namespace

QString domain_of(QStringView address)
{
    const int at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return QString();
    return address.mid(at + 1).toString().toLower();
}

Scale scale_for(int max, int maxTicks)
{
    const qint64 top = std::max(1, max);
    const int steps = std::max(1, maxTicks - 1);
    for (qint64 power = 1;; power *= 10)
        for (const qint64 step : {power, 2 * power, 5 * power}) {
            // Rounds up, so the top never falls below max. With max 37 and maxTicks 5, steps of 1,
            // 2 and 5 need 37, 19 and 8 intervals; 10 needs 4, giving top 40 and 5 ticks.
            const qint64 n = (top + step - 1) / step;
            if (n <= steps) return Scale{int(n * step), int(n) + 1};
        }
}

Counter::Counter(const QTimeZone &zone) : m_zone(zone) {}

int Counter::monthOf(qint64 ms)
{
    // Finds the first span starting after ms, so only the one before it can hold ms; the same
    // position keeps m_spans sorted on insertion.
    auto it = std::upper_bound(m_spans.begin(), m_spans.end(), ms, [](qint64 v, const MonthSpan &s) { return v < s.start; });
    if (it != m_spans.begin() && ms < std::prev(it)->end) return std::prev(it)->month;
    const int month = monthIndex(QDateTime::fromMSecsSinceEpoch(ms, m_zone).date());
    const auto startOf = [this](int m) { return QDateTime(monthStart(m), QTime(0, 0), m_zone).toMSecsSinceEpoch(); };
    const MonthSpan span{startOf(month), startOf(month + 1), month};
    // A moment the zone's conversion puts outside its own month (a gap at
    // midnight) is counted without keeping a span.
    if (span.start <= ms && ms < span.end) m_spans.insert(it, span);
    return month;
}

void Counter::add(QStringView value, bool address, std::optional<qint64> lastSeenMs)
{
    ++m_values;
    if (address) {
        const QString d = domain_of(value);
        if (!d.isEmpty()) ++m_domains[d];
    }
    if (lastSeenMs) ++m_months[monthOf(*lastSeenMs)];
    else ++m_undated;
}

Counts Counter::counts(int topDomains, int maxBars) const
{
    Counts c;
    c.values = m_values;
    c.undated = m_undated;
    c.domainCount = m_domains.size();
    std::vector<DomainCount> all;
    all.reserve(size_t(m_domains.size()));
    for (auto it = m_domains.cbegin(); it != m_domains.cend(); ++it) all.push_back({it.key(), it.value()});
    // The tie-break by name keeps the result independent of the hash's iteration order.
    const auto before = [](const DomainCount &a, const DomainCount &b) {
        return a.values != b.values ? a.values > b.values : a.domain < b.domain;
    };
    const size_t listed = std::min(all.size(), size_t(std::max(0, topDomains)));
    std::partial_sort(all.begin(), all.begin() + listed, all.end(), before);
    for (size_t i = listed; i < all.size(); ++i) c.otherDomainValues += all[i].values;
    all.resize(listed);
    c.domains = std::move(all);

    // Without dated values, first and last would keep their sentinels and the subtraction below
    // would overflow.
    if (m_months.isEmpty()) return c;
    int first = INT_MAX, last = INT_MIN;
    for (auto it = m_months.cbegin(); it != m_months.cend(); ++it) {
        first = std::min(first, it.key());
        last = std::max(last, it.key());
    }
    if (last - first + 1 <= maxBars) {
        for (int m = first; m <= last; ++m) c.bars.push_back({monthStart(m), m_months.value(m)});
        return c;
    }
    c.step = Step::Year;
    for (int y = first / 12; y <= last / 12; ++y) c.bars.push_back({QDate(y, 1, 1), 0});
    for (auto it = m_months.cbegin(); it != m_months.cend(); ++it) c.bars[size_t(it.key() / 12 - first / 12)].values += it.value();
    return c;
}

} // namespace summary
