#pragma once
// The command pipeline of one IMAP connection, as plain state over bytes (no
// socket, no thread, no time): commands wait in a queue and go out while
// fewer than a limit are in flight and the message bytes they announce stay
// within a byte budget; the server's bytes come back in, are cut into
// responses and matched to their commands, tagged replies by tag and FETCH
// data by UID (a UIDFETCH response of a server in UIDONLY mode, RFC 9586,
// carries the UID in place of the sequence number). Everything else the server says (EXISTS, EXPUNGE, flag updates
// for other messages, capabilities, BYE) is mailbox state, never a command's
// data. Every command ends with exactly one Result.
//
// The client (imapclient.h) writes what takeSendable() gives and feeds what
// the socket reads into receive().
#include "mail/imap/imaperror.h"
#include "mail/imap/imapparser.h"
#include "mail/imap/imapstream.h"
#include "mail/imap/provideranswers.h"

#include <QByteArray>
#include <QList>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace imap {

enum class Outcome {
    Ok,         // tagged OK
    No,         // tagged NO
    Bad,        // tagged BAD, or an answer that could not be used (Result::problem)
    Lost,       // the connection ended before the answer (Result::failure says why)
    Cancelled,  // taken back before it was sent
};

const char *outcomeName(Outcome o);

// UIDs a FETCH command asks for: closed ranges; kLastUid stands for "*".
constexpr quint32 kLastUid = 0xffffffffu;
struct UidRange {
    quint32 first = 0;
    quint32 last = 0;
};

struct Command {
    QByteArray name;         // "LOGIN", "UID FETCH", ...
    QByteArray args;         // encoded arguments, without tag and CRLF
    // Sent only when nothing else is in flight, and nothing is sent after it
    // until it has ended (LOGIN, SELECT, EXPUNGE, LOGOUT ...).
    bool exclusive = false;
    // An exclusive command that what is queued after it may follow at once,
    // without waiting for its answer: still sent only when nothing else is
    // in flight (LOGIN on one line, SELECT, UNSELECT before LOGOUT). What
    // follows goes to the server in order and fails there when it fails.
    bool followed = false;
    bool selects = false;    // SELECT/EXAMINE: the mailbox state starts afresh when it is sent
    bool secret = false;     // the line holds a password: wiped once written, never kept
    QByteArray collect;      // untagged responses of this name belong to it ("LIST", "SEARCH")
    QByteArray collectAlso;  // and of this one (LIST-STATUS: "STATUS")
    // FETCH data for these UIDs belongs to it: each of fetchItems that a
    // FETCH response carries (names compared without regard to case), also
    // when the server spreads a message's items over several responses.
    std::vector<UidRange> uids;
    std::vector<QByteArray> fetchItems;  // "BODY[]", "RFC822.SIZE", "BODY[1.MIME]" ...
    // Message bytes its answer is expected to bring, counted against the
    // byte budget from sending until the caller releases the result.
    qint64 announcedBytes = 0;
    // Answer to a continuation request ("+ ...") while it is in flight
    // (SASL); without it a continuation request is a protocol error.
    std::function<QByteArray(const QByteArray &text)> continuation;

    bool collects(const QByteArray &untagged) const
    {
        return !untagged.isEmpty() && (untagged == collect || untagged == collectAlso);
    }
};

struct FetchData {
    quint32 uid = 0;
    quint32 seq = 0;   // the message sequence number the server gave
    QByteArray name;   // which of the command's fetchItems, as the command names it
    Value item;        // its value (a string for BODY[], a number for RFC822.SIZE)
};

struct Result {
    Outcome outcome = Outcome::Lost;
    Response tagged;                  // Ok, No, Bad: the tagged reply
    std::vector<Response> collected;  // untagged responses named by Command::collect, in order
    std::vector<FetchData> fetched;   // FETCH data routed to it by UID, in arrival order
    QString problem;                  // Bad although the tag said OK: why the answer is unusable
    std::optional<Failure> failure;   // Lost: why
    // What the provider meant by the tagged reply (a throttle, a limit ...);
    // for a Lost command, what it said before the connection ended.
    ProviderAnswer provider;
    bool ok() const { return outcome == Outcome::Ok; }
};

// Why a Lost command ended (a lost connection when nothing more is known),
// its text led by `command` when one is named.
Failure lostFailure(const Result &r, const char *command = nullptr);

// What the server said about the selected mailbox and the session.
struct MailboxState {
    std::optional<quint32> exists;
    quint32 expunged = 0;        // EXPUNGE responses since the selection
    quint32 flagUpdates = 0;     // FETCH responses that were no command's data
    std::optional<quint32> uidValidity;
    bool readOnly = false;       // [READ-ONLY] seen since the selection
    std::optional<QList<QByteArray>> capabilities;  // upper-cased, last announced
    std::optional<QByteArray> bye;                  // the text of a BYE
    // The last untagged status response (a BYE included) that carried a
    // provider's signal; it stays through a new selection.
    ProviderAnswer alert;
};

using CommandId = quint64;

// Untagged data kept for one command (LIST, SEARCH ...) beyond which its
// answer counts as unusable.
constexpr qint64 kMaxKeptBytes = 64ll << 20;

// What a server may send, whatever it announced: every FETCH response
// routed to a command counts against that command's cap (twice what the
// command announced, and kAnswerSlack more), repeated items included; all
// that the commands hold against kMaxAnswerBytes; and data nobody asked for
// (flag updates, data of other messages, status lines) against
// kMaxUnaskedBytes between two tagged replies. Past a cap the server breaks
// the protocol and the connection ends: a server that floods cannot make a
// run hold more, nor go on for ever.
constexpr qint64 kAnswerSlack = 8ll << 20;
constexpr qint64 kMaxAnswerBytes = 160ll << 20;
constexpr qint64 kMaxUnaskedBytes = 64ll << 20;

class Pipeline {
public:
    struct Limits {
        int maxInFlight = 1;
        qint64 byteBudget = 0;  // 0: no budget
    };

    Pipeline() = default;
    explicit Pipeline(Limits limits) : m_limits(limits) {}
    void setLimits(Limits limits) { m_limits = limits; }
    Limits limits() const { return m_limits; }

    // While paused nothing new goes out (continuation answers do); what is
    // in flight still ends as its answers come.
    void setPaused(bool paused) { m_paused = paused; }
    bool paused() const { return m_paused; }

    // Queues a command. After a failure it ends at once as Lost.
    CommandId enqueue(Command c);
    // The lines that may go out now, oldest first (continuation answers
    // before anything else); they count as in flight from here on.
    QByteArray takeSendable();
    // Server bytes as read, in any cut. A protocol error ends every command
    // (see failed()).
    void receive(const QByteArray &bytes) { receive(bytes.constData(), bytes.size()); }
    void receive(const char *data, qint64 size);
    // One complete response as the assembler gives it.
    void dispatch(const QByteArray &response);

    // The result of an ended command, taken once.
    bool isDone(CommandId id) const { return m_done.count(id) != 0; }
    std::optional<Result> take(CommandId id);
    // Gives back the budget of a taken result once its data is consumed.
    void release(CommandId id);
    // Takes back a command not yet sent: it ends Cancelled. False when it
    // has gone out already (or ended).
    bool cancel(CommandId id);
    // No longer wanted: a queued command is dropped, an in-flight one has
    // its data dropped as it arrives, an ended one its result; the budget
    // is given back as soon as nothing of it is held.
    void discard(CommandId id);

    // The server's greeting: the first response of the connection, which no
    // command asked for. Nothing until it has come.
    const std::optional<Response> &greeting() const { return m_greeting; }
    // Capabilities change with authentication: the announced ones no longer count.
    void forgetCapabilities() { m_state.capabilities.reset(); }

    // The connection is gone: every queued and in-flight command ends Lost.
    void fail(const Failure &f);
    const std::optional<Failure> &failed() const { return m_failure; }

    const MailboxState &state() const { return m_state; }
    bool idle() const { return m_inFlight.empty() && m_queue.empty(); }
    qint64 heldBytes() const { return m_held; }
    // Message bytes the commands in flight announced and have not brought yet.
    qint64 bytesToCome() const;

private:
    struct Entry {
        CommandId id = 0;
        Command cmd;
        QByteArray tag;
        Result result;
        qint64 keptBytes = 0;
        qint64 answerBytes = 0;  // FETCH responses routed to it
        bool discarded = false;
    };

    bool maySend(const Entry &e) const;
    void complete(Entry &e, Outcome o, bool sent);
    void routeUntagged(Response &r, qint64 size);
    void routeFetch(Response &r, qint64 size);
    // Bytes the server sent that no command asked for.
    void unasked(qint64 size);
    void unreadable(const QByteArray &response, const ParseError &e);
    void noteCodes(const Response &r);
    void protocolError(const QString &why);
    void giveBack(CommandId id);
    // The FETCH commands in flight by the UIDs they name (single UIDs in a
    // hash, wider ranges in a list), so that a FETCH response finds its
    // command without looking at every UID of every command.
    void indexFetch(const Entry &e);
    void unindexFetch(const Entry &e);
    Entry *inFlight(CommandId id);

    Limits m_limits;
    CommandId m_nextId = 1;
    int m_nextTag = 1;
    std::deque<Entry> m_queue;
    std::deque<Entry> m_inFlight;  // in the order sent
    std::unordered_multimap<quint32, CommandId> m_fetchByUid;
    std::vector<CommandId> m_fetchByRange;
    std::unordered_map<CommandId, Result> m_done;
    std::unordered_map<CommandId, qint64> m_budget;  // held bytes per command not yet released
    std::unordered_map<CommandId, qint64> m_answers; // answer bytes per ended command not yet released
    qint64 m_answerBytes = 0;  // answer bytes held by every command, in flight or ended
    qint64 m_unasked = 0;      // bytes nobody asked for since the last tagged reply
    QByteArray m_priority;  // continuation answers, sent before anything else
    qint64 m_held = 0;
    bool m_exclusiveInFlight = false;
    int m_followedInFlight = 0;  // exclusive commands in flight that others may follow
    bool m_paused = false;
    MailboxState m_state;
    ResponseAssembler m_stream;
    std::optional<Response> m_greeting;
    std::optional<Failure> m_failure;
};

} // namespace imap
