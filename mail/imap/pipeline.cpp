/*
 * Runs several IMAP commands at once over one connection, as bytes in and bytes out.
 * takeSendable() tags queued commands and writes as many as the limits allow; receive() cuts and
 * parses the server's bytes, and dispatch() gives each response to its command or to the shared
 * mailbox state. An entry goes from m_queue to m_inFlight, and its Result to m_done for take().
 * Fetched data stays charged to the budget after take(), until release() or discard(). The first
 * failure is final: it completes everything pending as Lost, and later commands too.
 */
#include "mail/imap/pipeline.h"

#include <QVarLengthArray>

#include <algorithm>

namespace imap {

const char *outcomeName(Outcome o)
{
    switch (o) {
    case Outcome::Ok: return "ok";
    case Outcome::No: return "no";
    case Outcome::Bad: return "bad";
    case Outcome::Lost: return "lost";
    case Outcome::Cancelled: return "cancelled";
    }
    return "unknown";
}

namespace {

// Both ends belong to the range, so 5 to 5 matches UID 5 alone.
bool contains(const std::vector<UidRange> &ranges, quint32 uid)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [uid](const UidRange &r) { return uid >= r.first && uid <= r.last; });
}

// Index of the value that follows `item` in a FETCH attribute list, or -1.
int fetchItemIndex(const Response &r, const QByteArray &item)
{
    // Gives a position where fetchItem gives a pointer: routeFetch compares positions to see
    // whether two commands want the same item, and moves the value out of the response.
    if (r.data.empty() || !r.data[0].isList()) return -1;
    const auto &items = r.data[0].items;
    for (size_t i = 0; i + 1 < items.size(); i += 2)
        if (items[i].isAtom() && items[i].bytes.compare(item, Qt::CaseInsensitive) == 0) return int(i + 1);
    return -1;
}

qint64 sizeOf(const Value &v)
{
    // Lists are summed recursively, to a depth the parser has already bounded. Brackets and blanks
    // between elements are not counted.
    qint64 n = v.bytes.size();
    for (const Value &k : v.items) n += sizeOf(k);
    return n;
}

// The keyword of an untagged response that could not be parsed ("LIST" in
// "* LIST (..."), upper-cased; empty when even that is missing.
QByteArray untaggedName(const QByteArray &resp)
{
    // The caller has checked for the leading "* ", so reading starts behind it. In "* 12 FETCH ("
    // the digits and their blank are skipped and FETCH remains.
    int pos = 2;
    while (pos < resp.size() && resp[pos] >= '0' && resp[pos] <= '9') ++pos;
    if (pos > 2 && pos < resp.size() && resp[pos] == ' ') ++pos;
    const int start = pos;
    while (pos < resp.size() && resp[pos] != ' ' && resp[pos] != '\r' && resp[pos] != '\n') ++pos;
    return resp.mid(start, pos - start).toUpper();
}

bool isStatusName(const QByteArray &name)
{
    return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

} // namespace

CommandId Pipeline::enqueue(Command c)
{
    Entry e;
    e.id = m_nextId++;
    e.cmd = std::move(c);
    // After a failure the command still gets an id and a Lost result, so the caller can use take()
    // as usual.
    if (m_failure) {
        complete(e, Outcome::Lost, false);
        return e.id;
    }
    const CommandId id = e.id;
    m_queue.push_back(std::move(e));
    return id;
}

// Asked about the front of the queue only, so a command that must wait also holds back those
// behind it. With a limit of 3 and four in flight, one of them followed, three count and the next
// waits. With a budget of 100 and 80 held, a command announcing 30 waits; with nothing held, one
// announcing 500 goes.
bool Pipeline::maySend(const Entry &e) const
{
    if (m_exclusiveInFlight) return false;
    // Alone, or behind commands that let the next follow them.
    if (e.cmd.exclusive) return int(m_inFlight.size()) == m_followedInFlight;
    // A command that lets the next follow it does not count against the
    // limit: the one behind it goes at once.
    if (int(m_inFlight.size()) - m_followedInFlight >= qMax(1, m_limits.maxInFlight)) return false;
    // One answer larger than the whole budget still goes out when nothing
    // else is held, so that no message is too large to be read.
    if (m_limits.byteBudget > 0 && e.cmd.announcedBytes > 0 && m_held > 0
        && m_held + e.cmd.announcedBytes > m_limits.byteBudget)
        return false;
    return true;
}

QByteArray Pipeline::takeSendable()
{
    QByteArray out;
    // Answers to continuation requests go first, even while paused, because the server is waiting
    // for them in the middle of a command.
    out.swap(m_priority);
    while (!m_failure && !m_paused && !m_queue.empty() && maySend(m_queue.front())) {
        Entry e = std::move(m_queue.front());
        m_queue.pop_front();
        // Tags run A0001, A0002 and so on; past A9999 they grow longer instead of being cut, so
        // they stay distinct.
        e.tag = "A" + QByteArray::number(m_nextTag++).rightJustified(4, '0');
        out += e.tag + ' ' + e.cmd.name;
        if (!e.cmd.args.isEmpty()) out += ' ' + e.cmd.args;
        out += "\r\n";
        // Wiped after the copy into out, since the entry lives on in flight until its tagged
        // reply.
        if (e.cmd.secret) e.cmd.args.fill('\0');
        if (e.cmd.exclusive && !e.cmd.followed) m_exclusiveInFlight = true;
        if (e.cmd.exclusive && e.cmd.followed) ++m_followedInFlight;
        // The state is replaced at sending and not at the reply, because EXISTS and the codes of
        // the new mailbox arrive before the tagged reply. Capabilities and the alert outlive the
        // change of mailbox.
        if (e.cmd.selects) {
            MailboxState fresh;
            fresh.capabilities = std::move(m_state.capabilities);
            fresh.alert = std::move(m_state.alert);
            m_state = std::move(fresh);
        }
        if (e.cmd.announcedBytes > 0) {
            m_budget[e.id] = e.cmd.announcedBytes;
            m_held += e.cmd.announcedBytes;
        }
        // Indexed before the move, which empties e. Appending at the back keeps m_inFlight in
        // order of id, as inFlight() needs for its search.
        indexFetch(e);
        m_inFlight.push_back(std::move(e));
    }
    return out;
}

void Pipeline::receive(const char *data, qint64 size)
{
    if (m_failure) return;
    m_stream.feed(data, size);
    // One chunk may hold many responses or only part of one, so this drains the stream until it
    // has nothing complete. A failure raised in dispatch() also ends the loop.
    while (!m_failure) {
        std::optional<QByteArray> resp;
        try {
            resp = m_stream.next();
        } catch (const StreamError &e) {
            protocolError(QString::fromUtf8(e.what()));
            return;
        }
        if (!resp) return;
        dispatch(*resp);
    }
}

void Pipeline::dispatch(const QByteArray &bytes)
{
    if (m_failure) return;
    Response r;
    try {
        r = parseResponse(bytes);
    } catch (const ParseError &e) {
        // Before the greeting there is no command to blame, so an unreadable response ends the
        // connection. Later ones may cost a single command.
        if (!m_greeting) {
            protocolError(QStringLiteral("server greeting: %1").arg(QString::fromUtf8(e.what())));
            return;
        }
        unreadable(bytes, e);
        return;
    }
    // Whatever comes first is taken as the greeting and not routed further. Its codes are noted
    // before r is moved away.
    if (!m_greeting) {
        noteCodes(r);
        m_greeting = std::move(r);
        return;
    }
    switch (r.kind) {
    case Response::Kind::Continuation: {
        // A continuation request carries no tag, so it goes to the oldest command in flight that
        // can answer one. The answer waits in m_priority for the next takeSendable().
        auto it = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                               [](const Entry &e) { return bool(e.cmd.continuation); });
        if (it == m_inFlight.end()) {
            protocolError(QStringLiteral("unexpected continuation request from the server"));
            return;
        }
        QByteArray answer = it->cmd.continuation(r.text);
        m_priority += answer + "\r\n";
        answer.fill('\0');
        return;
    }
    case Response::Kind::Tagged: {
        auto it = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                               [&](const Entry &e) { return e.tag == r.tag; });
        if (it == m_inFlight.end()) {
            protocolError(QStringLiteral("tagged reply %1 for no command in flight")
                              .arg(QString::fromLatin1(r.tag.left(40))));
            return;
        }
        noteCodes(r);
        // The allowance for unasked data starts afresh with each tagged reply, so a long but busy
        // session does not use it up.
        m_unasked = 0;
        Entry e = std::move(*it);
        m_inFlight.erase(it);
        unindexFetch(e);
        // The parser lets only OK, NO and BAD through on a tagged response, so what remains is
        // BAD.
        const Outcome o = r.status == Status::Ok ? Outcome::Ok : r.status == Status::No ? Outcome::No : Outcome::Bad;
        e.result.tagged = std::move(r);
        complete(e, o, true);
        return;
    }
    case Response::Kind::Untagged:
        routeUntagged(r, bytes.size());
        return;
    }
}

void Pipeline::unreadable(const QByteArray &bytes, const ParseError &err)
{
    const QString why = QString::fromUtf8(err.what());
    if (!bytes.startsWith("* ") && !bytes.startsWith('+')) {
        // A tagged reply that cannot be read still ends its command.
        const QByteArray tag = bytes.left(bytes.indexOf(' '));
        auto it = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&](const Entry &e) { return e.tag == tag; });
        if (tag.isEmpty() || it == m_inFlight.end()) {
            protocolError(why);
            return;
        }
        Entry e = std::move(*it);
        m_inFlight.erase(it);
        unindexFetch(e);
        // There is no parsed reply to store, so the reason goes into problem and the command ends
        // as Bad.
        e.result.problem = why;
        complete(e, Outcome::Bad, true);
        return;
    }
    const QByteArray name = bytes.startsWith("* ") ? untaggedName(bytes) : QByteArray();
    // Six bytes are "* BYE ", so the raw rest is kept, including a malformed code.
    if (name == "BYE") m_state.bye = bytes.mid(6);
    // A status line with a malformed code says nothing we rely on.
    if (isStatusName(name)) return;
    if (!name.isEmpty() && name != "FETCH") {
        auto it = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&](const Entry &e) { return e.cmd.collects(name); });
        if (it != m_inFlight.end()) {
            // The command stays in flight until its tagged reply; complete() then turns an OK into
            // Bad because of the problem. The first problem is the one kept.
            if (it->result.problem.isEmpty()) it->result.problem = why;
            return;
        }
        return;  // data nobody asked for
    }
    // FETCH data that cannot be read cannot be routed to its command.
    protocolError(why);
}

void Pipeline::noteCodes(const Response &r)
{
    if (r.code == "CAPABILITY") m_state.capabilities = capabilities(r);
    else if (r.code == "READ-ONLY") m_state.readOnly = true;
    else if (r.code == "READ-WRITE") m_state.readOnly = false;
    else if (r.code == "UIDVALIDITY") {
        // Wrapped in an atom to borrow the digit and range checks of number(). Arguments that are
        // no 32-bit number leave the known value as it is.
        Value v;
        v.kind = Value::Kind::Atom;
        v.bytes = r.codeArgs.trimmed();
        if (auto n = v.number()) m_state.uidValidity = *n;
    }
}

void Pipeline::routeUntagged(Response &r, qint64 size)
{
    if (r.status != Status::None) {
        unasked(size);
        // unasked() may have failed the pipeline, and then the state is left alone.
        if (m_failure) return;
        noteCodes(r);
        if (r.status == Status::Bye) m_state.bye = r.text;
        // A status that classify() finds nothing in leaves the earlier alert standing; complete()
        // hands that alert to commands lost later.
        if (ProviderAnswer a = classify(r)) m_state.alert = std::move(a);
        return;
    }
    // Goes to the shared state even when a command asked for it, so such a command finds nothing
    // in its collected responses.
    if (r.name == "CAPABILITY") {
        unasked(size);
        m_state.capabilities = capabilities(r);
        return;
    }
    if (r.number) {
        if (r.name == "FETCH" || r.name == "UIDFETCH") {
            routeFetch(r, size);
            return;
        }
        unasked(size);
        if (r.name == "EXISTS") {
            m_state.exists = *r.number;
        } else if (r.name == "EXPUNGE") {
            ++m_state.expunged;
            // A count of 10 becomes 9. An unknown count stays unknown, and zero is not lowered
            // further.
            if (m_state.exists && *m_state.exists > 0) m_state.exists = *m_state.exists - 1;
        }
        return;
    }
    // With several commands collecting the same keyword, the one sent first gets the data, since
    // these responses do not say whom they answer.
    auto it = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&](const Entry &e) { return e.cmd.collects(r.name); });
    if (it == m_inFlight.end()) {
        unasked(size);
        return;
    }
    // Counts bytes on the wire, also after a problem was noted. Past the limit the collected
    // responses are freed and the problem keeps new ones out, while the command still waits for
    // its tagged reply.
    it->keptBytes += size;
    if (it->keptBytes > kMaxKeptBytes) {
        if (it->result.problem.isEmpty()) it->result.problem = QStringLiteral("the server's reply exceeds the size limit");
        it->result.collected.clear();
        return;
    }
    if (it->result.problem.isEmpty()) it->result.collected.push_back(std::move(r));
}

void Pipeline::unasked(qint64 size)
{
    m_unasked += size;
    // This can fail the pipeline, which empties m_inFlight; pointers to entries must not be used
    // after the call.
    if (m_unasked > kMaxUnaskedBytes)
        protocolError(QStringLiteral("more than %1 MB of data nobody asked for").arg(kMaxUnaskedBytes >> 20));
}

void Pipeline::routeFetch(Response &r, qint64 size)
{
    const Value *uidValue = fetchItem(r, "UID");
    // UIDFETCH has the UID as its leading number. In FETCH that number is a sequence number, so
    // the UID must be among the items, and without it the data cannot be matched to a command.
    const std::optional<quint32> uid = r.name == "UIDFETCH" ? r.number
                                       : uidValue         ? uidValue->number()
                                                          : std::nullopt;
    bool routed = false;
    if (uid) {
        // The commands that name this UID, in the order they were sent.
        QVarLengthArray<Entry *, 4> asking;
        // Single UIDs are looked up directly, and several commands may name the same one. Commands
        // with ranges are few enough in their own list to be tested one by one.
        const auto [from, to] = m_fetchByUid.equal_range(*uid);
        for (auto it = from; it != to; ++it)
            if (Entry *e = inFlight(it->second)) asking.push_back(e);
        for (CommandId id : m_fetchByRange) {
            Entry *e = inFlight(id);
            if (e && contains(e->cmd.uids, *uid)) asking.push_back(e);
        }
        if (asking.size() > 1)
            std::sort(asking.begin(), asking.end(), [](const Entry *a, const Entry *b) { return a->id < b->id; });
        // Where each item goes; the last to take an item takes it whole.
        struct Route {
            Entry *entry;
            const QByteArray *name;
            int at;
        };
        QVarLengthArray<Route, 4> routes;
        for (Entry *ep : asking) {
            Entry &e = *ep;
            bool counted = false;
            for (const QByteArray &name : e.cmd.fetchItems) {
                const int at = fetchItemIndex(r, name);
                if (at < 0) continue;
                // Set for discarded commands as well, so the data they still receive is not
                // charged as unasked.
                routed = true;
                if (!counted) {
                    // The whole response counts, items nobody asked for and
                    // repeated ones too.
                    counted = true;
                    e.answerBytes += size;
                    m_answerBytes += size;
                    // An announcement of 10 MB allows 20 MB plus the slack, and a negative one
                    // counts as zero. The second limit below covers the answers of all commands
                    // not yet given back.
                    const qint64 cap = 2 * qMax<qint64>(0, e.cmd.announcedBytes) + kAnswerSlack;
                    if (e.answerBytes > cap || m_answerBytes > kMaxAnswerBytes) {
                        protocolError(QStringLiteral("the answer to %1 exceeds %2 MB, far beyond what was asked for")
                                          .arg(QString::fromLatin1(e.cmd.name))
                                          .arg((e.answerBytes > cap ? cap : kMaxAnswerBytes) >> 20));
                        // Must leave at once: fail() has taken the entries away, so the pointers
                        // in asking and routes lead nowhere.
                        return;
                    }
                }
                if (!e.discarded) routes.push_back({&e, &name, at});
            }
        }
        for (int i = 0; i < routes.size(); ++i) {
            const Route &route = routes[i];
            FetchData d;
            d.uid = *uid;
            // UIDONLY answers "* UID UIDFETCH": no sequence number.
            d.seq = r.name == "UIDFETCH" ? 0 : r.number.value_or(0);
            d.name = *route.name;
            Value &item = r.data[0].items[size_t(route.at)];
            // If two commands want the item at position 3, the first gets a copy and the second
            // the moved value. Moving it for the first would leave the second an empty one.
            const bool later = std::any_of(routes.begin() + i + 1, routes.end(), [&](const Route &o) { return o.at == route.at; });
            if (later) d.item = item;  // bytes shared, not copied
            else d.item = std::move(item);
            route.entry->result.fetched.push_back(std::move(d));
        }
    }
    // A flag update, or data for a message no command asked about.
    if (!routed) {
        ++m_state.flagUpdates;
        unasked(size);
    }
}

void Pipeline::complete(Entry &e, Outcome o, bool sent)
{
    // Only takeSendable() sets this flag and raises the counter below, so a command that was never
    // sent must not undo them.
    if (e.cmd.exclusive && !e.cmd.followed && sent) m_exclusiveInFlight = false;
    if (e.cmd.exclusive && e.cmd.followed && sent) --m_followedInFlight;
    Result res = std::move(e.result);
    // A problem spoils only an OK; NO, BAD, Lost and Cancelled stand as they are.
    res.outcome = (o == Outcome::Ok && !res.problem.isEmpty()) ? Outcome::Bad : o;
    if (o == Outcome::Lost) res.failure = m_failure;
    if (o == Outcome::Ok || o == Outcome::No || o == Outcome::Bad) res.provider = classify(res.tagged);
    else if (o == Outcome::Lost) res.provider = m_state.alert;
    auto held = m_budget.find(e.id);
    if (held != m_budget.end()) {
        qint64 actual = 0;
        for (const FetchData &d : res.fetched) actual += sizeOf(d.item);
        // The charge only grows: with 100 announced and 140 received, 40 more are held, while 60
        // received leaves it at 100. Commands that announced nothing have no charge to correct.
        if (actual > held->second) {
            m_held += actual - held->second;
            held->second = actual;
        }
    }
    // Recorded before any giveBack() below, which takes this amount off m_answerBytes again.
    if (e.answerBytes > 0) m_answers[e.id] = e.answerBytes;
    if (e.discarded) {
        giveBack(e.id);
        return;
    }
    // Without fetched data the caller has nothing to hold, so the budget is free without waiting
    // for release().
    if (res.fetched.empty()) giveBack(e.id);
    m_done.emplace(e.id, std::move(res));
}

// Range 7 to 7 goes into the map by UID, while 1 to 100 puts the command on the range list, once
// however many ranges it has. unindexFetch() must undo the same split, or a finished command would
// linger in the index.
void Pipeline::indexFetch(const Entry &e)
{
    if (e.cmd.fetchItems.empty()) return;
    bool ranges = false;
    for (const UidRange &r : e.cmd.uids) {
        if (r.first == r.last) m_fetchByUid.emplace(r.first, e.id);
        else ranges = true;
    }
    if (ranges) m_fetchByRange.push_back(e.id);
}

void Pipeline::unindexFetch(const Entry &e)
{
    if (e.cmd.fetchItems.empty()) return;
    for (const UidRange &r : e.cmd.uids) {
        if (r.first != r.last) continue;
        const auto [from, to] = m_fetchByUid.equal_range(r.first);
        for (auto it = from; it != to; ++it)
            if (it->second == e.id) {
                // Erasing invalidates the iterator, so the loop ends right here. One entry goes
                // for each one that indexFetch() added.
                m_fetchByUid.erase(it);
                break;
            }
    }
    m_fetchByRange.erase(std::remove(m_fetchByRange.begin(), m_fetchByRange.end(), e.id), m_fetchByRange.end());
}

Pipeline::Entry *Pipeline::inFlight(CommandId id)
{
    // Ids grow in the order sent: a binary search over the commands in flight.
    auto it = std::lower_bound(m_inFlight.begin(), m_inFlight.end(), id,
                               [](const Entry &e, CommandId want) { return e.id < want; });
    // The search stops at the first id not below the wanted one: with 4, 7 and 9 in flight, 5
    // lands on 7 and gives null. The pointer holds only until an entry is removed.
    return it != m_inFlight.end() && it->id == id ? &*it : nullptr;
}

qint64 Pipeline::bytesToCome() const
{
    qint64 n = 0;
    // Cut off at zero for each command, so one that got more than announced does not hide what
    // others still await: 100 announced with 30 received, and 50 with 80, make 70.
    for (const Entry &e : m_inFlight) n += qMax<qint64>(0, e.cmd.announcedBytes - e.answerBytes);
    return n;
}

void Pipeline::giveBack(CommandId id)
{
    // Both records are erased as they are given back, so a second call for the same id changes
    // nothing.
    auto answers = m_answers.find(id);
    if (answers != m_answers.end()) {
        m_answerBytes -= answers->second;
        m_answers.erase(answers);
    }
    auto it = m_budget.find(id);
    if (it == m_budget.end()) return;
    m_held -= it->second;
    m_budget.erase(it);
}

std::optional<Result> Pipeline::take(CommandId id)
{
    // A result can be taken once. Taking it leaves the budget charged, as the caller now holds the
    // bytes.
    auto it = m_done.find(id);
    if (it == m_done.end()) return std::nullopt;
    Result r = std::move(it->second);
    m_done.erase(it);
    return r;
}

void Pipeline::release(CommandId id)
{
    giveBack(id);
}

bool Pipeline::cancel(CommandId id)
{
    auto q = std::find_if(m_queue.begin(), m_queue.end(), [id](const Entry &e) { return e.id == id; });
    // A command already sent cannot be called back, and false says so. A cancelled one still
    // leaves a result for take().
    if (q == m_queue.end()) return false;
    Entry e = std::move(*q);
    m_queue.erase(q);
    complete(e, Outcome::Cancelled, false);
    return true;
}

void Pipeline::discard(CommandId id)
{
    auto q = std::find_if(m_queue.begin(), m_queue.end(), [id](const Entry &e) { return e.id == id; });
    if (q != m_queue.end()) {
        // Never sent, so nothing was charged, and no result is left behind.
        m_queue.erase(q);
        return;
    }
    auto f = std::find_if(m_inFlight.begin(), m_inFlight.end(), [id](const Entry &e) { return e.id == id; });
    if (f != m_inFlight.end()) {
        // The entry has to stay, because the server will still answer and its tagged reply must
        // find a command. complete() then drops the result and gives the budget back.
        f->discarded = true;
        f->result.fetched.clear();
        return;
    }
    m_done.erase(id);
    giveBack(id);
}

void Pipeline::protocolError(const QString &why)
{
    fail(Failure::of(ErrorKind::ProtocolError, QStringLiteral("the server broke the protocol: %1").arg(why), why));
}

void Pipeline::fail(const Failure &f)
{
    // The first failure is kept, and later ones are ignored. It is stored before the entries
    // complete, because complete() copies it into each Lost result.
    if (m_failure) return;
    m_failure = f;
    m_exclusiveInFlight = false;
    std::deque<Entry> inFlight;
    inFlight.swap(m_inFlight);
    m_fetchByUid.clear();
    m_fetchByRange.clear();
    for (Entry &e : inFlight) complete(e, Outcome::Lost, true);
    std::deque<Entry> queued;
    queued.swap(m_queue);
    for (Entry &e : queued) complete(e, Outcome::Lost, false);
    // Unsent answers may hold credentials, so the bytes are overwritten before the buffer is let
    // go.
    m_priority.fill('\0');
    m_priority.clear();
    m_stream.reset();
}

Failure lostFailure(const Result &r, const char *command)
{
    // A result without a recorded failure is reported as a lost connection. With a command name
    // the text reads like "FETCH: connection lost".
    Failure f = r.failure.value_or(Failure::of(ErrorKind::ConnectionLost, QStringLiteral("connection lost")));
    if (command) f.text = QStringLiteral("%1: %2").arg(QLatin1String(command), f.text);
    return f;
}

} // namespace imap
