#pragma once
// How a run answers what a provider says about its pace, in one place for
// every command it waits for: a throttle slows the run (a pause, fewer
// commands in flight; a command the throttle refused is sent again), calm
// answers let it speed up again, and an answer that ends the account's run
// for now (a daily cap, a rate limit, the session ended) ends the run with
// the provider's own words.
#include "mail/imap/backoff.h"
#include "mail/imap/imapclient.h"

#include <atomic>
#include <optional>

namespace extract {

// Thrown when the provider will not let the run go on.
struct ProviderStop {
    imap::ProviderAnswer answer;
};

class Pace {
public:
    Pace(imap::Client &client, const std::atomic<bool> &stop) : m_client(client), m_stop(stop) {}

    // The limits when nothing throttles (commands in flight, byte budget).
    void start(imap::Pipeline::Limits full);

    // What the result of a command tells the run. Throws ProviderStop when
    // the provider ends the run (on a tagged reply or, for a lost command,
    // on what the server said before the connection ended). After a
    // throttle it pauses as the back-off says; true when the throttle
    // refused the command (NO or BAD), which is then to be sent again.
    // Once the run is stopped a refused command is not sent again (the
    // pause ends at the stop): its refusal is the answer.
    bool answered(const imap::Result &r);

    // From now on (on) or no longer (off) the replies of the commands the
    // client waits for by itself (SELECT, SEARCH, EXPUNGE, ...) go through
    // answered() as well.
    void watchPlainCommands(bool on);

    // The same for a failure of a plain command: throws ProviderStop when
    // it was the provider's limit (a refusal carrying one, a connection
    // ended after one); otherwise returns.
    void failed(const imap::Failure &f);
    // The provider's limit a failure carries, when it carries one.
    std::optional<imap::ProviderAnswer> limitIn(const imap::Failure &f) const;

    int throttles() const { return m_throttles; }

private:
    imap::Client &m_client;
    const std::atomic<bool> &m_stop;
    imap::Pipeline::Limits m_full;
    std::optional<imap::Backoff> m_backoff;
    int m_throttles = 0;
};

} // namespace extract
