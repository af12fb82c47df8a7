#include "utils/confighelp.h"

#include "utils/diag.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <qt5keychain/keychain.h>
#include <stdexcept>

ordered_json get_value(const QString &filename, const std::string &fieldname, const ordered_json &defaultvalue)
{
    try {
        const ordered_json data = file2json(filename);
        if (!data.is_object())
            throw std::runtime_error(QStringLiteral("%1: does not hold a JSON object").arg(filename).toStdString());
        const auto it = data.find(fieldname);
        if (it == data.end())
            throw std::runtime_error(QStringLiteral("no key \"%1\" in %2")
                                         .arg(QString::fromStdString(fieldname), filename).toStdString());
        return *it;
    } catch (const std::exception &e) {
        diag::error("get_value", e);
        return defaultvalue;
    }
}

void set_value(const QString &filename, const std::string &fieldname, const ordered_json &value)
{
    // A missing file is the normal first start; it is still reported, as
    // every read that misses is.
    ordered_json data = ordered_json::object();
    try {
        data = file2json(filename);
        if (!data.is_object()) {
            diag::error("set_value", QStringLiteral("%1: does not hold a JSON object; starting afresh").arg(filename));
            data = ordered_json::object();
        }
    } catch (const std::exception &e) {
        diag::error("set_value", e);
    }
    data[fieldname] = value;
    json2file(filename, data);
}

QString qstr(const ordered_json &j)
{
    if (!j.is_string())
        throw std::runtime_error(std::string("expected a JSON string, found ") + j.type_name());
    return QString::fromStdString(j.get_ref<const std::string &>());
}

ordered_json jstr(const QString &s)
{
    return s.toStdString();
}

QString get_string(const QString &filename, const std::string &fieldname, const QString &defaultvalue)
{
    const ordered_json v = get_value(filename, fieldname, jstr(defaultvalue));
    if (v.is_string()) return qstr(v);
    diag::error("get_string", QStringLiteral("\"%1\" in %2 is not a string")
                                  .arg(QString::fromStdString(fieldname), filename));
    return defaultvalue;
}

bool get_bool(const QString &filename, const std::string &fieldname, bool defaultvalue)
{
    const ordered_json v = get_value(filename, fieldname, defaultvalue);
    if (v.is_boolean()) return v.get<bool>();
    diag::error("get_bool", QStringLiteral("\"%1\" in %2 is not a boolean")
                                .arg(QString::fromStdString(fieldname), filename));
    return defaultvalue;
}

std::optional<QString> find_string(const QString &filename, const std::string &fieldname)
{
    if (!QFileInfo::exists(filename)) return std::nullopt;
    try {
        const ordered_json data = file2json(filename);
        if (!data.is_object()) return std::nullopt;
        const auto it = data.find(fieldname);
        if (it == data.end()) return std::nullopt;
        if (it->is_string()) return qstr(*it);
        diag::error("find_string", QStringLiteral("\"%1\" in %2 is not a string")
                                       .arg(QString::fromStdString(fieldname), filename));
    } catch (const std::exception &e) {
        diag::error("find_string", e);
    }
    return std::nullopt;
}

namespace {

int g_keychainTimeoutMs = kKeychainTimeoutMs;

struct KeychainOutcome {
    bool finished = false;       // false: no answer within the time limit
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;                // the password read, for a read job
};

// Runs one job and waits for it in a local event loop, at most
// kKeychainTimeoutMs. The job is ours until it finishes; when the wait runs
// out it is left to delete itself whenever its backend answers, since its
// backend may still call back into it.
KeychainOutcome runJob(QKeychain::Job *job, bool isRead)
{
    KeychainOutcome out;
    job->setAutoDelete(false);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&out, &loop, isRead](QKeychain::Job *j) {
        out.finished = true;
        out.error = j->error();
        out.errorString = j->errorString();
        if (isRead && out.error == QKeychain::NoError)
            out.text = static_cast<QKeychain::ReadPasswordJob *>(j)->textData();
        loop.quit();
    });
    job->start();
    if (!out.finished) {
        timer.start(g_keychainTimeoutMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (out.finished) {
        delete job;
    } else {
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
        out.error = QKeychain::OtherError;
        out.errorString = QStringLiteral("no answer within %1 ms").arg(g_keychainTimeoutMs);
    }
    return out;
}

bool haveApplication(const char *op)
{
    if (QCoreApplication::instance()) return true;
    diag::error(op, QStringLiteral("credential store cannot be used: no application object"));
    return false;
}

} // namespace

void set_keychain_timeout_ms(int ms)
{
    g_keychainTimeoutMs = ms;
}

QString get_apppass(const QString &filename)
{
    if (haveApplication("get_apppass")) {
        const KeychainRead r = keychain_read(QString::fromLatin1(kApppassKey));
        if (r.status == KeychainStatus::Ok)
            return r.value; // the entry wins, also when it is empty
        if (r.status == KeychainStatus::Unusable)
            diag::error("get_apppass", QStringLiteral("credential store cannot be used: %1").arg(r.error));
    }
    // No entry: a password that an older configuration file holds still comes back.
    return get_string(filename, kApppassKey);
}

void set_apppass(const QString &filename, const QString &password)
{
    if (!haveApplication("set_apppass")) return;
    // An empty password is stored as an empty value, not deleted, so that the
    // fallback to the file cannot bring an older password back.
    QString why;
    if (!keychain_write(QString::fromLatin1(kApppassKey), password, &why)) {
        diag::error("set_apppass", QStringLiteral("credential store cannot be used: %1").arg(why));
        return;
    }

    // The password now lives in the store: take the old clear-text copy out
    // of the file, keeping the other members in their order.
    if (!QFileInfo::exists(filename)) return;
    try {
        ordered_json data = file2json(filename);
        if (data.is_object() && data.erase(kApppassKey) > 0)
            json2file(filename, data);
    } catch (const std::exception &e) {
        diag::error("set_apppass", e);
    }
}

KeychainRead keychain_read(const QString &key)
{
    KeychainRead out;
    if (!haveApplication("keychain_read")) {
        out.error = QStringLiteral("no application object");
        return out;
    }
    auto *job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kApppassService));
    job->setKey(key);
    const KeychainOutcome r = runJob(job, true);
    if (r.error == QKeychain::NoError) {
        out.status = KeychainStatus::Ok;
        out.value = r.text;
    } else if (r.error == QKeychain::EntryNotFound) {
        out.status = KeychainStatus::NotFound;
    } else {
        out.error = r.errorString;
    }
    return out;
}

bool keychain_write(const QString &key, const QString &value, QString *error)
{
    if (!haveApplication("keychain_write")) {
        if (error) *error = QStringLiteral("no application object");
        return false;
    }
    auto *job = new QKeychain::WritePasswordJob(QString::fromLatin1(kApppassService));
    job->setKey(key);
    job->setTextData(value);
    const KeychainOutcome r = runJob(job, false);
    if (r.error == QKeychain::NoError) return true;
    if (error) *error = r.errorString;
    return false;
}

bool keychain_delete(const QString &key, QString *error)
{
    if (!haveApplication("keychain_delete")) {
        if (error) *error = QStringLiteral("no application object");
        return false;
    }
    auto *job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kApppassService));
    job->setKey(key);
    const KeychainOutcome r = runJob(job, false);
    if (r.error == QKeychain::NoError || r.error == QKeychain::EntryNotFound) return true;
    if (error) *error = r.errorString;
    return false;
}
