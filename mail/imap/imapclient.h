#pragma once
// An IMAP4rev1 client over implicit TLS (port 993) for worker threads without
// an event loop: every wait is limited by the connection's time-out. The
// bytes travel through a Transport (transport.h: the socket, the proxy, TLS,
// compression); the commands go through a Pipeline (pipeline.h), so several
// can be in flight at once. The plain calls below send one command and wait
// for its end, submit()/wait() let the caller keep many going.
//
// Failures throw imap::ImapError, whose Failure names the kind (host not
// found, time-out, TLS, proxy, login refused, connection lost ...). The
// answers a caller passes over (a NO to STORE or EXPUNGE) do not throw.
//
// Typical use from a worker's run():
//   imap::Client c;
//   c.open(server, netstate::snapshot());
//   c.login(account, apppass);
//   c.select(label);                            // encoded name, as LIST gave it
//   for (quint32 uid : c.uidSearchAll()) {
//       imap::CommandId id = c.submit(imap::Client::fetchBody(uid, size));
//       ...  c.wait(id) ...
//   }
//   c.logout();
// The destructor drops the connection without LOGOUT.
#include "mail/imap/endpoint.h"
#include "mail/imap/imaperror.h"
#include "mail/imap/imapparser.h"
#include "mail/imap/pipeline.h"
#include "mail/imap/transport.h"
#include "utils/netstate.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace imap {

// A folder of the listing and how many messages it holds, where known.
struct Folder {
    ListEntry entry;
    std::optional<quint32> messages;
};

// What SELECT found.
struct Selected {
    bool readOnly = false;               // the server opened the mailbox read-only
    std::optional<quint32> exists;
    std::optional<quint32> uidValidity;
};

class Client {
public:
    Client();
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // TCP to port 993 of host (resolved here), directly or through the
    // snapshot's proxy, then TLS with the host name verified against the
    // trusted authorities, then the greeting, which must be OK. The
    // snapshot's effective time-out limits the connect and every later wait.
    void open(const QString &host, const netstate::Snapshot &snap);
    // The same to the endpoint's host and port, through its proxy, with its
    // time-out (the account and credential are log_in's business).
    void open(const Endpoint &endpoint);
    // LOGIN; anything but OK fails (LoginRefused with the server's text).
    // Returns the text that came with the OK (for example "[CAPABILITY ...]
    // Logged in"). The password never appears in an error or a diagnostic.
    // An account or password that a quoted string cannot carry (a character
    // outside ASCII, CR, LF) goes as a literal of its UTF-8 bytes:
    // non-synchronizing where the server offers LITERAL+ (or LITERAL- and it
    // is short enough), else synchronizing, each piece after the server's
    // continuation request. Only NUL cannot be sent (CannotSend).
    // `identifyToo`: ID as well (see identify()), right behind the LOGIN
    // where it goes on one line and the server announced ID before the
    // login: one round trip for both.
    QByteArray login(const QString &account, const QString &password, bool identifyToo = false);
    // AUTHENTICATE with a mechanism in which the client speaks once (the
    // token mechanisms): `initialResponse`, already base64-encoded, goes on
    // the command line where the server offers SASL-IR (RFC 4959), else
    // after the server's first, empty challenge. A challenge after it is the
    // server's refusal (an error report, RFC 7628 3.2.2): it is kept in the
    // failure (Failure::saslChallenge) and answered with
    // `errorAcknowledgement` (base64; empty: an empty line), after which the
    // server ends the command with NO. Any further challenge is answered
    // with "*", which cancels the exchange (RFC 3501 6.2.2), so a server that
    // keeps asking ends it with BAD. Anything but OK fails with LoginRefused
    // and the server's text. The response never appears in an error or a
    // diagnostic.
    // `refusedKind` is the kind of the failure when the server refuses
    // (LoginRefused for a password, as with LOGIN).
    QByteArray authenticate(const QByteArray &mechanism, const QByteArray &initialResponse,
                            const QByteArray &errorAcknowledgement = QByteArray(),
                            ErrorKind refusedKind = ErrorKind::SignInRefused);
    // ID (RFC 2971) with the program's name and version, once a connection,
    // where the server offers it (Gmail asks clients for it; 163.com opens
    // no folder without it). The server's answer, NO and BAD included, is
    // passed over: it never ends a login. True when it was sent.
    bool identify();
    // ENABLE (RFC 5161) of these extensions where the server offers ENABLE;
    // returns those the server enabled (its ENABLED response), upper-cased.
    // After ENABLE UIDONLY (RFC 9586) the server sends UIDFETCH responses,
    // which the pipeline routes by UID like FETCH responses; this client
    // names messages by UID only.
    QList<QByteArray> enable(const QList<QByteArray> &extensions);
    // Messages one command may name: kMaxMessagesPerCommand, or the server's
    // MESSAGELIMIT when it announces a lower one.
    int messagesPerCommand();
    // The server's capabilities, upper-cased (as announced, else asked).
    QList<QByteArray> capability();
    bool hasCapability(const QByteArray &name);
    // LIST reference pattern: the LIST responses in the order received. NO
    // and BAD fail.
    std::vector<ListEntry> list(const QString &reference, const QString &pattern);
    // Every folder (LIST "" "*") with its message count where the server
    // tells it: LIST-STATUS (RFC 5819) where offered, else one STATUS
    // (MESSAGES) per folder that can be selected, all in flight at once. A
    // folder the server will not count has none; LIST failing fails.
    // `listStatus` false asks by STATUS even where LIST-STATUS is offered.
    std::vector<Folder> listWithCounts(bool listStatus = true);
    // SELECT. NO fails and leaves no mailbox selected; BAD, or a name that
    // cannot be sent, fails with the selection unchanged. A read-only
    // selection is reported, not refused: what to do with it is the caller's
    // business. A NO that asks for the client's ID first (see
    // provideranswers.h) is answered with ID and one more SELECT, when this
    // connection has not sent ID yet.
    Selected select(const QString &mailbox);
    // SELECT and UID SEARCH with these keys sent together: one round trip
    // for both where the SELECT goes through as sent; else the SEARCH is
    // asked again once the selection stands (a throttle, ID first, see
    // select()). Fails as select() and uidSearch() do.
    struct Opened {
        Selected selected;
        std::vector<quint32> uids;
    };
    Opened selectAndSearch(const QString &mailbox, const QByteArray &criteria);
    // UID SEARCH ALL: the UIDs of the SEARCH response, server order. A
    // server with MESSAGELIMIT answers for the highest UIDs only and names
    // the lowest it covered ("OK [MESSAGELIMIT 1000 23221]"): the rest is
    // searched below it, page by page, and the pages joined in UID order.
    // A refusal or a reply without SEARCH response fails.
    std::vector<quint32> uidSearchAll();
    // UID SEARCH DELETED: the messages already flagged \Deleted, as above.
    std::vector<quint32> uidSearchDeleted();
    // UID SEARCH with the given keys ("SENTSINCE 1-Mar-2024"), as above.
    // `answered`: the answer of its first page, already asked.
    std::vector<quint32> uidSearch(const QByteArray &criteria, std::optional<Result> answered = std::nullopt);

    // Commands for submit(). fetchItems asks for data items of the messages
    // of a UID set, as written in the command ("BODYSTRUCTURE",
    // "BODY.PEEK[1.MIME]" ...); they come back in FetchData named as the
    // server names them (itemName: "BODY[1.MIME]", "BODY[]<100>" for
    // BODY.PEEK[]<100.2>). fetchBody asks for one
    // message whole without marking it seen (fetchBodies for several); its
    // data item is "BODY[]". fetchSizes asks for the size of the messages
    // (RFC822.SIZE) and, where the server offers them, items such as their
    // identity across folders ("X-GM-MSGID", "EMAILID"). storeFlags adds
    // flags silently to the messages of a UID set.
    static Command fetchItems(const std::vector<quint32> &uids, const QList<QByteArray> &items, qint64 expectedBytes);
    static QByteArray itemName(const QByteArray &item);
    static Command fetchBody(quint32 uid, qint64 expectedBytes);
    static Command fetchBodies(const std::vector<quint32> &uids, qint64 expectedBytes);
    // The sizes of these messages (at most messagesPerCommand()), with extra items.
    static Command fetchSizes(const std::vector<quint32> &uids, const QList<QByteArray> &extra = {});
    static Command storeFlags(const std::vector<quint32> &uids, const QByteArray &flagList);
    // Takes flags away silently from the messages of a UID set.
    static Command removeFlags(const std::vector<quint32> &uids, const QByteArray &flagList);

    // Limits of the pipeline: commands in flight and the byte budget. A
    // lower limit holds back what is queued until enough has ended.
    void setLimits(Pipeline::Limits limits);
    Pipeline::Limits limits() const { return m_limits; }
    // Sends nothing new for `ms` milliseconds while the answers of what is in
    // flight keep being read (a provider's back-off, see backoff.h). Returns
    // early when `stop` says so, or when the connection is lost; true when
    // the whole pause went by.
    bool pause(qint64 ms, const std::function<bool()> &stop = {});
    // Queues a command; it goes out as soon as the limits allow.
    CommandId submit(Command c);
    // Sends and reads until the command has ended and returns its result.
    // A lost connection (time-out, broken, the server breaking the protocol)
    // ends it as Lost with the Failure; that never throws.
    Result wait(CommandId id);
    // See Pipeline::release, Pipeline::cancel and Pipeline::discard.
    void release(CommandId id);
    bool cancel(CommandId id);
    void discard(CommandId id);

    // COMPRESS DEFLATE (RFC 4978) where the server offers COMPRESS=DEFLATE:
    // from its OK on, both directions are compressed. False when the server
    // does not offer it or answers NO; true when it is on (also already).
    bool compress();
    bool compressing() const { return m_link.compressing(); }
    // Connected straight (no proxy) to a server on this machine (a loopback
    // address), where compression only costs time.
    bool serverOnThisMachine() const { return m_link.serverOnThisMachine(); }
    // Bytes read from the connection since open(), as they came over the
    // link (compressed while compressing).
    qint64 bytesReceived() const { return m_link.bytesReceived(); }

    // EXPUNGE, and UID EXPUNGE of a UID set (UIDPLUS): the messages the
    // server reported removed while it ran; nothing when it answered NO.
    std::optional<int> expunge();
    std::optional<int> uidExpunge(const std::vector<quint32> &uids);
    // CLOSE; a NO is passed over; afterwards no mailbox is selected.
    void close();
    // UNSELECT where the server lists it among its capabilities, else fails.
    void unselect();
    // LOGOUT, then the connection is closed.
    void logout();
    // UNSELECT, where the server offers it and a mailbox is selected, and
    // LOGOUT sent together, then the connection is closed. A refused
    // UNSELECT is returned, not thrown (the LOGOUT goes on, and leaves
    // without expunging as well).
    std::optional<Failure> unselectAndLogout();
    // Drops the connection without LOGOUT.
    void abort();
    // Message bytes the commands sent announced and have not brought yet.
    qint64 bytesToCome() const { return m_pipe.bytesToCome(); }

    // Lets another thread end this client's waits: soon after *flag turns
    // true (within about a tenth of a second; a lookup of the server's name
    // may take a little longer), the wait under way ends, the connection is
    // dropped and the call fails with ErrorKind::Cancelled (wait() ends the
    // command as Lost with that failure). The flag must outlive the client;
    // nullptr (the default) makes the waits uncancellable again.
    void setCancelFlag(const std::atomic<bool> *flag) { m_link.setCancelFlag(flag); }

    // Sees the reply of every command this client sends and waits for by
    // itself (SELECT, SEARCH, EXPUNGE, UNSELECT, ...; not what is submit()ted):
    // true sends the command again. It may throw, which ends the call.
    // Empty (the default): replies are taken as they come.
    using ReplyCheck = std::function<bool(const Result &)>;
    void setReplyCheck(ReplyCheck check) { m_replyCheck = std::move(check); }

    bool isOpen() const;
    bool hasSelection() const { return m_selected; }
    const MailboxState &mailbox() const { return m_pipe.state(); }
    // How the connection ended, when it did.
    const std::optional<Failure> &failure() const { return m_pipe.failed(); }

private:
    void requireUsable(const char *cmd, bool needsSelection) const;
    // One command sent and waited for; a lost connection throws.
    Result run(Command c);
    // Sends what may go out, then reads what has arrived; with `block`, waits
    // for at least one chunk (a time-out or a broken connection ends every
    // command as Lost).
    void pump(bool block);
    void flushOut();
    // Feeds what the link holds to the pipeline (with `block`, waiting for it).
    void readArrived(bool block);
    // The link failed (time-out, closed, cancelled): every command ends Lost.
    void linkFailed();
    void sendId();
    static Command idCommand(bool exclusive);
    Command selectCommand(const QString &mailbox);
    static Command searchCommand(const QByteArray &keys);
    // What select() makes of the SELECT's answer `r` (c sent again after ID
    // where the server asks for it).
    Selected selected(const Command &c, Result r);
    void finishLogout(const Result &r);
    void lose(const Failure &f);
    [[noreturn]] void openFailed(Failure f);
    void openAt(const QString &host, quint16 port, const std::optional<netstate::Proxy> &proxy, int timeoutMs);

    Transport m_link;
    Pipeline::Limits m_limits;
    ReplyCheck m_replyCheck;
    Pipeline m_pipe;
    bool m_selected = false;
    bool m_identified = false;  // ID went out on this connection
};

// A folder that can be selected: neither \Noselect nor \NonExistent
// (RFC 5258; Gmail's "[Gmail]" parent is one).
bool isSelectable(const ListEntry &e);

// The UIDs as an IMAP sequence set, runs joined ("1:3,7,9:10"); the order of
// the list does not matter, repeats count once.
QByteArray uidSet(std::vector<quint32> uids);

// Messages one command names at most. Yahoo and AOL announce
// MESSAGELIMIT=1000 and answer only part of a larger command; Microsoft's
// servers are reported to fail FETCH sets from about 1,900 messages.
constexpr int kMaxMessagesPerCommand = 1000;

// The UIDs in order, cut into runs of at most `perBatch` (at least 1).
std::vector<std::vector<quint32>> uidBatches(const std::vector<quint32> &uids, int perBatch);

} // namespace imap
