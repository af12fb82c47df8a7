#pragma once
// What the Summary shows of the found values, counted without widgets: the
// domains of the e-mail addresses with the most addresses, and how many
// values were last seen in each month (or year, over a long time). Figures
// only; the window draws and words them.
#include <QDate>
#include <QHash>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace summary {

// The domain of an e-mail address: what follows its last '@', in lower
// case; empty when there is none or nothing follows it.
QString domain_of(QStringView address);

struct DomainCount {
    QString domain;
    int values = 0;
    bool operator==(const DomainCount &o) const { return domain == o.domain && values == o.values; }
};

// A bar of the time chart: the values whose Last seen falls in the month
// (or year) that begins on `start`.
struct Bar {
    QDate start;
    int values = 0;
    bool operator==(const Bar &o) const { return start == o.start && values == o.values; }
};

enum class Step { Month, Year };

struct Counts {
    int values = 0;                    // every value counted
    // The domains with the most addresses, the most first, equal counts by
    // name; at most as many as asked for.
    std::vector<DomainCount> domains;
    int otherDomainValues = 0;         // addresses of the domains not listed
    int domainCount = 0;               // domains in all
    // One bar per month from the earliest Last seen to the latest, the
    // months between with none included; per year instead when that would
    // be more bars than asked for. In the time zone the counter was made
    // with.
    Step step = Step::Month;
    std::vector<Bar> bars;
    int undated = 0;                   // values without a Last seen time
};

// A count axis from 0 to `top` in whole steps of 1, 2 or 5 times a power
// of ten, `ticks` marks in all (both ends included, at most maxTicks), top
// at least `max` and at least 1.
struct Scale {
    int top = 1;
    int ticks = 2;
    bool operator==(const Scale &o) const { return top == o.top && ticks == o.ticks; }
};
Scale scale_for(int max, int maxTicks);

// Takes the values one by one (a million take well under a second) and
// gives their counts at any moment.
class Counter {
public:
    explicit Counter(const QTimeZone &zone);

    // A value and its Last seen time (ms since the epoch, UTC); addresses
    // count for their domains, other values only for the time chart.
    void add(QStringView value, bool address, std::optional<qint64> lastSeenMs);

    Counts counts(int topDomains, int maxBars) const;

private:
    // The month (years * 12 + month - 1) of a moment in the zone; the
    // months met so far are kept as spans of ms, so most moments need no
    // conversion.
    int monthOf(qint64 ms);

    struct MonthSpan {
        qint64 start;  // ms of its first moment
        qint64 end;    // ms of the next month's first moment
        int month;
    };
    QTimeZone m_zone;
    std::vector<MonthSpan> m_spans;  // by start
    QHash<QString, int> m_domains;
    QHash<int, int> m_months;
    int m_values = 0;
    int m_undated = 0;
};

} // namespace summary
