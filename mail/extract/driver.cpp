#include "mail/extract/driver.h"

#include "mail/extract/message.h"
#include "mail/imap/imapclient.h"
#include "mail/imap/utf7.h"
#include "utils/diag.h"
#include "mail/imap/signin.h"

#include <QElapsedTimer>
#include <algorithm>
#include <deque>
#include <exception>
#include <unordered_map>
#include <vector>

namespace extract {

namespace {

// Budget counted for a message whose size the server did not give.
constexpr qint64 kUnknownSize = 64 << 10;
// UID STOREs in flight beside the fetches.
constexpr int kMarkSlots = 4;
// Scanned messages wait at most this long for their marking.
constexpr qint64 kMarkFlushMs = 1000;
// Message bytes asked for with one FETCH at most (one larger message goes alone).
constexpr qint64 kGroupBytes = 1 << 20;

using imap::ErrorKind;

// After these the connection is gone: the run cannot go on.
bool connectionGone(ErrorKind k)
{
    return k == ErrorKind::ConnectionLost || k == ErrorKind::TimedOut || k == ErrorKind::ProtocolError;
}

// The name shown in the results: modified UTF-7 undone, the name as given
// when it is not valid modified UTF-7.
QString displayName(const QString &label)
{
    const std::optional<QString> decoded = imap::decodeMailboxName(label.toUtf8());
    return decoded ? *decoded : label;
}

[[noreturn]] void throwLost(const imap::Result &r)
{
    throw imap::ImapError(r.failure.value_or(
        imap::Failure::of(ErrorKind::ConnectionLost, QStringLiteral("connection to the server lost"))));
}

class Run {
public:
    Run(const Settings &s, Sink &sink, const std::atomic<bool> &stop)
        : m_s(s), m_sink(sink), m_stop(stop), m_filter(s.kind)
    {
    }

    FinishResult go();

private:
    void scanLabel(int li);
    bool scan(const QByteArray &raw, const QString &shown, const ProgressInfo &where);

    const Settings &m_s;
    Sink &m_sink;
    const std::atomic<bool> &m_stop;
    imap::Client m_client;
    searchtext::RunFilter m_filter;
    FinishResult m_result;
    bool m_uidplus = false;
};

FinishResult Run::go()
{
    FinishResult &result = m_result;
    for (const QString &label : m_s.labels) {
        LabelEnd le;
        le.label = displayName(label);
        result.labels.push_back(le);
    }
    try {
        diag::out(QStringLiteral("server= ") + m_s.endpoint.host);
        m_client.setLimits({qMax(1, m_s.window) + kMarkSlots, m_s.byteBudget});
        m_client.open(m_s.endpoint);
        imap::log_in(m_client, m_s.endpoint);
        result.loggedIn = true;
        m_uidplus = m_s.deleteAfter && m_client.hasCapability("UIDPLUS");

        for (int li = 0; li < m_s.labels.size(); ++li) {
            if (m_stop) break;
            try {
                scanLabel(li);
            } catch (const imap::ImapError &e) {
                if (connectionGone(e.kind())) throw;
                diag::error("extract label", QStringLiteral("%1: %2").arg(m_s.labels.at(li), QString::fromUtf8(e.what())));
                LabelEnd &le = result.labels[size_t(li)];
                le.state = LabelState::Refused;
                le.serverText = e.failure().detail;
            } catch (const std::exception &e) {
                diag::error("extract label", QStringLiteral("%1: %2").arg(m_s.labels.at(li), QString::fromUtf8(e.what())));
                result.labels[size_t(li)].state = LabelState::Refused;
            }
        }

        // Nothing is expunged on the way out: the mailbox is left with
        // UNSELECT where the server offers it, else by the LOGOUT itself
        // (CLOSE would expunge).
        if (m_client.hasSelection()) {
            try {
                if (m_client.hasCapability("UNSELECT")) m_client.unselect();
            } catch (const imap::ImapError &e) {
                if (connectionGone(e.kind())) throw;
                diag::error("extract unselect", e);
            }
        }
        m_client.logout();
        const bool allGone = std::all_of(result.labels.begin(), result.labels.end(), [](const LabelEnd &l) {
            return l.state == LabelState::Read || l.state == LabelState::Refused;
        });
        result.end = allGone ? RunEnd::Completed : RunEnd::Stopped;
    } catch (const imap::ImapError &e) {
        m_client.abort();
        result.failure = e.failure();
        if (result.loggedIn && connectionGone(e.kind())) {
            diag::error("extract", e);
            result.end = RunEnd::ConnectionLost;
        } else {
            result.end = RunEnd::LoginFailed;
        }
    } catch (...) {
        m_client.abort();
        result.end = RunEnd::LoginFailed;
    }
    return result;
}

void Run::scanLabel(int li)
{
    const QString &label = m_s.labels.at(li);
    const imap::Selected sel = m_client.select(label);
    // A read-only mailbox would keep no mark and lose no message: it is not
    // scanned at all.
    if (sel.readOnly) {
        diag::error("extract label", QStringLiteral("%1: SELECT: the mailbox can only be opened read-only").arg(label));
        m_result.labels[size_t(li)].state = LabelState::Refused;
        m_result.labels[size_t(li)].readOnly = true;
        return;
    }

    // The sizes go out with the SEARCH, one round trip for both.
    const imap::CommandId sizesId = m_client.submit(imap::Client::fetchSizes());
    std::vector<quint32> uids;
    try {
        uids = m_client.uidSearchAll();
    } catch (...) {
        m_client.discard(sizesId);
        throw;
    }
    const imap::Result sizes = m_client.wait(sizesId);
    if (sizes.outcome == imap::Outcome::Lost) throwLost(sizes);
    std::unordered_map<quint32, qint64> sizeOf;
    for (const imap::FetchData &d : sizes.fetched)
        if (const auto n = d.item.number()) sizeOf[d.uid] = *n;

    const int total = int(uids.size());
    diag::out(QStringLiteral("%1 total: %2").arg(label).arg(total));
    LabelEnd &labelEnd = m_result.labels[size_t(li)];
    labelEnd.total = total;
    labelEnd.state = total > 0 ? LabelState::Partly : LabelState::Read;
    m_result.total += total;
    const QString shown = displayName(label);
    qint64 bytesTotal = 0;
    for (quint32 uid : uids) {
        auto it = sizeOf.find(uid);
        if (it != sizeOf.end()) bytesTotal += it->second;
    }

    const QByteArray flags = m_s.deleteAfter ? QByteArrayLiteral("\\Seen \\Deleted") : QByteArrayLiteral("\\Seen");
    std::vector<quint32> toMark;
    std::vector<std::pair<imap::CommandId, std::vector<quint32>>> stores;
    QElapsedTimer sinceMark;
    sinceMark.start();
    const auto flushMarks = [&] {
        if (toMark.empty()) return;
        stores.emplace_back(m_client.submit(imap::Client::storeFlags(toMark, flags)), std::move(toMark));
        toMark.clear();
        sinceMark.restart();
    };

    // The window: messages asked for and not yet scanned, at most `window`,
    // in FETCH commands of up to `group` messages (fewer when they are large).
    struct Batch {
        int first = 0;  // SEARCH positions [first, end)
        int end = 0;
        imap::CommandId id = 0;
    };
    const int window = qMax(1, m_s.window);
    const int group = qBound(1, m_s.group, window);
    const auto sizeAt = [&](int i) {
        auto it = sizeOf.find(uids[size_t(i)]);
        return it != sizeOf.end() ? it->second : -1;
    };
    std::deque<Batch> batches;
    int next = 0;  // next message to ask for
    int cur = 0;   // next message to scan
    qint64 bytesDone = 0;
    bool stopped = false;
    while (cur < total && !stopped) {
        if (m_stop) break;
        while (next < total && next - cur < window) {
            Batch b{next, next, 0};
            std::vector<quint32> set;
            qint64 bytes = 0;
            while (b.end < total && b.end - b.first < group && b.end - cur < window) {
                const qint64 size = sizeAt(b.end) < 0 ? kUnknownSize : sizeAt(b.end);
                if (!set.empty() && bytes + size > kGroupBytes) break;
                set.push_back(uids[size_t(b.end)]);
                bytes += size;
                ++b.end;
            }
            b.id = m_client.submit(imap::Client::fetchBodies(set, bytes));
            next = b.end;
            batches.push_back(b);
        }
        const Batch b = batches.front();
        batches.pop_front();
        const imap::Result r = m_client.wait(b.id);
        if (r.outcome == imap::Outcome::Lost) throwLost(r);
        std::unordered_map<quint32, const QByteArray *> bodies;
        for (const imap::FetchData &d : r.fetched)
            if (d.item.isString()) bodies.emplace(d.uid, &d.item.bytes);
        for (int i = b.first; i < b.end; ++i) {
            // A stop while these answers were on their way: what is not
            // scanned yet stays so.
            if (m_stop) {
                stopped = true;
                break;
            }
            const quint32 uid = uids[size_t(i)];
            ++cur;
            auto found = bodies.find(uid);
            const QByteArray *raw = found != bodies.end() ? found->second : nullptr;
            const qint64 fullSize = sizeAt(i) >= 0 ? sizeAt(i) : (raw ? raw->size() : 0);
            bytesDone += fullSize;
            if (raw) {
                // Data that came is scanned, also when the server refused
                // the rest of the command.
                m_result.bytesRead += raw->size();
                ProgressInfo where;
                where.id = cur;
                where.total = total;
                where.labelIndex = li + 1;
                where.labelCount = m_s.labels.size();
                where.bytesDone = bytesDone;
                where.bytesTotal = bytesTotal;
                if (scan(*raw, shown, where)) {
                    toMark.push_back(uid);
                    m_result.bytesFull += fullSize;
                    ++labelEnd.scanned;
                }
            } else if (r.outcome != imap::Outcome::Ok) {
                // Refused or gone: not scanned, not marked.
                diag::error("extract message", QStringLiteral("%1 uid %2: FETCH answered %3: %4")
                                                   .arg(label)
                                                   .arg(uid)
                                                   .arg(QLatin1String(imap::outcomeName(r.outcome)))
                                                   .arg(r.problem.isEmpty() ? QString::fromLatin1(r.tagged.respText)
                                                                            : r.problem));
            }
        }
        m_client.release(b.id);
        if (cur == total) labelEnd.state = LabelState::Read;
        if (int(toMark.size()) >= kMarkBatch || (!toMark.empty() && sinceMark.elapsed() > kMarkFlushMs)) flushMarks();
    }
    // Stopped: what is still on its way was not scanned and is dropped.
    for (const Batch &b : batches) m_client.discard(b.id);
    flushMarks();

    std::vector<quint32> flagged;
    for (auto &[storeId, marked] : stores) {
        const imap::Result r = m_client.wait(storeId);
        if (r.outcome == imap::Outcome::Lost) throwLost(r);
        if (r.outcome != imap::Outcome::Ok) {
            diag::error("extract mark", QStringLiteral("%1: UID STORE answered %2: %3")
                                            .arg(label, QLatin1String(imap::outcomeName(r.outcome)),
                                                 QString::fromLatin1(r.tagged.respText)));
            continue;
        }
        flagged.insert(flagged.end(), marked.begin(), marked.end());
    }

    // Deletion covers every scanned label before the next is selected. With
    // UIDPLUS only what this run flagged goes, not what others had flagged.
    if (m_s.deleteAfter) {
        if (m_uidplus) {
            m_client.uidExpunge(flagged);
        } else {
            m_client.expunge();
            m_client.close();
        }
    }
}

bool Run::scan(const QByteArray &raw, const QString &shown, const ProgressInfo &where)
{
    try {
        const MessageTexts m = message::read_message(raw);
        ProgressInfo p = message::make_progress_info(m, where.id, where.total);
        p.labelIndex = where.labelIndex;
        p.labelCount = where.labelCount;
        p.found = m_filter.size();
        p.bytesDone = where.bytesDone;
        p.bytesTotal = where.bytesTotal;
        p.bytesRead = m_result.bytesRead;
        m_sink.progress(p);
        const QString text = searchtext::build(m_s.fields, m);
        for (const QString &v : searchtext::message_values(m_s.kind, text))
            if (m_filter.admit(v)) m_sink.found(message::make_found_item(v, shown, m));
        ++m_result.scanned;
        return true;
    } catch (const std::exception &e) {
        diag::error("extract message", QStringLiteral("%1 #%2: %3").arg(shown).arg(where.id).arg(QString::fromUtf8(e.what())));
        return false;
    }
}

} // namespace

FinishResult run(const Settings &settings, Sink &sink, const std::atomic<bool> &stop)
{
    Run r(settings, sink, stop);
    return r.go();
}

} // namespace extract
