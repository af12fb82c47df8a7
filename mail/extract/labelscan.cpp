#include "mail/extract/labelscan.h"

#include "mail/extract/message.h"
#include "mail/imap/imapcodec.h"
#include "mail/imap/utf7.h"
#include "utils/diag.h"

#include <algorithm>

namespace extract {

QString displayName(const QString &label)
{
    const std::optional<QString> decoded = imap::decodeMailboxName(label.toUtf8());
    return decoded ? *decoded : label;
}

bool connectionGone(imap::ErrorKind k)
{
    using imap::ErrorKind;
    return k == ErrorKind::ConnectionLost || k == ErrorKind::TimedOut || k == ErrorKind::ProtocolError;
}

QByteArray searchCriteria(const QDate &since, const QDate &before)
{
    QByteArray keys;
    if (since.isValid()) keys += "SENTSINCE " + imap::searchDate(since);
    if (before.isValid()) keys += QByteArray(keys.isEmpty() ? "" : " ") + "SENTBEFORE " + imap::searchDate(before);
    return keys.isEmpty() ? QByteArrayLiteral("ALL") : keys;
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
    giveBackUnflagged();
    scanMessages();
    finishMarks();
}

bool LabelScan::selectAndSearch()
{
    // The SEARCH goes with the SELECT: one round trip for both.
    imap::Client::Opened opened =
        m_run.client.selectAndSearch(m_label, searchCriteria(m_run.settings.since, m_run.settings.before));
    const imap::Selected &sel = opened.selected;
    // A read-only mailbox is read; nothing in it is marked or deleted.
    m_readOnly = sel.readOnly;
    if (m_readOnly) {
        diag::out(QStringLiteral("%1: opened read-only: nothing is marked").arg(m_label));
        m_end.readOnly = true;
    }
    m_perCommand = m_run.client.messagesPerCommand();
    std::vector<quint32> uids = std::move(opened.uids);
    if (m_run.journal) {
        switch (m_run.journal->labelOpened(m_index, sel.uidValidity.value_or(0))) {
        case Journal::LabelStart::Continue:
            uids = resumePoint(std::move(uids));
            if (size_t(m_index) < m_run.marks.size()) {
                // What an earlier run flagged and did not see go, and others'
                // flags it took away and did not give back.
                m_flagged = m_run.marks[size_t(m_index)].flagged;
                m_unflagged = m_run.marks[size_t(m_index)].unflagged;
            }
            break;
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
    // In commands of at most messagesPerCommand() UIDs, all in flight at
    // once; with the arrival time, for the messages without a Date header.
    QList<QByteArray> extra{"INTERNALDATE"};
    if (!m_run.identityItem.isEmpty()) extra << m_run.identityItem;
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
            } else if (d.name == "INTERNALDATE") {
                if (d.item.isString()) m.internalDate = contacts::parse_internal_date(d.item.bytes);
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
    m_recordedTo = mark.scannedTo;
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
        m_run.reportFigures(false);
        if (int(m_toMark.size()) >= qMin(kMarkBatch, m_perCommand) || m_sinceMark.elapsed() > kMarkFlushMs)
            flushMarks();
        // The answers of earlier STOREs are in long before: taken as they
        // go, so that the journal keeps up.
        while (int(m_stores.size()) > kMarkSlots) settleStore();
    }
    diag::out(QStringLiteral("%1: %2 read lean, %3 whole after trying").arg(m_label).arg(lean).arg(whole));
    // Stopped: what was not sent yet is taken back; what is on its way is
    // dropped as it comes, or, when much more is to come, not waited for.
    reader.abandon();
    if (m_run.stop && m_run.client.bytesToCome() > kStopDrainBytes) {
        diag::out(QStringLiteral("%1: stopped with %2 bytes to come: the connection is closed").arg(m_label).arg(m_run.client.bytesToCome()));
        throw StoppedAtOnce();
    }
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
        if (!r.complete) {
            // Shorter than announced: what came is scanned, nothing is marked.
            diag::error("extract message", QStringLiteral("%1 uid %2: shorter than the server announced").arg(m_label).arg(r.uid));
            ++m_run.result.notWhole;
        }
        countScanned(r.uid, size, r.complete);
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
        countScanned(r.uid, size, true);
        return;
    }
    case MessageReader::Read::Kind::Missing:
        return;  // gone meanwhile: nothing to scan or mark
    case MessageReader::Read::Kind::Unreadable:
        ++m_run.result.notWhole;
        [[fallthrough]];
    case MessageReader::Read::Kind::Refused:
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
    const QStringList values = searchtext::message_values(s.kind, text);
    const MessageRef &m = m_messages[size_t(r.position)];
    if (!values.isEmpty()) {
        // When it was sent, and with e-mail addresses the names written with
        // them in its address headers.
        std::optional<qint64> sent = contacts::message_date(r.header);
        if (!sent) sent = m.internalDate;
        std::vector<contacts::NamedAddress> named;
        if (s.kind == matchers::DataKind::Email) named = contacts::message_addresses(r.header);
        for (const QString &v : values) {
            QStringList names;
            for (const contacts::NamedAddress &a : named)
                if (!a.name.isEmpty() && !names.contains(a.name) && a.address.compare(v, Qt::CaseInsensitive) == 0)
                    names << a.name;
            const searchtext::RunFilter::Place place = m_run.filter.place(v);
            m_run.book.seen(place.index, sent, names);
            if (!place.first) continue;
            FoundItem item = message::make_found_item(v, m_shown, t);
            item.figures = m_run.book.figures(place.index);
            m_run.sink.found(item);
            if (m_run.journal) m_batch.found.push_back(std::move(item));
        }
    }
    // Only a message read whole counts as read for its copies elsewhere.
    if (!m.identity.isEmpty() && r.complete) {
        m_run.scanned[m.identity] = ScannedMessage{p.subject, cut(p.from), cut(p.to)};
        if (m_run.journal) m_batch.seen.push_back(m.identity);
    }
}

void LabelScan::countScanned(quint32 uid, qint64 size, bool markIt)
{
    ++m_run.result.scanned;
    ++m_end.scanned;
    m_run.result.bytesFull += size;
    if (markIt && !m_readOnly) m_toMark.push_back(uid);
}

QByteArray LabelScan::markFlags() const
{
    return m_run.settings.deleteAfter ? QByteArrayLiteral("\\Seen \\Deleted") : QByteArrayLiteral("\\Seen");
}

void LabelScan::takeBatch(JournalBatch &b)
{
    b.label = m_index;
    b.scannedTo = m_passed;
    b.scanned = m_end.scanned;
    if (!m_run.journal) return;
    const std::vector<int> changed = m_run.book.takeChanged(contacts::FigureBook::Journal);
    b.figures.reserve(b.figures.size() + changed.size());
    for (int i : changed) b.figures.push_back({i, m_run.book.counts(i), m_run.book.takeChangedNames(i)});
}

void LabelScan::flushMarks()
{
    m_sinceMark.restart();
    if (m_toMark.empty()) {
        // Nothing to mark (a read-only label, messages not read whole, the
        // end of a label): what was scanned is recorded once the marks
        // before it are.
        if (m_passed == m_recordedTo && m_batch.found.empty() && m_batch.seen.empty()) return;
        while (!m_stores.empty()) settleStore();
        takeBatch(m_batch);
        m_run.record(std::move(m_batch));
        m_recordedTo = m_passed;
        m_batch = JournalBatch();
        return;
    }
    for (std::vector<quint32> &batch : imap::uidBatches(m_toMark, m_perCommand)) {
        const imap::CommandId id = m_run.client.submit(imap::Client::storeFlags(batch, markFlags()));
        m_stores.push_back({id, std::move(batch), std::nullopt});
    }
    // The journal learns of the batch with its last STORE's answer.
    takeBatch(m_batch);
    m_recordedTo = m_passed;
    m_stores.back().batch = std::move(m_batch);
    m_batch = JournalBatch();
    m_toMark.clear();
}

void LabelScan::settleStore()
{
    Store st = std::move(m_stores.front());
    m_stores.pop_front();
    const imap::Result r = waitPaced(st.id, [&] { return imap::Client::storeFlags(st.uids, markFlags()); });
    if (r.outcome == imap::Outcome::Lost) throw imap::ImapError(imap::lostFailure(r));
    if (r.ok()) {
        if (m_run.settings.deleteAfter) {
            m_flagged.insert(m_flagged.end(), st.uids.begin(), st.uids.end());
            m_flaggedToRecord.insert(m_flaggedToRecord.end(), st.uids.begin(), st.uids.end());
        }
    } else {
        diag::error("extract mark", QStringLiteral("%1: UID STORE answered %2: %3")
                                        .arg(m_label, QLatin1String(imap::outcomeName(r.outcome)),
                                             QString::fromLatin1(r.tagged.respText)));
    }
    // Scanned, whatever became of the marks; a lost connection before the
    // answer leaves the batch to be scanned again. What the server flagged
    // \Deleted is recorded with it, for a continued run to expunge.
    if (st.batch) {
        st.batch->flagged = std::move(m_flaggedToRecord);
        m_flaggedToRecord.clear();
        m_run.record(std::move(*st.batch));
    }
}

void LabelScan::finishMarks()
{
    flushMarks();
    while (!m_stores.empty()) settleStore();

    // Deletion covers every scanned label before the next is selected, and
    // only what this run flagged goes, not what others had flagged. The
    // label counts as done once that has been answered.
    bool expunged = true;
    if (m_run.settings.deleteAfter && !m_readOnly && !m_flagged.empty()) {
        // What the journal holds goes to the file before anything is
        // removed: the values found in what goes are in it.
        m_run.flushJournal();
        std::sort(m_flagged.begin(), m_flagged.end());
        m_flagged.erase(std::unique(m_flagged.begin(), m_flagged.end()), m_flagged.end());
        expunged = m_run.uidplus ? expungeFlagged() : expungeOwnOnly();
        m_end.expungeRefused = !expunged;
    }
    JournalBatch end;
    takeBatch(end);
    end.labelDone = m_end.state == LabelState::Read && expunged;
    end.expunged = expunged;
    m_run.record(std::move(end));
    m_run.reportFigures(true);
}

bool LabelScan::expungeFlagged()
{
    bool all = true;
    for (const std::vector<quint32> &batch : imap::uidBatches(m_flagged, m_perCommand)) {
        const std::optional<int> gone = m_run.client.uidExpunge(batch);
        if (gone) {
            m_run.result.deleted += *gone;
            m_end.deleted += *gone;
        }
        all = all && gone;
    }
    if (!all) diag::error("extract delete", QStringLiteral("%1: UID EXPUNGE refused").arg(m_label));
    return all;
}

bool LabelScan::expungeOwnOnly()
{
    // Without UIDPLUS EXPUNGE removes every message flagged \Deleted: the
    // ones others flagged lose the flag for it and get it back after,
    // whatever fails in between. The journal knows of them first, so that
    // a connection lost in between costs them the flag only until the run
    // is continued, never the message.
    std::vector<quint32> others;
    for (quint32 uid : m_run.client.uidSearchDeleted())
        if (!std::binary_search(m_flagged.begin(), m_flagged.end(), uid)) others.push_back(uid);
    if (!others.empty() && m_run.journal && !m_run.journal->noteUnflagged(m_index, others)) m_run.dropJournal();
    m_unflagged = others;
    bool unflagged = true;
    for (const std::vector<quint32> &batch : imap::uidBatches(others, m_perCommand)) {
        if (!changeFlags(batch, false)) {
            unflagged = false;
            break;
        }
    }
    std::optional<int> gone;
    if (unflagged) {
        try {
            gone = m_run.client.expunge();
        } catch (const imap::ImapError &e) {
            if (connectionGone(e.kind())) throw;
            diag::error("extract delete", e);
        }
    } else {
        diag::error("extract delete", QStringLiteral("%1: messages flagged by others could not be unflagged; nothing removed").arg(m_label));
    }
    if (gone) {
        m_run.result.deleted += *gone;
        m_end.deleted += *gone;
    }
    giveBackUnflagged();
    return gone.has_value();
}

void LabelScan::giveBackUnflagged()
{
    if (m_unflagged.empty() || m_readOnly) return;
    // Every batch, also the one whose removal was refused (it may have been
    // carried out in part); a refusal is asked again once.
    bool all = true;
    for (const std::vector<quint32> &batch : imap::uidBatches(m_unflagged, m_perCommand))
        if (!changeFlags(batch, true) && !changeFlags(batch, true)) all = false;
    if (!all) {
        diag::error("extract delete", QStringLiteral("%1: messages flagged by others could not get their \\Deleted flag back").arg(m_label));
        return;  // the journal keeps them for a continued run
    }
    m_unflagged.clear();
    if (m_run.journal && !m_run.journal->clearUnflagged(m_index)) m_run.dropJournal();
}

bool LabelScan::changeFlags(const std::vector<quint32> &uids, bool add)
{
    const auto command = [&] {
        return add ? imap::Client::storeFlags(uids, "\\Deleted") : imap::Client::removeFlags(uids, "\\Deleted");
    };
    const imap::Result r = waitPaced(m_run.client.submit(command()), command);
    if (r.outcome == imap::Outcome::Lost) throw imap::ImapError(imap::lostFailure(r));
    return r.ok();
}

void RunState::reportFigures(bool now)
{
    if (!now && figuresShown.isValid() && figuresShown.elapsed() < kFiguresEveryMs) return;
    figuresShown.start();
    const std::vector<FiguresUpdate> changed = book.takeChangedFigures(contacts::FigureBook::Reports);
    if (!changed.empty()) sink.figures(changed);
}

void RunState::record(JournalBatch batch)
{
    if (journal && !journal->record(std::move(batch))) dropJournal();
}

void RunState::flushJournal()
{
    if (journal && !journal->flush()) dropJournal();
}

void RunState::dropJournal()
{
    diag::error("extract journal", journal ? journal->error() : QStringLiteral("no journal"));
    journal.reset();
    journalFailed = true;
}

} // namespace extract
