#include "utils/datetexts.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kMsPerDay = 86400000;
constexpr qint64 kMsPerQuarter = 900000;
constexpr int kChanging = std::numeric_limits<int>::min();  // the day's offset changes within it

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

LocalDateTexts::LocalDateTexts(const QLocale &locale)
    : m_locale(locale), m_dateFormat(locale.dateFormat(QLocale::ShortFormat)),
      m_timeFormat(locale.timeFormat(QLocale::ShortFormat))
{
    // Seconds are written with "s" outside quoted text.
    bool quoted = false;
    for (const QChar c : m_timeFormat) {
        if (c == QLatin1Char('\'')) quoted = !quoted;
        else if (!quoted && c == QLatin1Char('s')) m_seconds = true;
    }
    const size_t keys = m_seconds ? 86400 : 1440;
    m_times.resize(keys);
    m_timeMade.resize(keys, false);
    m_timeHolds.resize(keys, 0);
}

LocalDateTexts::Local LocalDateTexts::local(qint64 msecs)
{
    if (msecs < 0) {
        // Before 1970 the toolkit's local time has rules of its own (the
        // zone's standard offset of today): its date and time, asked each time.
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
        const int second = local.time().msecsSinceStartOfDay() / 1000;
        return {local.date().toJulianDay() - 2440588, m_seconds ? second : second / 60};
    }
    // The offset of the (UTC) day, asked once per day; on a day whose
    // offset changes, once per quarter hour.
    const qint64 utcDay = msecs / kMsPerDay;
    auto it = m_offsets.find(utcDay);
    if (it == m_offsets.end()) {
        const int atStart = QDateTime::fromMSecsSinceEpoch(utcDay * kMsPerDay, Qt::LocalTime).offsetFromUtc();
        const int atEnd = QDateTime::fromMSecsSinceEpoch((utcDay + 1) * kMsPerDay, Qt::LocalTime).offsetFromUtc();
        it = m_offsets.insert(utcDay, atStart == atEnd ? atStart : kChanging);
    }
    int offset = *it;
    if (offset == kChanging) {
        const qint64 quarter = msecs / kMsPerQuarter;
        auto q = m_quarterOffsets.find(quarter);
        if (q == m_quarterOffsets.end())
            q = m_quarterOffsets.insert(quarter, QDateTime::fromMSecsSinceEpoch(quarter * kMsPerQuarter, Qt::LocalTime).offsetFromUtc());
        offset = *q;
    }
    const qint64 localMs = msecs + qint64(offset) * 1000;
    const qint64 day = floorDiv(localMs, kMsPerDay);
    const int second = int((localMs - day * kMsPerDay) / 1000);
    return {day, m_seconds ? second : second / 60};
}

const QString &LocalDateTexts::dayText(qint64 day)
{
    auto it = m_days.find(day);
    if (it == m_days.end())
        it = m_days.insert(day, m_locale.toString(QDate::fromJulianDay(day + 2440588), m_dateFormat));
    return *it;
}

const QString &LocalDateTexts::timeText(int time)
{
    if (!m_timeMade[size_t(time)]) {
        const int second = m_seconds ? time : time * 60;
        m_times[size_t(time)] = m_locale.toString(QTime(second / 3600, second / 60 % 60, second % 60), m_timeFormat);
        m_timeMade[size_t(time)] = true;
    }
    return m_times[size_t(time)];
}

QString LocalDateTexts::text(qint64 msecs)
{
    const Local l = local(msecs);
    return dayText(l.day) + QLatin1Char(' ') + timeText(l.time);
}

bool LocalDateTexts::holds(qint64 msecs, const textsearch::Needle &needle)
{
    if (needle.isEmpty()) return true;
    const Local l = local(msecs);
    quint8 &day = m_dayHolds[l.day];
    if (day == 0) day = needle.foundIn(dayText(l.day)) ? 2 : 1;
    if (day == 2) return true;
    quint8 &time = m_timeHolds[size_t(l.time)];
    if (time == 0) time = needle.foundIn(timeText(l.time)) ? 2 : 1;
    if (time == 2) return true;
    // A needle that reaches over from the date to the time holds the blank
    // between them.
    if (!needle.folded().contains(QLatin1Char(' '))) return false;
    m_buffer.resize(0);
    m_buffer += dayText(l.day);
    m_buffer += QLatin1Char(' ');
    m_buffer += timeText(l.time);
    return needle.foundIn(m_buffer);
}

void LocalDateTexts::forgetNeedle()
{
    m_dayHolds.clear();
    std::fill(m_timeHolds.begin(), m_timeHolds.end(), 0);
}

bool LocalDateTexts::mayHold(const textsearch::Needle &needle)
{
    if (m_characters.isEmpty()) {
        // Two years of days give every month and weekday name and every
        // digit; a day's minutes (or seconds) every time text.
        QString all;
        for (QDate d(2000, 1, 1); d.year() < 2002; d = d.addDays(1)) all += m_locale.toString(d, m_dateFormat);
        for (int t = 0; t < int(m_times.size()); ++t) all += timeText(t);
        all += QLatin1Char(' ');
        all = all.toCaseFolded();
        std::sort(all.begin(), all.end());
        all.truncate(int(std::unique(all.begin(), all.end()) - all.begin()));
        m_characters = all;
    }
    for (const QChar c : needle.folded())
        if (!std::binary_search(m_characters.begin(), m_characters.end(), c)) return false;
    return true;
}
