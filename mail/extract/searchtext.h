#pragma once
// What is searched in one message, the values one message yields, and the
// run-wide filter that lets each value through once.
#include "mail/extract/matchers.h"
#include "mail/extract/message.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace searchtext {

// The field switches of an extraction run.
struct Fields {
    bool subject = false;
    bool from = false;
    bool to = false;
    bool body = false;
    bool cc = false;
    bool bcc = false;

    bool any() const { return subject || from || to || body || cc || bcc; }
};

// Fields named by letters, as the benchmark's command line takes them:
// s Subject, f From, t To, b body, c Cc, B Bcc.
Fields fields_from_letters(const QString &letters);
// The letters of the chosen fields, in the order above ("sfb").
QString fields_letters(const Fields &fields);

// Subject, From, To, Cc, Bcc, body, always in this order: each chosen field
// adds its text followed by ", ".
QString build(const Fields &fields, const MessageTexts &texts);

// The values of one message: every match in order, repeats removed (the
// first occurrence stays; e-mail addresses compare without regard to case),
// empty values skipped, CR, LF and blanks trimmed from both ends.
QStringList message_values(matchers::DataKind kind, const QString &searchText);

// The key under which a value counts as a repeat: e-mail addresses are
// case-folded, zip codes and phone numbers compare exactly.
QString repeat_key(matchers::DataKind kind, const QString &value);

// The values reported so far in one run, each with its place in the order
// they were first found (0 for the first). A run may find hundreds of
// thousands: their keys lie one after another in blocks, in Latin-1 where
// they can, found through an open table of their hashes (some fifty bytes
// a value, where a hash of strings took a hundred and twenty).
class RunFilter {
public:
    explicit RunFilter(matchers::DataKind kind) : m_kind(kind) {}
    // True (and remembered) when the value was not reported before.
    bool admit(const QString &value) { return place(value).first; }
    struct Place {
        int index = 0;
        bool first = false;  // not reported before: remembered now
    };
    Place place(const QString &value);
    void clear();
    int size() const { return int(m_keys.size()); }

private:
    struct Slot {
        quint32 hash = 0;
        quint32 number = 0;  // the key's index + 1; 0: free
    };
    bool equal(quint32 index, const QString &key) const;
    quint32 add(const QString &key);
    void grow();

    matchers::DataKind m_kind;
    // A key: its length (the top bit set: UTF-16 units follow, else
    // Latin-1 bytes), then its characters.
    std::vector<std::unique_ptr<char[]>> m_blocks;
    size_t m_used = 0;
    size_t m_capacity = 0;
    std::vector<const char *> m_keys;  // by index
    std::vector<Slot> m_slots;         // a power of two, at most three quarters taken
};

} // namespace searchtext
