#include "mail/extract/driver.h"

#include "mail/extract/message.h"
#include "mail/imap/imapclient.h"
#include "mail/imap/utf7.h"
#include "utils/diag.h"
#include "utils/netstate.h"
#include "utils/translating.h"

#include <QElapsedTimer>
#include <deque>
#include <exception>
#include <unordered_map>
#include <vector>

namespace extract {

// Each text one literal: the translation check reads them from here.
const char *const kLoginFailedText = "Login failed. Make sure IMAP is enabled and the app password is correct.";
const char *const kSignInLoginFailedText = "Login failed. Make sure IMAP is enabled for the account.";

const char *login_failed_text(const imap::Credential &credential)
{
    return credential.isToken() ? kSignInLoginFailedText : kLoginFailedText;
}

const char *const kConnectionLostText = "The connection to the mail server was lost. Messages scanned: {}. The values found until then stay in the table.";
const char *const kTimedOutText = "The mail server stopped answering within the time limit. Messages scanned: {}. The values found until then stay in the table.";
const char *const kProtocolErrorText = "The mail server sent an answer that could not be read, so the connection was closed. Messages scanned: {}. The values found until then stay in the table.";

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

QString tr_(const char *english)
{
    return translating.convert(QString::fromUtf8(english));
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
    FinishResult lost(const imap::Failure &f) const;

    const Settings &m_s;
    Sink &m_sink;
    const std::atomic<bool> &m_stop;
    imap::Client m_client;
    searchtext::RunFilter m_filter;
    int m_scanned = 0;
    bool m_uidplus = false;
};

FinishResult Run::go()
{
    FinishResult result{QStringLiteral("ok"), QString(), std::nullopt, 0};
    bool loggedIn = false;
    try {
        diag::out(QStringLiteral("server= ") + m_s.server);
        m_client.setLimits({qMax(1, m_s.window) + kMarkSlots, m_s.byteBudget});
        m_client.open(m_s.server, netstate::snapshot());
        imap::log_in(m_client, m_s.server, m_s.account, m_s.credential);
        loggedIn = true;
        m_uidplus = m_s.deleteAfter && m_client.hasCapability("UIDPLUS");

        for (int li = 0; li < m_s.labels.size(); ++li) {
            if (m_stop) break;
            try {
                scanLabel(li);
            } catch (const imap::ImapError &e) {
                if (connectionGone(e.kind())) throw;
                diag::error("extract label", QStringLiteral("%1: %2").arg(m_s.labels.at(li), QString::fromUtf8(e.what())));
            } catch (const std::exception &e) {
                diag::error("extract label", QStringLiteral("%1: %2").arg(m_s.labels.at(li), QString::fromUtf8(e.what())));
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
    } catch (const imap::ImapError &e) {
        m_client.abort();
        if (loggedIn && connectionGone(e.kind())) {
            diag::error("extract", e);
            result = lost(e.failure());
        } else {
            // Connecting and logging in: the window shows the message.
            result = FinishResult{QStringLiteral("bad"), tr_(login_failed_text(m_s.credential)), e.failure(), 0};
        }
    } catch (...) {
        m_client.abort();
        result = FinishResult{QStringLiteral("bad"), tr_(login_failed_text(m_s.credential)), std::nullopt, 0};
    }
    result.scanned = m_scanned;
    result.loggedIn = loggedIn;
    return result;
}

FinishResult Run::lost(const imap::Failure &f) const
{
    const char *text = f.kind == ErrorKind::TimedOut        ? kTimedOutText
                       : f.kind == ErrorKind::ProtocolError ? kProtocolErrorText
                                                            : kConnectionLostText;
    return FinishResult{QStringLiteral("bad"), utils::fill(tr_(text), {QString::number(m_scanned)}), f, m_scanned};
}

void Run::scanLabel(int li)
{
    const QString &label = m_s.labels.at(li);
    const imap::Selected sel = m_client.select(label);
    // A read-only mailbox would keep no mark and lose no message: it is not
    // scanned at all.
    if (sel.readOnly) throw std::runtime_error("SELECT: the mailbox can only be opened read-only");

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
            bytesDone += sizeAt(i) >= 0 ? sizeAt(i) : (raw ? raw->size() : 0);
            if (raw) {
                // Data that came is scanned, also when the server refused
                // the rest of the command.
                ProgressInfo where;
                where.id = QString::number(cur);
                where.total = QString::number(total);
                where.labelIndex = li + 1;
                where.labelCount = m_s.labels.size();
                where.bytesDone = bytesDone;
                where.bytesTotal = bytesTotal;
                if (scan(*raw, shown, where)) toMark.push_back(uid);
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
        ProgressInfo p = message::make_progress_info(m, where.id.toInt(), where.total.toInt());
        p.labelIndex = where.labelIndex;
        p.labelCount = where.labelCount;
        p.found = m_filter.size();
        p.bytesDone = where.bytesDone;
        p.bytesTotal = where.bytesTotal;
        m_sink.progress(p);
        const QString text = searchtext::build(m_s.fields, m);
        for (const QString &v : searchtext::message_values(m_s.kind, text))
            if (m_filter.admit(v)) m_sink.found(message::make_found_item(v, shown, m));
        ++m_scanned;
        return true;
    } catch (const std::exception &e) {
        diag::error("extract message", QStringLiteral("%1 #%2: %3").arg(shown, where.id, QString::fromUtf8(e.what())));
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
