#pragma once
// What makes a found value a contact: in how many messages of the run it
// appears, when the first and the last of them were sent, and for an e-mail
// address the name written with it most often. Pure functions over header
// bytes, and the run's book of figures.
#include "mail/extract/runreport.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace contacts {

// One mailbox of an address header: the address as written and the display
// name (encoded words decoded, quotes and surrounding blanks removed; empty
// when there is none, or when it only repeats the address).
struct NamedAddress {
    QString address;
    QString name;
};

// The mailboxes of one address header's raw value (RFC 5322 address-list:
// "Name <a@b>", "\"Last, First\" <a@b>", "a@b (Name)", groups, comments,
// obsolete forms). Lenient: what cannot be read is passed over.
std::vector<NamedAddress> parse_address_list(const QByteArray &value);

// The mailboxes of From, To, Cc and Bcc of a header block (or a whole
// message), in that order.
std::vector<NamedAddress> message_addresses(const QByteArray &headerBlock);

// A Date header's value (RFC 5322 date-time, obsolete forms included: a
// two-digit year, named zones, no seconds, comments) as milliseconds since
// the epoch in UTC; nothing when it cannot be read.
std::optional<qint64> parse_date(const QByteArray &value);
// The Date header of a header block, read as above.
std::optional<qint64> message_date(const QByteArray &headerBlock);
// An INTERNALDATE ("17-Jul-1996 02:44:25 -0700"), as above.
std::optional<qint64> parse_internal_date(const QByteArray &value);

// ISO 8601 in UTC with a Z, to the second: "2024-03-05T10:30:00Z".
QString iso_utc(qint64 msecs);

using Figures = ValueFigures;
using FigureUpdate = FiguresUpdate;

// The figures of every value of a run, by index. A message is counted
// once per value however often the value appears in it. A run may count
// hundreds of thousands of values: each takes 48 bytes here, and its names.
class FigureBook {
public:
    // The value at `index` (a new index is the next one) appears in a
    // message sent at `sent` (when known), with these names written with it
    // in the message (each counted once for the message).
    void seen(int index, std::optional<qint64> sent, const QStringList &names);
    Figures figures(int index) const;
    // The same without the name (the journal keeps the names apart).
    Figures counts(int index) const;
    int size() const { return int(m_values.size()); }

    // Who asks what changed: the reports and the journal keep apart.
    enum Reader { Reports = 0, Journal = 1 };
    // The indexes of the figures changed since this reader's last call, in order.
    std::vector<int> takeChanged(Reader reader);
    std::vector<FigureUpdate> takeChangedFigures(Reader reader);

    // A value's names and how often each was written, in the order first seen.
    struct NameCount {
        QString name;
        int count = 0;
    };
    std::vector<NameCount> names(int index) const;
    // For the journal: the value's names whose counts changed since the last
    // call (all of them the first time), with their counts now, in the order
    // first seen. Laid over what the journal has, they give names(index).
    std::vector<NameCount> takeChangedNames(int index);
    // Restores a value as a journal kept it (the next index); its names
    // count as taken.
    void restore(const Figures &f, const std::vector<NameCount> &names);

private:
    static constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();
    struct Named {
        QString name;
        uint hash = 0;  // of the name: a value may be written with hundreds
        int count = 0;
        int taken = 0;  // the count takeChangedNames() last gave
    };
    // A value's names beyond this many are not counted (a name takes a
    // header of its own: memory runs out long before).
    static constexpr quint32 kMaxNames = (1u << 30) - 2;
    struct Value {
        Value() : best(0), changed(0) {}
        qint64 first = kNoTime;
        qint64 last = kNoTime;
        int messages = 0;
        quint32 best : 30;    // the place of the most written name + 1 (the first on a tie); 0: none
        quint32 changed : 2;  // a bit a reader
        std::vector<Named> names;
    };
    Value &at(int index);
    void markChanged(int index, Value &v);

    // A deque: a new value never moves the others.
    std::deque<Value> m_values;
    std::vector<int> m_changed[2];
};

} // namespace contacts
