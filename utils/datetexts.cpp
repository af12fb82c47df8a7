#include "utils/datetexts.h"

#include <QDateTime>

#include <ctime>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kMsPerDay = 86400000;
constexpr qint64 kMsPerQuarter = 900000;
constexpr int kChanging = std::numeric_limits<int>::min();  // the day's offset changes within it

// The offset of local time from UTC at a moment from 1970 on, in seconds,
// as the toolkit has it: it asks the C library's localtime_r, but calls
// tzset() before each time, which reads the zone's file again when TZ is
// not set (9 us a call here, against 0.03 us without). The zone is read
// once, when the texts are made (LocalDateTexts' constructor).
int offsetAt(qint64 msecs)
{
#if defined(Q_OS_UNIX)
    const time_t secs = time_t(msecs / 1000);
    struct tm local {};
    if (localtime_r(&secs, &local)) return int(local.tm_gmtoff);
#endif
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime).offsetFromUtc();
}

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
#if defined(Q_OS_UNIX)
    ::tzset();
#endif
    const size_t keys = m_seconds ? 86400 : 1440;
    m_times.resize(keys);
    m_timeMade.resize(keys, false);
    m_timeHolds.resize(keys, 0);
    m_offsetSlots.resize(kDaySlots);
    m_dayHolds.resize(kDaySlots);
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
    OffsetSlot &slot = m_offsetSlots[size_t(utcDay) % kDaySlots];
    if (slot.utcDay != utcDay) {
        auto it = m_offsets.find(utcDay);
        if (it == m_offsets.end()) {
            const int atStart = offsetAt(utcDay * kMsPerDay);
            const int atEnd = offsetAt((utcDay + 1) * kMsPerDay);
            it = m_offsets.insert(utcDay, atStart == atEnd ? atStart : kChanging);
        }
        slot = {utcDay, *it};
    }
    int offset = slot.offset;
    if (offset == kChanging) {
        const qint64 quarter = msecs / kMsPerQuarter;
        auto q = m_quarterOffsets.find(quarter);
        if (q == m_quarterOffsets.end())
            q = m_quarterOffsets.insert(quarter, offsetAt(quarter * kMsPerQuarter));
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
    HoldsSlot &day = m_dayHolds[size_t(l.day) % kDaySlots];
    if (day.day != l.day) day = {l.day, needle.foundIn(dayText(l.day))};
    if (day.holds) return true;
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
    std::fill(m_dayHolds.begin(), m_dayHolds.end(), HoldsSlot());
    std::fill(m_timeHolds.begin(), m_timeHolds.end(), 0);
}

bool LocalDateTexts::mayHold(const textsearch::Needle &needle)
{
    // Every digit stands for any: two units side by side as a text of some
    // moment may have them.
    const auto pair = [](QChar a, QChar b) {
        const auto any = [](QChar c) { return c.isDigit() ? quint32('0') : quint32(c.unicode()); };
        return any(a) << 16 | any(b);
    };
    if (m_characters.isEmpty()) {
        // Two years of days give every month and weekday name (every
        // weekday in every month), every day of a month and every digit;
        // the hours with each minute (that minute as the second too) every
        // time text's characters and neighbours. The blank joins the two.
        QStringList texts;
        for (QDate d(2000, 1, 1); d.year() < 2002; d = d.addDays(1))
            texts << m_locale.toString(d, m_dateFormat).toCaseFolded() + QLatin1Char(' ');
        for (int h = 0; h < 24; ++h)
            for (int m = 0; m < 60; ++m)
                texts << QLatin1Char(' ') + timeText(m_seconds ? h * 3600 + m * 61 : h * 60 + m).toCaseFolded();
        QString all;
        for (const QString &t : texts) {
            all += t;
            for (int i = 1; i < t.size(); ++i) m_pairs.push_back(pair(t.at(i - 1), t.at(i)));
        }
        std::sort(all.begin(), all.end());
        all.truncate(int(std::unique(all.begin(), all.end()) - all.begin()));
        m_characters = all;
        std::sort(m_pairs.begin(), m_pairs.end());
        m_pairs.erase(std::unique(m_pairs.begin(), m_pairs.end()), m_pairs.end());
    }
    const QString &folded = needle.folded();
    for (const QChar c : folded)
        if (!std::binary_search(m_characters.begin(), m_characters.end(), c)) return false;
    for (int i = 1; i < folded.size(); ++i)
        if (!std::binary_search(m_pairs.begin(), m_pairs.end(), pair(folded.at(i - 1), folded.at(i)))) return false;
    return true;
}
