#pragma once
// Reads the messages of the selected mailbox for a scan, in the order given
// (the SEARCH order), whatever order the answers come in, keeping a window
// of messages asked for ahead so that the link stays busy.
//
// Each message is read one of three ways:
//  - not at all: one already scanned in an earlier label of the run (the
//    same identity across folders, X-GM-MSGID or EMAILID);
//  - whole (UID FETCH set (BODY.PEEK[])): lean reading off, a message under
//    the size from which lean reading pays, and every message lean reading
//    gives up on;
//  - lean (leanread.h): step 1 UID FETCH set (BODYSTRUCTURE BODY.PEEK[HEADER])
//    for a group of messages, then step 2 the first bytes of the body, or
//    the part headers and the chosen part (one command for the messages that
//    need the same items). A window so costs one extra round trip, not one
//    per message; a message whose first bytes fell short takes one more.
// A server that refuses BODYSTRUCTURE (NO or BAD) gets whole messages from
// then on.
//
// A message whose answer is shorter than the server announced (its
// RFC822.SIZE, a part's size in BODYSTRUCTURE, the bytes a partial fetch
// asked for before the end) is asked for whole once more; if that is short
// too, it counts as not read whole (Read::complete). A message larger than
// kMaxWholeBytes is never asked for whole: it is unreadable when lean
// reading cannot take it.
//
// Memory: the messages asked for and not yet handed out count with the bytes
// they are expected to bring (whole: their size; lean: an estimate, then
// what the plan names); no more are asked for while that exceeds the byte
// budget, but a message that must be read is always asked for.
#include "mail/extract/leanread.h"
#include "mail/extract/message.h"
#include "mail/extract/pace.h"
#include "mail/imap/bodystructure.h"
#include "mail/imap/imapclient.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace extract {

// One message of a label as the size query found it.
struct MessageRef {
    quint32 uid = 0;
    qint64 size = -1;     // RFC822.SIZE; -1 when the server gave none
    QByteArray identity;  // X-GM-MSGID or EMAILID, empty when there is none
    std::optional<qint64> internalDate;  // INTERNALDATE, ms since the epoch (UTC)
};

class MessageReader {
public:
    struct Options {
        int window = 512;               // messages asked for and not yet handed out
        int group = 32;                 // messages named by one FETCH at most
        qint64 byteBudget = 16ll << 20;
        bool lean = true;
        qint64 wholeBelow = 0;          // messages of fewer bytes are read whole
        // Told of every answer (throttles, limits); none: answers are taken as they come.
        Pace *pace = nullptr;
    };

    struct Read {
        enum class Kind {
            Texts,      // read: texts holds them
            Duplicate,  // scanned in an earlier label: not fetched
            Missing,    // the server gave no data and no refusal (expunged meanwhile)
            Refused,    // the server refused it (problem says how)
            Unreadable, // the message cannot be walked (problem says why)
        };
        Kind kind = Kind::Missing;
        int position = 0;  // index into the messages
        quint32 uid = 0;
        std::optional<MessageTexts> texts;
        QByteArray header;  // Texts: the message's header block (or the whole message)
        bool lean = false;  // read lean
        // Every byte the server announced came: the message (or the parts
        // of it the search reads) was read whole. False: it came shorter
        // than announced, also when asked again; its texts are scanned as
        // they came, and it is never marked.
        bool complete = true;
        QByteArray whyWhole;  // read whole after lean reading gave up: why
        QString problem;
    };

    // `alreadyScanned` tells a message scanned in an earlier label by its
    // identity. Reading starts at position `start`.
    MessageReader(imap::Client &client, std::vector<MessageRef> messages, Options options,
                  std::function<bool(const QByteArray &identity)> alreadyScanned, int start = 0);
    ~MessageReader();
    MessageReader(const MessageReader &) = delete;
    MessageReader &operator=(const MessageReader &) = delete;

    // The next message in order, once it has come; nothing at the end.
    // Throws ImapError when the connection is gone.
    std::optional<Read> next();
    // Drops what is asked for and not handed out (a stop).
    void abandon();

    int position() const { return m_cur; }
    const std::vector<MessageRef> &messages() const { return m_msgs; }
    // Lean reading is off for the rest of the reader (off from the start,
    // or the server refused BODYSTRUCTURE).
    bool leanOff() const { return !m_opt.lean; }

    // Bytes counted for a message whose size the server did not give, and
    // for step 1 of lean reading before its answer says more.
    static constexpr qint64 kUnknownSize = 64 << 10;
    static constexpr qint64 kMaxWholeBytes = 48ll << 20;
    static constexpr qint64 kStep1Estimate = 8 << 10;

private:
    enum class Stage { Whole, Step1, Step2, Ready };
    struct Slot {
        Stage stage = Stage::Whole;
        Read read;
        qint64 expected = 0;  // bytes counted against the budget
        QByteArray raw;       // the whole message
        bool haveRaw = false;
        imap::BodyPart structure;
        QByteArray header;
        lean::Plan plan;
        bool retried = false;  // the first bytes asked for a second time
        bool wholeAgain = false;  // asked for whole a second time, after a short answer
    };
    enum class Step { Whole, Step1, Step2 };
    struct Pending {
        imap::CommandId id = 0;
        Step step = Step::Whole;
        std::vector<int> positions;
        QList<QByteArray> items;  // what it asked for, to ask again after a throttle
        qint64 bytes = 0;
    };

    Slot &slot(int position) { return m_slots[size_t(position - m_cur)]; }
    void fill();
    std::vector<quint32> uidsAt(const std::vector<int> &positions) const;
    void submit(Step step, const std::vector<int> &positions, const QList<QByteArray> &items, qint64 bytes);
    void submitWhole(const std::vector<int> &positions);
    void submitStep2(const std::vector<int> &positions);
    void takeOne();
    void onWhole(const imap::Result &r, const Pending &p);
    void onStep1(const imap::Result &r, const Pending &p);
    void onStep2(const imap::Result &r, const Pending &p);
    void setExpected(Slot &s, qint64 bytes);
    void finish(Slot &s);

    imap::Client &m_client;
    std::vector<MessageRef> m_msgs;
    Options m_opt;
    std::function<bool(const QByteArray &)> m_alreadyScanned;
    int m_cur = 0;   // next to hand out
    int m_next = 0;  // next to ask for
    std::deque<Slot> m_slots;        // positions [m_cur, m_next)
    std::deque<Pending> m_pending;   // commands in the order sent
    qint64 m_held = 0;
};

} // namespace extract
