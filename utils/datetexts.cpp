#include "utils/datetexts.h"

#include <QDateTime>

namespace {

constexpr qint64 kMsPerDay = 86400000;
constexpr qint64 kMsPerQuarter = 900000;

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
    const qint64 quarter = msecs / kMsPerQuarter;
    auto it = m_offsets.find(quarter);
    if (it == m_offsets.end())
        it = m_offsets.insert(quarter, QDateTime::fromMSecsSinceEpoch(quarter * kMsPerQuarter, Qt::LocalTime).offsetFromUtc());
    const qint64 localMs = msecs + qint64(*it) * 1000;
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
