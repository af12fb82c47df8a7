#pragma once
// A blocking IMAP4rev1 client over implicit TLS (port 993), for worker
// threads without an event loop: every wait is a waitFor...() call limited by
// the connection's time-out. Commands throw imap::ImapError on failure; the
// replies that the callers pass over (a NO to STORE, EXPUNGE, CLOSE) do not.
//
// Typical use from a worker's run():
//   imap::Client c;
//   c.open(server, netstate::snapshot());
//   c.login(account, apppass);
//   c.select(label);                // encoded name, as LIST gave it
//   for (quint32 n : c.search_all()) {
//       if (auto raw = c.fetch_rfc822(n)) { ... }
//       c.store_deleted(n);
//   }
//   c.expunge(); c.close(); c.logout();
// The destructor drops the connection without LOGOUT.
#include "mail/imap/imapparser.h"
#include "mail/imap/imapstream.h"
#include "utils/netstate.h"

#include <QByteArray>
#include <QList>
#include <QSslSocket>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace imap {

class ImapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Beside the stream's own limits (imapstream.h), which end the connection:
// untagged data beyond this fails the command.
constexpr qint64 kMaxKeptBytes = 256ll << 20; // untagged data kept for one command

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
    // LOGIN; anything but OK fails. Returns the text that came with the OK
    // (for example "[CAPABILITY ...] Logged in"). The password never appears
    // in an error or a diagnostic.
    QByteArray login(const QString &account, const QString &password);
    // The server's capabilities, upper-cased (asked once, then cached).
    QList<QByteArray> capability();
    // LIST reference pattern: the LIST responses in the order received. NO
    // and BAD fail.
    std::vector<ListEntry> list(const QString &reference, const QString &pattern);
    // SELECT (read-write). NO fails and leaves no mailbox selected; an OK
    // with READ-ONLY fails, and then every command but SELECT fails at once;
    // BAD, or a name that cannot be sent, fails with the selection unchanged.
    void select(const QString &mailbox);
    // SEARCH ALL: the numbers of the first SEARCH response, server order. A
    // refusal or a reply without SEARCH response fails.
    std::vector<quint32> search_all();
    // FETCH n (RFC822): the message bytes when the first FETCH response of
    // the reply carries the RFC822 item as a string; nothing otherwise (an
    // unsolicited flag update received first, an OK without FETCH data, a NO).
    std::optional<QByteArray> fetch_rfc822(quint32 n);
    // STORE n +FLAGS (\Deleted); a NO is passed over.
    void store_deleted(quint32 n);
    // EXPUNGE; a NO is passed over.
    void expunge();
    // CLOSE; a NO is passed over; afterwards no mailbox is selected.
    void close();
    // UNSELECT where the server lists it among its capabilities, else fails.
    void unselect();
    // LOGOUT, then the connection is closed.
    void logout();
    // Drops the connection without LOGOUT.
    void abort();

    bool isOpen() const;
    bool hasSelection() const { return m_sel != Selection::None; }
    bool isReadOnly() const { return m_sel == Selection::ReadOnly; }

private:
    enum class Selection { None, ReadWrite, ReadOnly };
    struct Reply {
        Response tagged;
        std::vector<Response> untagged;  // only those the command keeps
    };
    using Keep = bool (*)(const Response &, const std::vector<Response> &kept);

    Reply command(const QByteArray &name, const QByteArray &args, Keep keep);
    void requireUsable(const char *cmd, bool needsSelection);
    QByteArray readResponseBytes();
    void waitForData();  // at least one more byte fed to m_stream, or broken()
    [[noreturn]] void broken(const QString &why);
    void noteCapabilities(const Response &r);

    std::unique_ptr<QSslSocket> m_sock;
    ResponseAssembler m_stream;
    int m_timeoutMs = netstate::kInitialTimeoutMs;
    int m_nextTag = 1;
    bool m_broken = false;
    Selection m_sel = Selection::None;
    std::optional<QList<QByteArray>> m_caps;
};

} // namespace imap
