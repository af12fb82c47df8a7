#include "mail/extract/journal.h"

#include "utils/pathfunc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>

namespace extract {

namespace {

// "Sorv" in the file header's application id: a file without it is not ours.
constexpr qint64 kApplicationId = 0x536f7276;
const QLatin1String kFileName("Sorvadel_journal.sqlite");

// The files SQLite keeps beside a database.
const char *const kCompanions[] = {"-wal", "-shm", "-journal"};

bool removeWithCompanions(const QString &path)
{
    for (const char *c : kCompanions) QFile::remove(path + QLatin1String(c));
    return !QFileInfo::exists(path) || QFile::remove(path);
}


QVariant text(const QString &s)
{
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

// A header the message does not have is NULL; a text is never NULL.
QVariant orNull(const std::optional<QString> &s)
{
    return s ? QVariant(text(*s)) : QVariant(QVariant::String);
}

std::optional<QString> header(const QVariant &v)
{
    return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}

const char *const kSchema[] = {
    "CREATE TABLE run (id INTEGER PRIMARY KEY CHECK (id = 1), account TEXT NOT NULL, host TEXT NOT NULL,"
    " port INTEGER NOT NULL, fields TEXT NOT NULL, kind TEXT NOT NULL)",
    "CREATE TABLE label (position INTEGER PRIMARY KEY, name TEXT NOT NULL, uidvalidity INTEGER,"
    " scanned_to INTEGER NOT NULL DEFAULT 0, scanned INTEGER NOT NULL DEFAULT 0, done INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE seen (identity BLOB PRIMARY KEY) WITHOUT ROWID",
    "CREATE TABLE found (seq INTEGER PRIMARY KEY AUTOINCREMENT, data TEXT NOT NULL, label TEXT NOT NULL,"
    " subject TEXT, sender TEXT, recipient TEXT, cc TEXT, bcc TEXT, body TEXT NOT NULL)",
};

} // namespace

QString Journal::defaultPath()
{
    const QString folder = get_userdata_path();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(kFileName);
}

Journal::Journal(const QString &path) : m_path(path) {}

Journal::~Journal()
{
    disconnect();
}

bool Journal::fail(const QString &what)
{
    m_error = what;
    return false;
}

bool Journal::connect(const QString &file)
{
    static std::atomic<int> counter{0};
    disconnect();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) return fail(QStringLiteral("no SQLite driver for Qt SQL"));
    m_connection = QStringLiteral("sorvadel-journal-%1").arg(++counter);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(file);
    if (!db.open()) {
        const QString why = db.lastError().text();
        disconnect();
        return fail(why);
    }
    return true;
}

void Journal::disconnect()
{
    if (m_connection.isEmpty()) return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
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
    if (!connect(m_path)) {
        out.state = State::Unusable;
        return out;
    }

    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    // The query and the handle go before the connection is closed.
    const auto release = [&] {
        q = QSqlQuery();
        db = QSqlDatabase();
    };
    const auto aside = [&](Fault fault) {
        release();
        return setAside(fault);
    };
    const auto pragma = [&](const char *name) -> std::optional<qint64> {
        if (!q.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(name))) || !q.next()) return std::nullopt;
        return q.value(0).toLongLong();
    };
    const std::optional<qint64> appId = pragma("application_id");
    if (!appId) return aside(Fault::Damaged);  // not a database at all
    if (*appId != kApplicationId) return aside(Fault::Foreign);
    const std::optional<qint64> format = pragma("user_version");
    if (!format) return aside(Fault::Damaged);
    if (*format > kFormat) return aside(Fault::Newer);
    if (*format < kFormat) return aside(Fault::Damaged);
    if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next() || q.value(0).toString() != QLatin1String("ok"))
        return aside(Fault::Damaged);

    if (!q.exec(QStringLiteral("SELECT account, host, port, fields, kind FROM run")) || !q.next()) return aside(Fault::Damaged);
    const bool sameRun = q.value(0).toString() == id.account && q.value(1).toString() == id.host
                         && q.value(2).toInt() == id.port && q.value(3).toString() == searchtext::fields_letters(id.fields)
                         && q.value(4).toString() == QLatin1String(matchers::kind_name(id.kind));
    QStringList labels;
    std::vector<LabelMark> marks;
    if (!q.exec(QStringLiteral("SELECT position, name, uidvalidity, scanned_to, scanned, done FROM label ORDER BY position")))
        return aside(Fault::Damaged);
    while (q.next()) {
        if (q.value(0).toInt() != int(marks.size()) || q.value(1).isNull()) return aside(Fault::Damaged);
        labels << q.value(1).toString();
        LabelMark m;
        if (!q.value(2).isNull()) m.uidValidity = q.value(2).toUInt();
        m.scannedTo = q.value(3).toUInt();
        m.scanned = q.value(4).toInt();
        m.done = q.value(5).toBool();
        marks.push_back(m);
    }
    if (marks.empty()) return aside(Fault::Damaged);

    if (!sameRun || labels != id.labels) {
        release();
        disconnect();
        out.state = State::OtherRun;
        return out;
    }

    ResumeState r;
    r.labels = std::move(marks);
    if (!readRows) {
        release();
        disconnect();
        m_resume = std::move(r);
        out.state = State::Unfinished;
        return out;
    }
    if (!q.exec(QStringLiteral("SELECT identity FROM seen"))) return aside(Fault::Damaged);
    while (q.next()) r.seen.insert(q.value(0).toByteArray());
    if (!q.exec(QStringLiteral("SELECT data, label, subject, sender, recipient, cc, bcc, body FROM found ORDER BY seq")))
        return aside(Fault::Damaged);
    while (q.next()) {
        FoundItem f;
        f.data = q.value(0).toString();
        f.label = q.value(1).toString();
        f.subject = header(q.value(2));
        f.from = header(q.value(3));
        f.to = header(q.value(4));
        f.cc = header(q.value(5));
        f.bcc = header(q.value(6));
        f.body = q.value(7).toString();
        r.found.push_back(std::move(f));
    }
    q.finish();
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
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
    bool written = connect(fresh);
    if (written) {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        QSqlQuery q(db);
        written = q.exec(QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId))
                  && q.exec(QStringLiteral("PRAGMA user_version = %1").arg(kFormat)) && db.transaction();
        for (const char *sql : kSchema) written = written && q.exec(QLatin1String(sql));
        written = written
                  && q.prepare(QStringLiteral("INSERT INTO run (id, account, host, port, fields, kind) VALUES (1, ?, ?, ?, ?, ?)"));
        if (written) {
            q.addBindValue(id.account);
            q.addBindValue(id.host);
            q.addBindValue(id.port);
            q.addBindValue(searchtext::fields_letters(id.fields));
            q.addBindValue(QLatin1String(matchers::kind_name(id.kind)));
            written = q.exec();
        }
        written = written && q.prepare(QStringLiteral("INSERT INTO label (position, name) VALUES (?, ?)"));
        for (int i = 0; written && i < id.labels.size(); ++i) {
            q.addBindValue(i);
            q.addBindValue(id.labels[i]);
            written = q.exec();
        }
        if (!written) m_error = q.lastError().text();
        written = written && db.commit();
        q.finish();
    }
    disconnect();
    if (!written || !removeWithCompanions(m_path) || !QFile::rename(fresh, m_path)) {
        removeWithCompanions(fresh);
        return fail(QStringLiteral("cannot write the journal %1: %2").arg(m_path, m_error));
    }
    if (!connect(m_path)) return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // One transaction a batch; WAL makes a commit cheap and a crash still
    // leaves the last complete one.
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    m_resume.labels.resize(size_t(id.labels.size()));
    return true;
}

Journal::LabelStart Journal::labelOpened(int label, quint32 uidValidity)
{
    if (!isOpen()) {
        fail(QStringLiteral("no journal open"));
        return LabelStart::Failed;
    }
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT uidvalidity FROM label WHERE position = ?"));
    q.addBindValue(label);
    if (!q.exec() || !q.next()) {
        fail(q.lastError().text());
        return LabelStart::Failed;
    }
    const QVariant stored = q.value(0);
    LabelStart start = LabelStart::Fresh;
    if (!stored.isNull()) start = stored.toUInt() == uidValidity ? LabelStart::Continue : LabelStart::StartedOver;
    if (start == LabelStart::Continue) return start;
    q.prepare(QStringLiteral("UPDATE label SET uidvalidity = ?, scanned_to = 0, scanned = 0, done = 0 WHERE position = ?"));
    q.addBindValue(uidValidity);
    q.addBindValue(label);
    if (!q.exec()) {
        fail(q.lastError().text());
        return LabelStart::Failed;
    }
    return start;
}

bool Journal::record(const JournalBatch &b)
{
    if (!isOpen()) return fail(QStringLiteral("no journal open"));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction()) return fail(db.lastError().text());
    QSqlQuery q(db);
    bool ok = q.prepare(QStringLiteral("UPDATE label SET scanned_to = ?, scanned = ?, done = ? WHERE position = ?"));
    if (ok) {
        q.addBindValue(b.scannedTo);
        q.addBindValue(b.scanned);
        q.addBindValue(b.labelDone ? 1 : 0);
        q.addBindValue(b.label);
        ok = q.exec() && q.numRowsAffected() == 1;
    }
    if (ok && !b.seen.empty()) {
        ok = q.prepare(QStringLiteral("INSERT OR IGNORE INTO seen (identity) VALUES (?)"));
        for (size_t i = 0; ok && i < b.seen.size(); ++i) {
            q.addBindValue(b.seen[i]);
            ok = q.exec();
        }
    }
    if (ok && !b.found.empty()) {
        ok = q.prepare(QStringLiteral("INSERT INTO found (data, label, subject, sender, recipient, cc, bcc, body)"
                                      " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        for (size_t i = 0; ok && i < b.found.size(); ++i) {
            const FoundItem &f = b.found[i];
            q.addBindValue(text(f.data));
            q.addBindValue(text(f.label));
            for (const std::optional<QString> *h : {&f.subject, &f.from, &f.to, &f.cc, &f.bcc}) q.addBindValue(orNull(*h));
            q.addBindValue(text(f.body));
            ok = q.exec();
        }
    }
    if (!ok) {
        const QString why = q.lastError().text();
        q.finish();
        db.rollback();
        return fail(why.isEmpty() ? QStringLiteral("no such label") : why);
    }
    q.finish();
    return db.commit() || fail(db.lastError().text());
}

bool Journal::remove()
{
    disconnect();
    m_resume = {};
    if (m_path.isEmpty()) return true;
    removeWithCompanions(m_path + QLatin1String(".new"));
    return removeWithCompanions(m_path) || fail(QStringLiteral("cannot remove %1").arg(m_path));
}

} // namespace extract
