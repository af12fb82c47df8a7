#pragma once
// Runs one call while the disk is "full": a 64 KiB file size limit stands in
// for it (SIGXFSZ ignored, so the write fails with EFBIG instead of killing
// the test). Returns the message of the std::runtime_error the call threw,
// or an empty text when it threw none. Limits are restored afterwards.
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <csignal>
#include <stdexcept>
#include <sys/resource.h>

namespace testenv {

template<typename Call>
QString failureWhileDiskFull(Call call)
{
    rlimit saved{};
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) return QStringLiteral("getrlimit failed");
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    QString message;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
        message = QStringLiteral("setrlimit failed");
    } else {
        try {
            call();
        } catch (const std::runtime_error &e) {
            message = QString::fromUtf8(e.what());
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    return message;
}

// Saves over an earlier file, folder/name, while the disk is full: the save
// must fail with "cannot write <path>: <reason>" and leave the folder holding
// that one file with its earlier bytes. Returns what went wrong, empty when
// all held; the failure message goes to message.
template<typename Save>
QString saveOverWhileDiskFull(const QString &folder, const QString &name, Save save, QString *message = nullptr)
{
    const QString path = QDir(folder).filePath(name);
    const QByteArray earlier("earlier export");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(earlier) != earlier.size())
            return QStringLiteral("the earlier file could not be written");
    }
    const QString m = failureWhileDiskFull([&] { save(path); });
    if (message) *message = m;
    if (!m.startsWith(QStringLiteral("cannot write ") + path + QStringLiteral(": ")))
        return QStringLiteral("failure message: ") + m;
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (left != QStringList{name}) return QStringLiteral("left in the folder: ") + left.join(QStringLiteral(", "));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.readAll() != earlier) return QStringLiteral("the earlier file changed");
    return QString();
}

} // namespace testenv
