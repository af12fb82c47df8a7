#include "mail/extract/labelscan.h"

#include "mail/extract/message.h"
#include "mail/imap/utf7.h"
#include "utils/diag.h"

#include <algorithm>

namespace extract {

QString displayName(const QString &label)
{
    const std::optional<QString> decoded = imap::decodeMailboxName(label.toUtf8());
    return decoded ? *decoded : label;
}

namespace {

// The identity a FETCH item gives: X-GM-MSGID is a number, EMAILID a
// parenthesised object id.
QByteArray identityOf(const imap::Value &v)
{
    if (v.isList()) return v.items.size() == 1 && v.items.front().isAstring() ? v.items.front().bytes : QByteArray();
    return v.isAstring() ? v.bytes : QByteArray();
}

std::optional<QString> cut(const std::optional<QString> &text)
{
    if (!text) return std::nullopt;
    return message::leading_code_points(*text, kRememberedHeaderLength);
}

} // namespace

LabelScan::LabelScan(RunState &run, int index)
    : m_run(run)
    , m_index(index)
    , m_label(run.settings.labels.at(index))
    , m_shown(displayName(m_label))
    , m_end(run.result.labels[size_t(index)])
{
}

void LabelScan::run()
{
    if (!selectAndSearch()) return;
    scanMessages();
    finishMarks();
}

bool LabelScan::selectAndSearch()
{
    const imap::Selected sel = m_run.client.select(m_label);
    // A read-only mailbox would keep no mark and lose no message: it is not
    // scanned at all.
    if (sel.readOnly) {
        diag::error("extract label", QStringLiteral("%1: SELECT: the mailbox can only be opened read-only").arg(m_label));
        m_end.state = LabelState::Refused;
        m_end.readOnly = true;
        return false;
    }
    m_perCommand = m_run.client.messagesPerCommand();
    std::vector<quint32> uids = m_run.client.uidSearchAll();
    if (m_run.journal) {
        switch (m_run.journal->labelOpened(m_index, sel.uidValidity.value_or(0))) {
        case Journal::LabelStart::Continue: uids = resumePoint(std::move(uids)); break;
        case Journal::LabelStart::StartedOver:
            diag::out(QStringLiteral("%1: UIDVALIDITY changed, the label starts over").arg(m_label));
            break;
        case Journal::LabelStart::Fresh: break;
        case Journal::LabelStart::Failed: m_run.dropJournal(); break;
        }
    }
    querySizes(uids);
    const int total = m_offset + int(m_messages.size());
    diag::out(QStringLiteral("%1 total: %2").arg(m_label).arg(total));
    m_end.total = total;
    // Where the server shows only part of a folder, one that fills what it
    // shows may hold more.
    if (m_run.messageLimit && quint32(total) >= *m_run.messageLimit) m_end.messageLimit = m_run.messageLimit;
    m_end.state = m_messages.empty() ? LabelState::Read : LabelState::Partly;
    m_end.scanned = m_offset;
    m_run.result.scanned += m_offset;
    m_run.result.total += total;
    return true;
}

void LabelScan::querySizes(const std::vector<quint32> &uids)
{
    // In commands of at most messagesPerCommand() UIDs, all in flight at once.
    const QList<QByteArray> extra = m_run.identityItem.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{m_run.identityItem};
    const std::vector<std::vector<quint32>> batches = imap::uidBatches(uids, m_perCommand);
    std::vector<imap::CommandId> ids;
    for (const std::vector<quint32> &batch : batches) ids.push_back(m_run.client.submit(imap::Client::fetchSizes(batch, extra)));
    std::unordered_map<quint32, MessageRef> byUid;
    for (size_t i = 0; i < ids.size(); ++i) {
        const imap::Result r = waitPaced(ids[i], [&] { return imap::Client::fetchSizes(batches[i], extra); });
        if (r.outcome == imap::Outcome::Lost) {
            for (imap::CommandId other : ids) m_run.client.discard(other);
            throw imap::ImapError(imap::lostFailure(r));
        }
        for (const imap::FetchData &d : r.fetched) {
            MessageRef &m = byUid[d.uid];
            if (d.name == "RFC822.SIZE") {
                if (const auto n = d.item.number()) m.size = *n;
            } else {
                m.identity = identityOf(d.item);
            }
        }
    }
    m_messages.reserve(uids.size());
    for (quint32 uid : uids) {
        MessageRef m = byUid[uid];
        m.uid = uid;
        if (m.size > 0) m_bytesTotal += m.size;
        m_messages.push_back(m);
    }
}

imap::Result LabelScan::waitPaced(imap::CommandId id, const std::function<imap::Command()> &again)
{
    for (;;) {
        imap::Result r = m_run.client.wait(id);
        if (!m_run.pace.answered(r)) return r;
        m_run.client.release(id);
        id = m_run.client.submit(again());
    }
}

std::vector<quint32> LabelScan::resumePoint(std::vector<quint32> uids)
{
    if (size_t(m_index) >= m_run.marks.size()) return uids;
    const LabelMark &mark = m_run.marks[size_t(m_index)];
    m_offset = mark.scanned;
    m_passed = mark.scannedTo;
    // Everything up to the last message scanned, in SEARCH order; when that
    // one is gone (deleted), everything up to its UID.
    auto from = std::find(uids.begin(), uids.end(), mark.scannedTo);
    if (from != uids.end()) ++from;
    else from = std::find_if(uids.begin(), uids.end(), [&](quint32 u) { return u > mark.scannedTo; });
    diag::out(QStringLiteral("%1: continued after %2 scanned (UID %3)").arg(m_label).arg(mark.scanned).arg(mark.scannedTo));
    return std::vector<quint32>(from, uids.end());
}

ProgressInfo LabelScan::progressAt(int position) const
{
    ProgressInfo p;
    p.id = m_offset + position + 1;
    p.total = m_offset + int(m_messages.size());
    p.labelIndex = m_index + 1;
    p.labelCount = m_run.settings.labels.size();
    p.found = m_run.filter.size();
    p.bytesDone = m_bytesDone;
    p.bytesTotal = m_bytesTotal;
    p.bytesRead = m_run.client.bytesReceived();
    return p;
}

void LabelScan::scanMessages()
{
    const Settings &s = m_run.settings;
    MessageReader::Options o;
    o.window = s.window;
    o.group = qMin(s.group, m_perCommand);
    o.byteBudget = s.byteBudget;
    o.lean = s.leanReading;
    o.wholeBelow = s.wholeBelow;
    o.pace = &m_run.pace;
    MessageReader reader(m_run.client, m_messages, o,
                         [this](const QByteArray &identity) { return m_run.scanned.count(identity) != 0; });
    m_sinceMark.start();
    int lean = 0, whole = 0;
    while (!m_run.stop) {
        const std::optional<MessageReader::Read> r = reader.next();
        if (!r) {
            m_end.state = LabelState::Read;
            break;
        }
        lean += r->lean;
        whole += !r->whyWhole.isEmpty();
        onRead(*r);
        if (int(m_toMark.size()) >= qMin(kMarkBatch, m_perCommand)
            || (!m_toMark.empty() && m_sinceMark.elapsed() > kMarkFlushMs))
            flushMarks();
        // The answers of earlier STOREs are in long before: taken as they
        // go, so that the journal keeps up.
        while (int(m_stores.size()) > kMarkSlots) settleStore();
    }
    // Stopped: what is still on its way was not scanned and is dropped (the
    // reader does that as it goes).
    diag::out(QStringLiteral("%1: %2 read lean, %3 whole after trying").arg(m_label).arg(lean).arg(whole));
}

void LabelScan::onRead(const MessageReader::Read &r)
{
    // Refused after Stop (a throttle's refusal not asked again): left for a
    // continued run, not passed over.
    if (r.kind == MessageReader::Read::Kind::Refused && m_run.stop) return;
    m_passed = r.uid;
    const MessageRef &m = m_messages[size_t(r.position)];
    const qint64 size = m.size >= 0 ? m.size : 0;
    m_bytesDone += size;
    switch (r.kind) {
    case MessageReader::Read::Kind::Texts:
        scanTexts(r, progressAt(r.position));
        countScanned(r.uid, size);
        return;
    case MessageReader::Read::Kind::Duplicate: {
        // Its values were reported in an earlier label; it counts here and
        // is marked here as well.
        const ScannedMessage &seen = m_run.scanned.at(m.identity);
        ProgressInfo p = progressAt(r.position);
        p.subject = seen.subject;
        p.from = seen.from;
        p.to = seen.to;
        m_run.sink.progress(p);
        countScanned(r.uid, size);
        return;
    }
    case MessageReader::Read::Kind::Missing:
        return;  // gone meanwhile: nothing to scan or mark
    case MessageReader::Read::Kind::Refused:
    case MessageReader::Read::Kind::Unreadable:
        // Not scanned, not marked.
        diag::error("extract message", QStringLiteral("%1 uid %2: %3").arg(m_label).arg(r.uid).arg(r.problem));
        return;
    }
}

void LabelScan::scanTexts(const MessageReader::Read &r, const ProgressInfo &where)
{
    const MessageTexts &t = *r.texts;
    const Settings &s = m_run.settings;
    ProgressInfo p = message::make_progress_info(t, where.id, where.total);
    p.labelIndex = where.labelIndex;
    p.labelCount = where.labelCount;
    p.found = where.found;
    p.bytesDone = where.bytesDone;
    p.bytesTotal = where.bytesTotal;
    p.bytesRead = where.bytesRead;
    m_run.sink.progress(p);
    const QString text = searchtext::build(s.fields, t);
    for (const QString &v : searchtext::message_values(s.kind, text)) {
        if (!m_run.filter.admit(v)) continue;
        FoundItem item = message::make_found_item(v, m_shown, t);
        m_run.sink.found(item);
        if (m_run.journal) m_batch.found.push_back(std::move(item));
    }
    const MessageRef &m = m_messages[size_t(r.position)];
    if (!m.identity.isEmpty()) {
        m_run.scanned[m.identity] = ScannedMessage{p.subject, cut(p.from), cut(p.to)};
        if (m_run.journal) m_batch.seen.push_back(m.identity);
    }
}

void LabelScan::countScanned(quint32 uid, qint64 size)
{
    ++m_run.result.scanned;
    ++m_end.scanned;
    m_run.result.bytesFull += size;
    mark(uid);
}

void LabelScan::mark(quint32 uid)
{
    m_toMark.push_back(uid);
}

QByteArray LabelScan::markFlags() const
{
    return m_run.settings.deleteAfter ? QByteArrayLiteral("\\Seen \\Deleted") : QByteArrayLiteral("\\Seen");
}

void LabelScan::flushMarks()
{
    if (m_toMark.empty()) return;
    for (std::vector<quint32> &batch : imap::uidBatches(m_toMark, m_perCommand)) {
        const imap::CommandId id = m_run.client.submit(imap::Client::storeFlags(batch, markFlags()));
        m_stores.push_back({id, std::move(batch), std::nullopt});
    }
    // The journal learns of the batch with its last STORE's answer.
    m_batch.label = m_index;
    m_batch.scannedTo = m_passed;
    m_batch.scanned = m_end.scanned;
    m_stores.back().batch = std::move(m_batch);
    m_batch = JournalBatch();
    m_toMark.clear();
    m_sinceMark.restart();
}

void LabelScan::settleStore()
{
    Store st = std::move(m_stores.front());
    m_stores.pop_front();
    const imap::Result r = waitPaced(st.id, [&] { return imap::Client::storeFlags(st.uids, markFlags()); });
    if (r.outcome == imap::Outcome::Lost) throw imap::ImapError(imap::lostFailure(r));
    if (r.ok()) {
        m_flagged.insert(m_flagged.end(), st.uids.begin(), st.uids.end());
    } else {
        diag::error("extract mark", QStringLiteral("%1: UID STORE answered %2: %3")
                                        .arg(m_label, QLatin1String(imap::outcomeName(r.outcome)),
                                             QString::fromLatin1(r.tagged.respText)));
    }
    // Scanned, whatever became of the marks; a lost connection before the
    // answer leaves the batch to be scanned again.
    if (st.batch) m_run.record(*st.batch);
}

void LabelScan::finishMarks()
{
    flushMarks();
    while (!m_stores.empty()) settleStore();
    if (m_end.state == LabelState::Read) {
        JournalBatch done;
        done.label = m_index;
        done.scannedTo = m_passed;
        done.scanned = m_end.scanned;
        done.labelDone = true;
        m_run.record(done);
    }
    std::vector<quint32> &flagged = m_flagged;

    // Deletion covers every scanned label before the next is selected, and
    // only what this run flagged goes, not what others had flagged.
    if (!m_run.settings.deleteAfter) return;
    std::sort(flagged.begin(), flagged.end());
    if (m_run.uidplus) {
        for (const std::vector<quint32> &batch : imap::uidBatches(flagged, m_perCommand))
            m_run.client.uidExpunge(batch);
    } else {
        expungeOwnOnly(flagged);
    }
}

void LabelScan::expungeOwnOnly(const std::vector<quint32> &flagged)
{
    // Without UIDPLUS EXPUNGE removes every message flagged \Deleted: the
    // ones others flagged lose the flag for it and get it back after. A
    // connection lost in between costs them the flag, never the message.
    std::vector<quint32> others;
    const std::vector<quint32> deleted = m_run.client.uidSearchDeleted();
    for (quint32 uid : deleted)
        if (!std::binary_search(flagged.begin(), flagged.end(), uid)) others.push_back(uid);
    if (!changeFlags(others, false)) {
        diag::error("extract delete", QStringLiteral("%1: messages flagged by others could not be unflagged; nothing removed").arg(m_label));
        return;
    }
    m_run.client.expunge();
    if (!changeFlags(others, true))
        diag::error("extract delete", QStringLiteral("%1: messages flagged by others lost their \\Deleted flag").arg(m_label));
}

bool LabelScan::changeFlags(const std::vector<quint32> &uids, bool add)
{
    bool ok = true;
    for (const std::vector<quint32> &batch : imap::uidBatches(uids, m_perCommand)) {
        const auto command = [&] {
            return add ? imap::Client::storeFlags(batch, "\\Deleted") : imap::Client::removeFlags(batch, "\\Deleted");
        };
        const imap::Result r = waitPaced(m_run.client.submit(command()), command);
        if (r.outcome == imap::Outcome::Lost) throw imap::ImapError(imap::lostFailure(r));
        ok = ok && r.ok();
    }
    return ok;
}

void RunState::record(const JournalBatch &batch)
{
    if (journal && !journal->record(batch)) dropJournal();
}

void RunState::dropJournal()
{
    diag::error("extract journal", journal ? journal->error() : QStringLiteral("no journal"));
    journal.reset();
    journalFailed = true;
}

} // namespace extract
