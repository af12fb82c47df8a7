#pragma once
// Moments (ms since the epoch, UTC) as the user's locale writes a date and
// time in local time in its short format, the same text as
// QLocale::toString(QDateTime, QLocale::ShortFormat) gives, fast enough for
// a million table cells: the date part is made once per local day, the time
// part once per time of day, the local offset once per day (and once per
// quarter hour on a day the zone changes: changes fall on quarter hours). And whether that text holds a filter
// text, answered from the parts where it can.
#include "utils/textsearch.h"

#include <QHash>
#include <QLocale>
#include <QString>

#include <limits>
#include <vector>

class LocalDateTexts {
public:
    explicit LocalDateTexts(const QLocale &locale = QLocale());

    QString text(qint64 msecs);
    // Whether text(msecs) holds the needle (textsearch::Needle::foundIn).
    // The answers are kept for the needle: forgetNeedle() when it changes.
    bool holds(qint64 msecs, const textsearch::Needle &needle);
    void forgetNeedle();
    // False when no text of any moment can hold the needle: it has a
    // character, or two characters side by side, that no date or time text
    // of the locale has (a quick answer for a filter text, before the rows
    // are asked).
    bool mayHold(const textsearch::Needle &needle);

private:
    struct Local {
        qint64 day;  // days since 1970-01-01, local
        int time;    // the key of the time of day: its second, or its minute when the format shows none
    };
    Local local(qint64 msecs);
    const QString &dayText(qint64 day);
    const QString &timeText(int time);

    // In front of the hashes, a slot per day number modulo 4,096, which the
    // days of eleven years never share: a moment's offset and whether its
    // day's text holds the needle come from arrays, not from hash lookups,
    // for a million rows at a filter keystroke.
    static constexpr size_t kDaySlots = 4096;
    static constexpr qint64 kNoDay = std::numeric_limits<qint64>::min();
    struct OffsetSlot {
        qint64 utcDay = kNoDay;
        int offset = 0;
    };
    struct HoldsSlot {
        qint64 day = kNoDay;
        bool holds = false;
    };

    QLocale m_locale;
    QString m_dateFormat;
    QString m_timeFormat;
    bool m_seconds = false;             // the time format shows seconds
    QHash<qint64, int> m_offsets;         // UTC day since the epoch -> offset from UTC in seconds
    QHash<qint64, int> m_quarterOffsets;  // on days whose offset changes: quarter hour -> offset
    QHash<qint64, QString> m_days;
    std::vector<QString> m_times;       // by time key, made when first asked for
    std::vector<bool> m_timeMade;
    std::vector<OffsetSlot> m_offsetSlots;
    // For the needle last asked about: per day, and per time 0 unknown, 1 no, 2 yes.
    std::vector<HoldsSlot> m_dayHolds;
    std::vector<quint8> m_timeHolds;
    QString m_buffer;
    QString m_characters;  // every character a text may have, case-folded; made when first asked for
    std::vector<quint32> m_pairs;  // every two neighbours a text may have, a digit for any digit, sorted
};
