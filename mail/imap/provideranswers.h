#pragma once
// What the big providers mean by their answers, in one place: a pure function
// from one status response (tagged or untagged: status, response code, text)
// to a typed signal the run acts on. Most of these answers are no standard:
// the providers' own texts are matched where they have no response code.
#include "mail/imap/imapparser.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace imap {

enum class ProviderSignal {
    None,
    Throttled,           // slow down, then go on; a refused command is sent again after the pause
    DailyCap,            // the account's allowance (commands or bytes) is used up: stop now
    SessionExpired,      // the server ends the session (after a long one, or at the daily cap)
    RateLimited,         // a rate limit that ends the session
    TooManyConnections,  // at login: the account has too many connections open
    NeedsId,             // the server opens no folder until the client has sent ID
    MessageLimit,        // the command named more messages than the server handles at once
};

const char *signalName(ProviderSignal s);

struct ProviderAnswer {
    ProviderSignal signal = ProviderSignal::None;
    Status status = Status::None;         // of the response it came with
    std::optional<qint64> backoffMs;      // Throttled: the pause the server suggests
    std::optional<quint32> messageLimit;  // MessageLimit: messages the server handles per command
    // MessageLimit on OK: the lowest UID the command covered; the messages
    // below it were left out and must be asked for again.
    std::optional<quint32> lowestUid;
    QString text;                         // the server's own words (its response text)

    explicit operator bool() const { return signal != ProviderSignal::None; }
    // The run cannot go on on this account now: it ends with the server's text.
    bool endsRun() const;
};

// The signal of one status response (OK, NO, BAD, BYE, PREAUTH), or None.
ProviderAnswer classify(Status status, const QByteArray &code, const QByteArray &codeArgs, const QByteArray &text);
ProviderAnswer classify(const Response &r);

// Messages the server handles per command, from MESSAGELIMIT=<n> among its
// capabilities (RFC 9738); nothing when it announces none.
std::optional<quint32> messageLimit(const QList<QByteArray> &capabilities);

} // namespace imap
