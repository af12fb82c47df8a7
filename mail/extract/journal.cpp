#include "mail/extract/journal.h"

#include "mail/extract/journalrecord.h"
#include "utils/confighelp.h"
#include "utils/pathfunc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace extract {

namespace {

// "Sorv" in the file header's application id: a file without it is not ours.
constexpr qint64 kApplicationId = 0x536f7276;
const QLatin1String kFileName("Sorvadel_journal.sqlite");
// The credential store's entry of the MAC key.
const QLatin1String kKeyEntry("journal_key");
constexpr int kNonceBytes = 16;
constexpr int kMacBytes = 16;

// The files SQLite keeps beside a database.
const char *const kCompanions[] = {"-wal", "-shm", "-journal"};

bool removeWithCompanions(const QString &path)
{
    for (const char *c : kCompanions) QFile::remove(path + QLatin1String(c));
    return !QFileInfo::exists(path) || QFile::remove(path);
}

const char *const kSchema[] = {
    "CREATE TABLE run (id INTEGER PRIMARY KEY CHECK (id = 1), account TEXT NOT NULL, host TEXT NOT NULL,"
    " port INTEGER NOT NULL, fields TEXT NOT NULL, kind TEXT NOT NULL, delete_after INTEGER NOT NULL,"
    " since TEXT NOT NULL, before TEXT NOT NULL, nonce BLOB NOT NULL, mac BLOB)",
    "CREATE TABLE label (position INTEGER PRIMARY KEY, name TEXT NOT NULL, uidvalidity INTEGER,"
    " scanned_to INTEGER NOT NULL DEFAULT 0, scanned INTEGER NOT NULL DEFAULT 0, done INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE seen (identity BLOB PRIMARY KEY, mac BLOB) WITHOUT ROWID",
    // What one write added, as one record (journalrecord.h): the rows found, in
    // order, each message's texts once however many values it gave, and the
    // figures and names of the values they changed, as they then stood. A
    // continued run reads them in order; a value's last figures count.
    "CREATE TABLE rows (seq INTEGER PRIMARY KEY, found BLOB NOT NULL, figures BLOB NOT NULL)",
    "CREATE TABLE flagged (position INTEGER NOT NULL, uidvalidity INTEGER NOT NULL, uid INTEGER NOT NULL, mac BLOB,"
    " PRIMARY KEY (position, uid)) WITHOUT ROWID",
    "CREATE TABLE unflagged (position INTEGER NOT NULL, uidvalidity INTEGER NOT NULL, uid INTEGER NOT NULL, mac BLOB,"
    " PRIMARY KEY (position, uid)) WITHOUT ROWID",
};

} // namespace

// A prepared statement, reset after each use. (Outside the anonymous
// namespace: Journal::Statements holds them.)
namespace journalsql {
class Stmt {
public:
    Stmt() = default;
    Stmt(sqlite3 *db, const char *sql) { sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_s, nullptr); }
    ~Stmt() { sqlite3_finalize(m_s); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    Stmt(Stmt &&o) noexcept : m_s(o.m_s) { o.m_s = nullptr; }
    Stmt &operator=(Stmt &&o) noexcept
    {
        std::swap(m_s, o.m_s);
        return *this;
    }

    bool ok() const { return m_s != nullptr; }
    sqlite3_stmt *get() const { return m_s; }

    Stmt &bind(int i, qint64 v)
    {
        sqlite3_bind_int64(m_s, i, v);
        return *this;
    }
    Stmt &bind(int i, const QByteArray &utf8OrBlob, bool blob = false)
    {
        if (blob) sqlite3_bind_blob(m_s, i, utf8OrBlob.constData(), utf8OrBlob.size(), SQLITE_TRANSIENT);
        else sqlite3_bind_text(m_s, i, utf8OrBlob.constData(), utf8OrBlob.size(), SQLITE_TRANSIENT);
        return *this;
    }
    // Bytes the caller keeps unchanged until the statement has run.
    Stmt &bindKept(int i, const QByteArray &blob)
    {
        sqlite3_bind_blob(m_s, i, blob.constData(), blob.size(), SQLITE_STATIC);
        return *this;
    }
    Stmt &bindText(int i, const QString &s)
    {
        const QByteArray utf8 = s.toUtf8();
        sqlite3_bind_text(m_s, i, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt &bindNull(int i)
    {
        sqlite3_bind_null(m_s, i);
        return *this;
    }
    // Runs a statement that returns no rows.
    bool run()
    {
        const int rc = sqlite3_step(m_s);
        sqlite3_reset(m_s);
        sqlite3_clear_bindings(m_s);
        return rc == SQLITE_DONE;
    }
    // Steps a query: true while there is a row.
    bool row() { return sqlite3_step(m_s) == SQLITE_ROW; }
    bool done()
    {
        const int rc = sqlite3_step(m_s);
        return rc == SQLITE_DONE;
    }
    bool isNull(int c) const { return sqlite3_column_type(m_s, c) == SQLITE_NULL; }
    qint64 integer(int c) const { return sqlite3_column_int64(m_s, c); }
    QString text(int c) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_s, c)), sqlite3_column_bytes(m_s, c));
    }
    QByteArray blob(int c) const
    {
        const void *p = sqlite3_column_blob(m_s, c);
        return QByteArray(static_cast<const char *>(p), sqlite3_column_bytes(m_s, c));
    }

private:
    sqlite3_stmt *m_s = nullptr;
};
} // namespace journalsql
using journalsql::Stmt;

namespace {

// The parts of a MAC's input, each with its length, so that no two inputs
// run together.
QByteArray macInput(std::initializer_list<QByteArray> parts)
{
    QByteArray out;
    for (const QByteArray &p : parts) out += QByteArray::number(p.size()) + ':' + p;
    return out;
}

QByteArray number(qint64 n)
{
    return QByteArray::number(n);
}

QByteArray dateText(const QDate &d)
{
    return d.isValid() ? d.toString(Qt::ISODate).toLatin1() : QByteArray();
}

QByteArray runMacInput(const QByteArray &nonce, const RunIdentity &id)
{
    return macInput({"run", nonce, id.account.toUtf8(), id.host.toUtf8(), number(id.port), id.labels.join('\n').toUtf8(),
                     searchtext::fields_letters(id.fields).toUtf8(), matchers::kind_name(id.kind),
                     number(id.deleteAfter), dateText(id.since), dateText(id.before)});
}

QByteArray uidMacInput(const char *what, const QByteArray &nonce, qint64 position, qint64 uidValidity, qint64 uid)
{
    return macInput({what, nonce, number(position), number(uidValidity), number(uid)});
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

struct Journal::Statements {
    Stmt begin, commit, rollback;
    Stmt updateLabel, insertSeen, insertRows, insertFlagged, clearFlagged, insertUnflagged, clearUnflagged;
};

QString Journal::defaultPath()
{
    const QString folder = get_userdata_path();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(kFileName);
}

QByteArray Journal::newKey()
{
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), kKeyBytes / 4);
    return key;
}

QByteArray Journal::storedKey()
{
    const KeychainRead r = keychain_read(kKeyEntry);
    if (r.status == KeychainStatus::Ok) {
        const QByteArray key = QByteArray::fromBase64(r.value.toLatin1());
        if (key.size() == kKeyBytes) return key;
    }
    if (r.status == KeychainStatus::Unusable) return QByteArray();
    // None yet (or not one of ours): a new one. A journal keyed with a
    // key that is gone cannot be checked and is set aside.
    const QByteArray key = newKey();
    return keychain_write(kKeyEntry, QString::fromLatin1(key.toBase64())) ? key : QByteArray();
}

Journal::Journal(const QString &path, const QByteArray &key) : m_path(path), m_key(key) {}

Journal::~Journal()
{
    flush();
    disconnect();
}

bool Journal::fail(const QString &what)
{
    m_error = what;
    return false;
}

bool Journal::failDb(const char *what)
{
    return fail(QStringLiteral("%1: %2").arg(QLatin1String(what),
                                            m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("no database")));
}

bool Journal::exec(const char *sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || failDb(sql);
}

QByteArray Journal::mac(const QByteArray &what) const
{
    return QMessageAuthenticationCode::hash(what, m_key, QCryptographicHash::Sha256).left(kMacBytes);
}

bool Journal::connect(const QString &file, bool create)
{
    disconnect();
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &m_db, flags, nullptr) != SQLITE_OK) {
        failDb("open");
        disconnect();
        return false;
    }
    sqlite3_extended_result_codes(m_db, 1);
    return true;
}

void Journal::disconnect()
{
    m_held.clear();
    m_st.reset();
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
}

Journal::Opened Journal::setAside(Fault fault)
{
    disconnect();
    m_resume = {};
    const char *suffix = fault == Fault::Newer ? ".newer" : fault == Fault::Foreign ? ".foreign" : ".damaged";
    QString target = m_path + QLatin1String(suffix);
    for (int n = 2; QFileInfo::exists(target); ++n) target = m_path + QLatin1String(suffix) + QLatin1Char('.') + QString::number(n);
    Opened out;
    if (!QFile::rename(m_path, target)) {
        fail(QStringLiteral("cannot rename %1 to %2").arg(m_path, target));
        out.state = State::Unusable;
        return out;
    }
    // What SQLite kept beside it belongs to it, never to a new journal.
    for (const char *c : kCompanions)
        if (QFileInfo::exists(m_path + QLatin1String(c))) QFile::rename(m_path + QLatin1String(c), target + QLatin1String(c));
    out.setAside = fault;
    out.setAsidePath = target;
    return out;
}

bool Journal::prepareWriting()
{
    // One transaction a batch; WAL makes a commit cheap and a crash still
    // leaves the last complete one.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    m_st = std::make_unique<Statements>();
    Statements &s = *m_st;
    s.begin = Stmt(m_db, "BEGIN");
    s.commit = Stmt(m_db, "COMMIT");
    s.rollback = Stmt(m_db, "ROLLBACK");
    s.updateLabel = Stmt(m_db, "UPDATE label SET scanned_to = ?, scanned = ?, done = ? WHERE position = ?");
    s.insertSeen = Stmt(m_db, "INSERT OR IGNORE INTO seen (identity, mac) VALUES (?, ?)");
    s.insertRows = Stmt(m_db, "INSERT INTO rows (found, figures) VALUES (?, ?)");
    s.insertFlagged = Stmt(m_db, "INSERT OR REPLACE INTO flagged (position, uidvalidity, uid, mac) VALUES (?, ?, ?, ?)");
    s.clearFlagged = Stmt(m_db, "DELETE FROM flagged WHERE position = ?");
    s.insertUnflagged = Stmt(m_db, "INSERT OR REPLACE INTO unflagged (position, uidvalidity, uid, mac) VALUES (?, ?, ?, ?)");
    s.clearUnflagged = Stmt(m_db, "DELETE FROM unflagged WHERE position = ?");
    for (const Stmt *st : {&s.begin, &s.commit, &s.rollback, &s.updateLabel, &s.insertSeen, &s.insertRows,
                           &s.insertFlagged, &s.clearFlagged, &s.insertUnflagged, &s.clearUnflagged})
        if (!st->ok()) {
            failDb("prepare");
            disconnect();
            return false;
        }
    return true;
}

Journal::Opened Journal::open(const RunIdentity &id, bool readRows)
{
    disconnect();
    m_resume = {};
    Opened out;
    if (m_path.isEmpty()) {
        fail(QStringLiteral("no user data folder"));
        out.state = State::Unusable;
        return out;
    }
    // A journal begun and never finished writing is never trusted.
    removeWithCompanions(m_path + QLatin1String(".new"));
    if (!QFileInfo::exists(m_path)) return out;
    if (!connect(m_path, false)) {
        out.state = State::Unusable;
        return out;
    }
    const auto pragma = [&](const char *sql) -> std::optional<qint64> {
        Stmt q(m_db, sql);
        if (!q.ok() || !q.row()) return std::nullopt;
        return q.integer(0);
    };
    const std::optional<qint64> appId = pragma("PRAGMA application_id");
    if (!appId) return setAside(Fault::Damaged);  // not a database at all
    if (*appId != kApplicationId) return setAside(Fault::Foreign);
    const std::optional<qint64> format = pragma("PRAGMA user_version");
    if (!format) return setAside(Fault::Damaged);
    if (*format > kFormat) return setAside(Fault::Newer);
    if (*format < kFormat) return setAside(Fault::Damaged);
    {
        Stmt q(m_db, "PRAGMA quick_check");
        if (!q.ok() || !q.row() || q.text(0) != QLatin1String("ok")) return setAside(Fault::Damaged);
    }

    QByteArray nonce, runMac;
    bool sameRun = false;
    {
        Stmt q(m_db, "SELECT account, host, port, fields, kind, delete_after, since, before, nonce, mac FROM run");
        if (!q.ok() || !q.row()) return setAside(Fault::Damaged);
        nonce = q.blob(8);
        runMac = q.blob(9);
        if (nonce.size() != kNonceBytes) return setAside(Fault::Damaged);
        sameRun = q.text(0) == id.account && q.text(1) == id.host && q.integer(2) == id.port
                  && q.text(3) == searchtext::fields_letters(id.fields)
                  && q.text(4) == QLatin1String(matchers::kind_name(id.kind)) && (q.integer(5) != 0) == id.deleteAfter
                  && q.text(6) == QLatin1String(dateText(id.since)) && q.text(7) == QLatin1String(dateText(id.before));
    }
    QStringList labels;
    std::vector<LabelMark> marks;
    {
        Stmt q(m_db, "SELECT position, name, uidvalidity, scanned_to, scanned, done FROM label ORDER BY position");
        if (!q.ok()) return setAside(Fault::Damaged);
        while (q.row()) {
            if (q.integer(0) != qint64(marks.size()) || q.isNull(1)) return setAside(Fault::Damaged);
            labels << q.text(1);
            LabelMark m;
            if (!q.isNull(2)) m.uidValidity = quint32(q.integer(2));
            m.scannedTo = quint32(q.integer(3));
            m.scanned = int(q.integer(4));
            m.done = q.integer(5) != 0;
            marks.push_back(m);
        }
    }
    if (marks.empty()) return setAside(Fault::Damaged);

    if (!sameRun || labels != id.labels) {
        disconnect();
        out.state = State::OtherRun;
        return out;
    }
    ResumeState r;
    r.labels = std::move(marks);
    if (!readRows) {
        disconnect();
        m_resume = std::move(r);
        out.state = State::Unfinished;
        return out;
    }

    // A deleting run acts on what it reads here: without the key nothing
    // can be checked, and what does not check out is not ours.
    m_deleting = id.deleteAfter;
    if (m_deleting) {
        if (m_key.size() != kKeyBytes) {
            disconnect();
            fail(QStringLiteral("no key to check a deleting run's journal"));
            out.state = State::Unusable;
            return out;
        }
        if (!sameBytes(runMac, mac(runMacInput(nonce, id)))) return setAside(Fault::Damaged);
    }
    m_nonce = nonce;
    const auto checked = [&](const QByteArray &input, const QByteArray &stamp) {
        return !m_deleting || sameBytes(stamp, mac(input));
    };
    {
        Stmt q(m_db, "SELECT identity, mac FROM seen");
        if (!q.ok()) return setAside(Fault::Damaged);
        while (q.row()) {
            const QByteArray identity = q.blob(0);
            if (!checked(macInput({"seen", nonce, identity}), q.blob(1))) return setAside(Fault::Damaged);
            r.seen.insert(identity);
        }
    }
    {
        // The writes in order: the rows each added, then the figures of the
        // values it changed (of rows found in it or before), as they stood.
        Stmt q(m_db, "SELECT found, figures FROM rows ORDER BY seq");
        if (!q.ok()) return setAside(Fault::Damaged);
        const auto take = [&](int idx, const ValueFigures &f, std::vector<contacts::FigureBook::NameCount> names) {
            if (idx < 0 || size_t(idx) >= r.found.size()) return false;
            r.found[size_t(idx)].figures = f;
            mergeNames(r.names[size_t(idx)], std::move(names));
            return true;
        };
        while (q.row()) {
            if (!journalrecord::readFound(q.blob(0), r.found)) return setAside(Fault::Damaged);
            r.names.resize(r.found.size());
            if (!journalrecord::readFigures(q.blob(1), take)) return setAside(Fault::Damaged);
        }
    }
    // The name shown is the one counted most often, the first on a tie.
    for (size_t i = 0; i < r.found.size(); ++i) {
        const contacts::FigureBook::NameCount *best = nullptr;
        for (const contacts::FigureBook::NameCount &c : r.names[i])
            if (!best || c.count > best->count) best = &c;
        r.found[i].figures.name = best ? best->name : QString();
    }
    for (const char *table : {"flagged", "unflagged"}) {
        const bool flagged = table[0] == 'f';
        Stmt q(m_db, flagged ? "SELECT position, uidvalidity, uid, mac FROM flagged ORDER BY position, uid"
                             : "SELECT position, uidvalidity, uid, mac FROM unflagged ORDER BY position, uid");
        if (!q.ok()) return setAside(Fault::Damaged);
        while (q.row()) {
            const qint64 position = q.integer(0), validity = q.integer(1), uid = q.integer(2);
            if (!checked(uidMacInput(flagged ? "flag" : "unflag", nonce, position, validity, uid), q.blob(3)))
                return setAside(Fault::Damaged);
            if (position < 0 || position >= qint64(r.labels.size())) return setAside(Fault::Damaged);
            LabelMark &m = r.labels[size_t(position)];
            // Only UIDs of the label's recorded UIDVALIDITY name its messages.
            if (!m.uidValidity || qint64(*m.uidValidity) != validity) continue;
            (flagged ? m.flagged : m.unflagged).push_back(quint32(uid));
        }
    }
    if (!prepareWriting()) {
        out.state = State::Unusable;
        return out;
    }
    m_validity.clear();
    for (const LabelMark &m : r.labels) m_validity.push_back(m.uidValidity);
    m_resume = std::move(r);
    out.state = State::Unfinished;
    return out;
}

bool Journal::begin(const RunIdentity &id)
{
    disconnect();
    m_resume = {};
    if (m_path.isEmpty()) return fail(QStringLiteral("no user data folder"));
    if (id.labels.isEmpty()) return fail(QStringLiteral("a run without labels"));
    if (id.deleteAfter && m_key.size() != kKeyBytes) return fail(QStringLiteral("no key for a deleting run's journal"));
    const QString fresh = m_path + QLatin1String(".new");
    // The user data folder may not exist yet on a new desktop account.
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder)) return fail(QStringLiteral("cannot create the folder %1").arg(folder));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    removeWithCompanions(fresh);
    {
        // Created here first, so that SQLite (and the files it keeps beside
        // it, which take its mode) never makes it readable by others.
        QFile f(fresh);
        if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
            return fail(QStringLiteral("cannot create %1: %2").arg(fresh, f.errorString()));
    }
    m_deleting = id.deleteAfter;
    m_nonce = newKey().left(kNonceBytes);
    bool written = connect(fresh, false);
    if (written) {
        written = exec(QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId).toLatin1().constData())
                  && exec(QStringLiteral("PRAGMA user_version = %1").arg(kFormat).toLatin1().constData())
                  && exec("BEGIN");
        for (const char *sql : kSchema) written = written && exec(sql);
        if (written) {
            Stmt q(m_db, "INSERT INTO run (id, account, host, port, fields, kind, delete_after, since, before, nonce, mac)"
                         " VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            q.bindText(1, id.account).bindText(2, id.host).bind(3, id.port);
            q.bindText(4, searchtext::fields_letters(id.fields)).bind(5, QByteArray(matchers::kind_name(id.kind)));
            q.bind(6, id.deleteAfter ? 1 : 0).bind(7, dateText(id.since)).bind(8, dateText(id.before));
            q.bind(9, m_nonce, true);
            if (m_deleting) q.bind(10, mac(runMacInput(m_nonce, id)), true);
            else q.bindNull(10);
            written = (q.ok() && q.run()) || failDb("run");
        }
        if (written) {
            Stmt q(m_db, "INSERT INTO label (position, name) VALUES (?, ?)");
            for (int i = 0; written && i < id.labels.size(); ++i)
                written = (q.ok() && q.bind(1, i).bindText(2, id.labels[i]).run()) || failDb("label");
        }
        written = written && exec("COMMIT");
    }
    disconnect();
    if (!written || !removeWithCompanions(m_path) || !QFile::rename(fresh, m_path)) {
        removeWithCompanions(fresh);
        return fail(QStringLiteral("cannot write the journal %1: %2").arg(m_path, m_error));
    }
    if (!connect(m_path, false) || !prepareWriting()) return false;
    m_validity.assign(size_t(id.labels.size()), std::nullopt);
    m_resume.labels.resize(size_t(id.labels.size()));
    return true;
}

Journal::LabelStart Journal::labelOpened(int label, quint32 uidValidity)
{
    if (!flush()) return LabelStart::Failed;
    if (!isOpen() || label < 0 || size_t(label) >= m_validity.size()) {
        fail(QStringLiteral("no journal open"));
        return LabelStart::Failed;
    }
    const std::optional<quint32> stored = m_validity[size_t(label)];
    LabelStart start = LabelStart::Fresh;
    if (stored) start = *stored == uidValidity ? LabelStart::Continue : LabelStart::StartedOver;
    if (start == LabelStart::Continue) return start;
    Stmt q(m_db, "UPDATE label SET uidvalidity = ?, scanned_to = 0, scanned = 0, done = 0 WHERE position = ?");
    Statements &s = *m_st;
    // UIDs of another UIDVALIDITY name no message of this one.
    const bool ok = q.ok() && s.begin.run() && q.bind(1, uidValidity).bind(2, label).run()
                    && s.clearFlagged.bind(1, label).run() && s.clearUnflagged.bind(1, label).run() && s.commit.run();
    if (!ok) {
        failDb("label opened");
        s.rollback.run();
        return LabelStart::Failed;
    }
    m_validity[size_t(label)] = uidValidity;
    return start;
}

bool Journal::record(JournalBatch b)
{
    if (!isOpen()) return fail(QStringLiteral("no journal open"));
    if (b.label < 0 || size_t(b.label) >= m_validity.size()) return fail(QStringLiteral("no such label"));
    if (!b.flagged.empty() && !m_validity[size_t(b.label)])
        return fail(QStringLiteral("flagged messages of a label never opened"));
    const bool endsLabel = b.labelDone || b.expunged;
    m_held.push_back(std::move(b));
    if (endsLabel || m_holdMs <= 0 || !m_sinceWrite.isValid() || m_sinceWrite.hasExpired(m_holdMs)) return flush();
    return true;
}

void mergeNames(std::vector<contacts::FigureBook::NameCount> &names, std::vector<contacts::FigureBook::NameCount> changed)
{
    if (names.empty()) {
        names = std::move(changed);
        return;
    }
    for (contacts::FigureBook::NameCount &c : changed) {
        auto it = std::find_if(names.begin(), names.end(), [&](const contacts::FigureBook::NameCount &n) { return n.name == c.name; });
        if (it == names.end()) names.push_back(std::move(c));
        else it->count = c.count;
    }
}

bool Journal::flush()
{
    if (m_held.empty()) return true;
    std::vector<JournalBatch> held;
    held.swap(m_held);
    if (!isOpen()) return fail(QStringLiteral("no journal open"));
    m_sinceWrite.start();
    Statements &s = *m_st;
    if (!s.begin.run()) return failDb("begin");
    bool ok = true;
    for (size_t i = 0; ok && i < held.size(); ++i) ok = writeBatch(held[i]);
    // The rows of all the batches, and each value's figures as they stand
    // after the last one (once, however many of the batches changed them),
    // as one record.
    m_found.clear();
    m_figures.clear();
    for (const JournalBatch &b : held) journalrecord::putFound(m_found, b.found);
    if (++m_flushes == 0) {
        m_figuresFlushed.assign(m_figuresFlushed.size(), FlushedFigures());
        m_flushes = 1;
    }
    // A value's figures as the last batch has them, its names as they
    // changed over the batches (a later count over an earlier one).
    std::vector<JournalFigures> merged;
    size_t changed = 0;
    for (const JournalBatch &b : held) changed += b.figures.size();
    merged.reserve(changed);
    for (JournalBatch &b : held) {
        for (JournalFigures &f : b.figures) {
            const size_t index = size_t(f.index);
            if (index >= m_figuresFlushed.size()) m_figuresFlushed.resize(index + 1);
            FlushedFigures &at = m_figuresFlushed[index];
            if (at.flush != m_flushes) {
                at = {m_flushes, quint32(merged.size())};
                merged.push_back(std::move(f));
                continue;
            }
            JournalFigures &m = merged[at.place];
            m.figures = f.figures;
            mergeNames(m.names, std::move(f.names));
        }
    }
    for (const JournalFigures &f : merged) journalrecord::putFigures(m_figures, f.index, f.figures, f.names);
    if (ok && (!m_found.isEmpty() || !m_figures.isEmpty()))
        ok = s.insertRows.bindKept(1, m_found).bindKept(2, m_figures).run();
    if (!ok) {
        failDb("record");
        s.rollback.run();
        return false;
    }
    if (!s.commit.run()) return failDb("commit");
    return true;
}

bool Journal::writeBatch(const JournalBatch &b)
{
    Statements &s = *m_st;
    bool ok = s.updateLabel.bind(1, b.scannedTo).bind(2, b.scanned).bind(3, b.labelDone ? 1 : 0).bind(4, b.label).run()
              && sqlite3_changes(m_db) == 1;
    for (size_t i = 0; ok && i < b.seen.size(); ++i) {
        s.insertSeen.bind(1, b.seen[i], true);
        if (keyed()) s.insertSeen.bind(2, mac(macInput({"seen", m_nonce, b.seen[i]})), true);
        ok = s.insertSeen.run();
    }
    if (!b.flagged.empty()) {
        const quint32 validity = *m_validity[size_t(b.label)];
        for (size_t i = 0; ok && i < b.flagged.size(); ++i) {
            s.insertFlagged.bind(1, b.label).bind(2, validity).bind(3, b.flagged[i]);
            if (keyed()) s.insertFlagged.bind(4, mac(uidMacInput("flag", m_nonce, b.label, validity, b.flagged[i])), true);
            ok = s.insertFlagged.run();
        }
    }
    if (ok && b.expunged) ok = s.clearFlagged.bind(1, b.label).run();
    return ok;
}

bool Journal::noteUnflagged(int label, const std::vector<quint32> &uids)
{
    if (!isOpen() || label < 0 || size_t(label) >= m_validity.size() || !m_validity[size_t(label)])
        return fail(QStringLiteral("no journal open for the label"));
    if (!flush()) return false;
    const quint32 validity = *m_validity[size_t(label)];
    Statements &s = *m_st;
    bool ok = s.begin.run();
    for (size_t i = 0; ok && i < uids.size(); ++i) {
        s.insertUnflagged.bind(1, label).bind(2, validity).bind(3, uids[i]);
        if (keyed()) s.insertUnflagged.bind(4, mac(uidMacInput("unflag", m_nonce, label, validity, uids[i])), true);
        ok = s.insertUnflagged.run();
    }
    if (!ok || !s.commit.run()) {
        failDb("unflagged");
        s.rollback.run();
        return false;
    }
    return true;
}

bool Journal::clearUnflagged(int label)
{
    if (!flush()) return false;
    if (!isOpen()) return fail(QStringLiteral("no journal open"));
    return m_st->clearUnflagged.bind(1, label).run() || failDb("unflagged");
}

bool Journal::remove()
{
    m_held.clear();
    disconnect();
    m_resume = {};
    if (m_path.isEmpty()) return true;
    removeWithCompanions(m_path + QLatin1String(".new"));
    return removeWithCompanions(m_path) || fail(QStringLiteral("cannot remove %1").arg(m_path));
}

} // namespace extract
