/*
 * Hands out the messages of a list one by one, in list order, while FETCH commands for later ones
 * are already under way. next() calls fill() to open slots up to the window and byte budget, then
 * takeOne() until the slot at m_cur is Ready. A message is either fetched whole or goes through
 * two steps, structure and header first, then only the parts its plan names; where the second way
 * fails to give texts, it mostly falls back to the first. m_slots holds the positions from m_cur
 * up to but not including m_next, and m_pending holds the commands in the order their answers are
 * taken.
 */
#include "mail/extract/messagereader.h"

#include <map>
#include <stdexcept>
#include <unordered_map>

namespace extract {

namespace {

// Message bytes asked for with one FETCH at most (one larger message goes alone).
constexpr qint64 kGroupBytes = 1 << 20;
// The first bytes of a body are asked for once more, twice as many and this
// many more, when they did not decide the body.
constexpr qint64 kPrefixRetry = 16 << 10;

QString refusal(const imap::Result &r)
{
    return QStringLiteral("FETCH answered %1: %2")
        .arg(QLatin1String(imap::outcomeName(r.outcome)),
             r.problem.isEmpty() ? QString::fromLatin1(r.tagged.respText) : r.problem);
}

// The data of one command by UID: item name to value.
using ByUid = std::unordered_map<quint32, std::map<QByteArray, const imap::Value *>>;
// The values point into r, so the map must not outlive it. emplace keeps the first value when an
// item comes twice for one UID.
ByUid byUid(const imap::Result &r)
{
    ByUid out;
    for (const imap::FetchData &d : r.fetched) out[d.uid].emplace(d.name, &d.item);
    return out;
}

const imap::Value *itemOf(const ByUid &data, quint32 uid, const QByteArray &name)
{
    auto it = data.find(uid);
    if (it == data.end()) return nullptr;
    auto item = it->second.find(name);
    return item == it->second.end() ? nullptr : item->second;
}

} // namespace

// Members are initialised in the order the class declares them, so m_msgs must stand before m_cur
// there, and m_cur before m_next. The size is read from m_msgs because messages has been moved
// from by then. A start past the end is cut to the size, and next() then gives nothing at once.
MessageReader::MessageReader(imap::Client &client, std::vector<MessageRef> messages, Options options,
                             std::function<bool(const QByteArray &)> alreadyScanned, int start)
    : m_client(client)
    , m_msgs(std::move(messages))
    , m_opt(options)
    , m_alreadyScanned(std::move(alreadyScanned))
    , m_cur(qBound(0, start, int(m_msgs.size())))
    , m_next(m_cur)
{
    // With a window of 0, fill() would open no slot and next() would have none to wait on. The
    // window is settled first because it is the upper bound for the group: window 0 and group 8
    // become 1 and 1.
    m_opt.window = qMax(1, m_opt.window);
    m_opt.group = qBound(1, m_opt.group, m_opt.window);
}

MessageReader::~MessageReader()
{
    abandon();
}

// Drops the commands under way and the slots not yet handed out. Setting m_next back to m_cur
// keeps the slot range in step with the emptied deque, so a later next() asks for the same
// messages again.
void MessageReader::abandon()
{
    for (const Pending &p : m_pending) m_client.discard(p.id);
    m_pending.clear();
    m_slots.clear();
    m_next = m_cur;
    m_held = 0;
}

// Keeps m_held equal to the sum of expected over the open slots. Only the difference is added, so
// a slot may be set again at each stage without being counted twice.
void MessageReader::setExpected(Slot &s, qint64 bytes)
{
    m_held += bytes - s.expected;
    s.expected = bytes;
}

std::vector<quint32> MessageReader::uidsAt(const std::vector<int> &positions) const
{
    std::vector<quint32> uids;
    uids.reserve(positions.size());
    for (int p : positions) uids.push_back(m_msgs[size_t(p)].uid);
    return uids;
}

// An empty list sends nothing, so callers may flush a batch without checking it. The items and
// bytes are kept in the entry so that takeOne() can send the same command again.
void MessageReader::submit(Step step, const std::vector<int> &positions, const QList<QByteArray> &items, qint64 bytes)
{
    if (positions.empty()) return;
    m_pending.push_back({m_client.submit(imap::Client::fetchItems(uidsAt(positions), items, bytes)), step, positions, items, bytes});
}

// Serves first requests from fill() as well as fallbacks and repeats from the answer handlers, so
// it sets the stage and expected bytes anew whatever the slot held before.
void MessageReader::submitWhole(const std::vector<int> &positions)
{
    std::vector<int> run;
    qint64 bytes = 0;
    for (int p : positions) {
        Slot &s = slot(p);
        const qint64 size = m_msgs[size_t(p)].size;
        if (size > kMaxWholeBytes) {
            // More than the run may hold at once: not asked for.
            setExpected(s, 0);
            s.stage = Stage::Ready;
            s.read.kind = Read::Kind::Unreadable;
            s.read.problem = QStringLiteral("%1 bytes, too large to be read whole").arg(size);
            continue;
        }
        s.stage = Stage::Whole;
        setExpected(s, size >= 0 ? size : kUnknownSize);
        // Closes the run before the message that would overflow it, so a single large message
        // still goes out alone. Three messages of 500000 bytes each: the first two make 1000000,
        // the third would pass 1048576 and starts a new command.
        if (!run.empty() && (int(run.size()) >= m_opt.group || bytes + s.expected > kGroupBytes)) {
            submit(Step::Whole, run, {"BODY.PEEK[]"}, bytes);
            run.clear();
            bytes = 0;
        }
        run.push_back(p);
        bytes += s.expected;
    }
    submit(Step::Whole, run, {"BODY.PEEK[]"}, bytes);
}

void MessageReader::fill()
{
    const int total = int(m_msgs.size());
    const int remaining = total - m_next;
    // With a window of 20, a group of 5 and 17 slots open, room is 3 and nothing is sent until two
    // more messages are handed out. If just 2 messages remain, they are asked for at once.
    const int room = m_opt.window - (m_next - m_cur);
    // Asked for in whole groups once the window is under way.
    if (remaining == 0 || (m_next > m_cur && room < qMin(m_opt.group, remaining))) return;
    std::vector<int> whole, step1;
    const auto flushStep1 = [&] {
        submit(Step::Step1, step1, {"BODYSTRUCTURE", "BODY.PEEK[HEADER]"}, qint64(step1.size()) * kStep1Estimate);
        step1.clear();
    };
    // The budget does not hold back the first slot: with nothing open, one message is taken
    // whatever its size, or next() could not go on.
    while (m_next < total && m_next - m_cur < m_opt.window && (m_held < m_opt.byteBudget || m_next == m_cur)) {
        const MessageRef &m = m_msgs[size_t(m_next)];
        m_slots.emplace_back();
        Slot &s = m_slots.back();
        s.read.position = m_next;
        s.read.uid = m.uid;
        // A message without an identity is not looked up and is fetched like a new one. A
        // duplicate still takes a slot, so its position is reported in turn, but it costs no
        // command.
        if (!m.identity.isEmpty() && m_alreadyScanned && m_alreadyScanned(m.identity)) {
            s.read.kind = Read::Kind::Duplicate;
            s.stage = Stage::Ready;
        } else if (!m_opt.lean || (m.size >= 0 && m.size < m_opt.wholeBelow)) {
            whole.push_back(m_next);
            // Counted here already, so that the loop's budget test sees this message before
            // submitWhole() runs; setting the same figure there adds nothing.
            setExpected(s, m.size >= 0 ? m.size : kUnknownSize);
        } else {
            s.stage = Stage::Step1;
            step1.push_back(m_next);
            setExpected(s, kStep1Estimate);
            if (int(step1.size()) >= m_opt.group) flushStep1();
        }
        ++m_next;
    }
    flushStep1();
    submitWhole(whole);
}

// Takes the answer of the oldest command, which may belong to messages behind the one next() waits
// for. The handlers can queue further commands, so one message may need several rounds.
void MessageReader::takeOne()
{
    Pending p = std::move(m_pending.front());
    m_pending.pop_front();
    const imap::Result r = m_client.wait(p.id);
    if (m_opt.pace && m_opt.pace->answered(r)) {
        // Refused by a throttle: asked for again, first in line.
        m_client.release(p.id);
        p.id = m_client.submit(imap::Client::fetchItems(uidsAt(p.positions), p.items, p.bytes));
        m_pending.push_front(std::move(p));
        return;
    }
    // A lost connection ends the reading with an exception, while a refusal goes on to the
    // handlers, which settle it message by message.
    if (r.outcome == imap::Outcome::Lost) throw imap::ImapError(imap::lostFailure(r));
    switch (p.step) {
    case Step::Whole: onWhole(r, p); break;
    case Step::Step1: onStep1(r, p); break;
    case Step::Step2: onStep2(r, p); break;
    }
    // What is kept of the answer counts against this reader's budget now.
    m_client.release(p.id);
}

void MessageReader::onWhole(const imap::Result &r, const Pending &p)
{
    const ByUid data = byUid(r);
    std::vector<int> again;
    for (int pos : p.positions) {
        Slot &s = slot(pos);
        s.stage = Stage::Ready;
        // The answer names the item BODY[] although BODY.PEEK[] was asked for; PEEK only keeps the
        // server from setting the Seen flag.
        const imap::Value *v = itemOf(data, s.read.uid, "BODY[]");
        if (v && v->isString()) {
            // Shorter than announced: asked for once more, then taken as
            // not read whole. Without a size nothing says it is whole.
            const qint64 announced = m_msgs[size_t(pos)].size;
            // Announced 5000 and 4200 came: the message is asked for once more. If 4200 come
            // again, they are read all the same, with complete left false.
            if (announced >= 0 && v->bytes.size() < announced && !s.wholeAgain) {
                s.wholeAgain = true;
                again.push_back(pos);
                continue;
            }
            s.read.complete = announced >= 0 && v->bytes.size() >= announced;
            // Data that came is read, also when the server refused the rest
            // of the command.
            s.raw = v->bytes;
            s.haveRaw = true;
            // Parsing waits until next() hands the message out, and may still turn this into
            // Unreadable.
            s.read.kind = Read::Kind::Texts;
        } else if (!r.ok()) {
            s.read.kind = Read::Kind::Refused;
            s.read.problem = refusal(r);
        } else {
            s.read.kind = Read::Kind::Missing;
        }
    }
    submitWhole(again);
}

void MessageReader::submitStep2(const std::vector<int> &positions)
{
    // One FETCH has a single item list for all its UIDs, so messages are gathered by equal lists
    // and each list is then cut into groups: 12 messages with a group of 5 go as 5, 5 and 2.
    std::map<QList<QByteArray>, std::vector<int>> byItems;
    for (int pos : positions) {
        const lean::Plan &plan = slot(pos).plan;
        QList<QByteArray> items;
        if (plan.kind == lean::Plan::Kind::Prefix) {
            items << "BODY.PEEK[TEXT]<0." + QByteArray::number(plan.prefixBytes) + ">";
        } else {
            for (const QByteArray &sec : plan.sections) items << "BODY.PEEK[" + sec + "]";
            // The last two bytes of the message: the origin differs from
            // message to message, and so does the command.
            if (plan.tail) items << "BODY.PEEK[]<" + QByteArray::number(m_msgs[size_t(pos)].size - 2) + ".2>";
        }
        byItems[items].push_back(pos);
    }
    for (const auto &[items, all] : byItems) {
        for (size_t i = 0; i < all.size(); i += size_t(m_opt.group)) {
            const std::vector<int> run(all.begin() + long(i), all.begin() + long(qMin(all.size(), i + size_t(m_opt.group))));
            qint64 bytes = 0;
            for (int pos : run) bytes += slot(pos).plan.expectedBytes;
            submit(Step::Step2, run, items, bytes);
        }
    }
}

void MessageReader::onStep1(const imap::Result &r, const Pending &p)
{
    // After a refusal, fill() asks for all further messages whole. Step 1 commands already under
    // way are still answered here.
    if (r.outcome == imap::Outcome::No || r.outcome == imap::Outcome::Bad) m_opt.lean = false;
    const ByUid data = byUid(r);
    std::vector<int> whole, step2;
    for (int pos : p.positions) {
        Slot &s = slot(pos);
        const imap::Value *bs = itemOf(data, s.read.uid, "BODYSTRUCTURE");
        const imap::Value *header = itemOf(data, s.read.uid, "BODY[HEADER]");
        // An accepted command that brings neither item means the server has nothing for this UID,
        // so fetching it whole is not tried.
        if (!bs && !header && r.ok()) {
            s.stage = Stage::Ready;
            s.read.kind = Read::Kind::Missing;
            continue;
        }
        if (!bs || !header || !header->isString()) {
            s.read.whyWhole = r.ok() ? "no structure or header came" : "BODYSTRUCTURE refused";
            whole.push_back(pos);
            continue;
        }
        try {
            s.structure = imap::parseBodyStructure(*bs);
        } catch (const imap::BodyStructureError &e) {
            s.read.whyWhole = e.what();
            whole.push_back(pos);
            continue;
        }
        s.header = header->bytes;
        s.plan = lean::plan(s.structure, s.header);
        // The tail starts at size - 2, so a size of 1 or an unknown, negative one would give a
        // negative origin.
        if (s.plan.whole() || (s.plan.tail && m_msgs[size_t(pos)].size < 2)) {
            s.read.whyWhole = s.plan.whole() ? s.plan.why : "no size to find the message's end by";
            whole.push_back(pos);
            continue;
        }
        s.stage = Stage::Step2;
        // The header stays in the slot while the parts are fetched, so both count against the
        // budget.
        setExpected(s, s.plan.expectedBytes + s.header.size());
        step2.push_back(pos);
    }
    submitStep2(step2);
    submitWhole(whole);
}

void MessageReader::onStep2(const imap::Result &r, const Pending &p)
{
    std::unordered_map<quint32, lean::Sections> sections;
    std::unordered_map<quint32, QByteArray> prefixes;
    for (const imap::FetchData &d : r.fetched) {
        if (!d.item.isString()) continue;
        // The two names with an origin are tested first; what is left are plain sections, whose
        // name is cut out between the brackets: "BODY[1.2]" has 9 bytes, and mid(5, 3) gives
        // "1.2".
        if (d.name.startsWith("BODY[TEXT]<")) prefixes[d.uid] = d.item.bytes;
        else if (d.name.startsWith("BODY[]<")) sections[d.uid][lean::kTail] = d.item.bytes;
        else if (d.name.startsWith("BODY[") && d.name.endsWith(']')) sections[d.uid][d.name.mid(5, d.name.size() - 6)] = d.item.bytes;
    }
    std::vector<int> whole, again;
    for (int pos : p.positions) {
        Slot &s = slot(pos);
        try {
            if (s.plan.kind == lean::Plan::Kind::Prefix) {
                auto it = prefixes.find(s.read.uid);
                // A header of 800 bytes and 1200 of 4000 bytes asked for make 2000. If 2000 were
                // announced, header and body together are the full message and are read as such;
                // if 2001 were, it is fetched whole.
                if (it != prefixes.end() && it->second.size() < s.plan.prefixBytes) {
                    // Less than asked for: that is the whole body, if the
                    // message is as long as announced.
                    const qint64 announced = m_msgs[size_t(pos)].size;
                    if (announced < 0 || s.header.size() + it->second.size() < announced) {
                        s.read.whyWhole = "the body came shorter than announced";
                        whole.push_back(pos);
                        continue;
                    }
                    s.read.texts = message::read_message(s.header + it->second);
                } else if (it != prefixes.end()) {
                    s.read.texts = lean::readPrefix(s.header, it->second);
                }
                if (!s.read.texts) {
                    // Once more with more bytes (the estimate of what comes
                    // before the part may fall short); else whole, as the
                    // first bytes do not decide what the server's parts
                    // suggested.
                    if (it != prefixes.end() && !s.retried) {
                        // Allows one longer attempt per message, which starts again at byte 0:
                        // 8000 bytes become 2 * 8000 + 16384 = 32384. When no prefix came at all,
                        // the message goes straight to the whole fetch.
                        s.retried = true;
                        s.plan.prefixBytes = 2 * s.plan.prefixBytes + kPrefixRetry;
                        s.plan.expectedBytes = s.plan.prefixBytes;
                        setExpected(s, s.plan.expectedBytes + s.header.size());
                        again.push_back(pos);
                    } else {
                        s.read.whyWhole = "the first bytes do not decide the body";
                        whole.push_back(pos);
                    }
                    continue;
                }
            } else {
                // When no section came for this UID, the lookup creates an empty set and
                // lean::read() works on that. If it gives no texts, the message is fetched whole
                // below.
                s.read.texts = lean::read(s.structure, s.header, sections[s.read.uid], &s.read.whyWhole);
            }
        } catch (const MessageError &e) {
            s.stage = Stage::Ready;
            s.read.kind = Read::Kind::Unreadable;
            s.read.problem = QString::fromUtf8(e.what());
            continue;
        }
        if (!s.read.texts) {
            whole.push_back(pos);
            continue;
        }
        s.stage = Stage::Ready;
        s.read.kind = Read::Kind::Texts;
        s.read.lean = true;
        s.structure = imap::BodyPart();
        s.read.header = std::move(s.header);
        s.header.clear();
    }
    submitStep2(again);
    submitWhole(whole);
}

// Gives the next message, or nothing at the end of the list. Failures of a single message come
// back as its kind and problem; a lost connection is thrown.
std::optional<MessageReader::Read> MessageReader::next()
{
    if (m_cur >= int(m_msgs.size())) return std::nullopt;
    fill();
    while (slot(m_cur).stage != Stage::Ready) {
        // A slot that is not Ready must have a command in m_pending; without this check a break of
        // that rule would reach front() on an empty queue.
        if (m_pending.empty()) throw std::logic_error("message reader: a message waits for no command");
        takeOne();
    }
    Slot s = std::move(m_slots.front());
    m_slots.pop_front();
    // The bytes are given back as the message leaves, which makes room for the next fill().
    m_held -= s.expected;
    ++m_cur;
    if (s.read.kind == Read::Kind::Texts && s.haveRaw) {
        try {
            s.read.header = s.raw;  // its header block is read from it, nothing copied
            s.read.texts = message::read_message(s.raw);
        } catch (const MessageError &e) {
            s.read.kind = Read::Kind::Unreadable;
            s.read.problem = QString::fromUtf8(e.what());
        }
    }
    return std::move(s.read);
}

} // namespace extract
