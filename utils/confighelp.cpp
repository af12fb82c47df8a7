#include "utils/confighelp.h"

#include "utils/diag.h"
#include "utils/settingsstore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qt5keychain/keychain.h>
#include <stdexcept>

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
KeychainOutcome runJob(QKeychain::Job *job, bool isRead, int waitMs = g_keychainTimeoutMs)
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
        timer.start(qMin(waitMs, g_keychainTimeoutMs));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (out.finished) {
        delete job;
    } else {
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
        out.error = QKeychain::OtherError;
        out.errorString = QStringLiteral("no answer within %1 ms").arg(qMin(waitMs, g_keychainTimeoutMs));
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

QString get_apppass(const SettingsStore &settings)
{
    if (haveApplication("get_apppass")) {
        const KeychainRead r = keychain_read(QString::fromLatin1(kApppassKey));
        if (r.status == KeychainStatus::Ok)
            return r.value; // the entry wins, also when it is empty
        if (r.status == KeychainStatus::Unusable)
            diag::error("get_apppass", QStringLiteral("credential store cannot be used: %1").arg(r.error));
    }
    // No entry: a password that an older configuration file holds still comes back.
    return settings.legacyAppPassword().value_or(QString());
}

void set_apppass(SettingsStore &settings, const QString &password, int waitMs)
{
    if (!haveApplication("set_apppass")) return;
    // An empty password is stored as an empty value, not deleted, so that the
    // fallback to the file cannot bring an older password back.
    QString why;
    if (!keychain_write(QString::fromLatin1(kApppassKey), password, &why, waitMs)) {
        diag::error("set_apppass", QStringLiteral("credential store cannot be used: %1").arg(why));
        return;
    }

    // The password now lives in the store: take the old clear-text copy out
    // of the file, keeping the other members in their order.
    if (!settings.legacyAppPassword()) return;
    settings.dropLegacyAppPassword();
    settings.saveOrReport("set_apppass");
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

bool keychain_write(const QString &key, const QString &value, QString *error, int waitMs)
{
    if (!haveApplication("keychain_write")) {
        if (error) *error = QStringLiteral("no application object");
        return false;
    }
    auto *job = new QKeychain::WritePasswordJob(QString::fromLatin1(kApppassService));
    job->setKey(key);
    job->setTextData(value);
    const KeychainOutcome r = runJob(job, false, waitMs);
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
