#include "maildir.h"

#include "mail/imap/utf7.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QDateTime>
#include <atomic>
#include <unistd.h>

namespace maildir {

namespace {

bool own(const QString &path)
{
    // Running as root (CI), the files must belong to the mail uid; as
    // another user chown is not possible and not needed.
    if (::geteuid() != 0) return true;
    return ::chown(QFile::encodeName(path).constData(), kMailUid, kMailGid) == 0;
}

bool makeDir(const QString &path)
{
    if (!QDir().mkpath(path)) return false;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                    | QFileDevice::ReadOther | QFileDevice::ExeOther);
    return own(path);
}

bool makeMaildir(const QString &dir)
{
    return makeDir(dir) && makeDir(dir + "/cur") && makeDir(dir + "/new") && makeDir(dir + "/tmp");
}

QString folderDir(const QString &user, const QString &folder)
{
    const QString root = userMaildir(user);
    if (root.isEmpty()) return QString();
    if (folder.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0) return root;
    return root + "/." + QString::fromLatin1(imap::encodeMailboxName(folder));
}

} // namespace

QString userMaildir(const QString &user)
{
    const QString mailroot = qEnvironmentVariable("SORVADEL_TEST_IMAP_MAILROOT");
    if (mailroot.isEmpty() || user.isEmpty()) return QString();
    return mailroot + "/" + user + "/Maildir";
}

bool reset(const QString &user)
{
    const QString root = userMaildir(user);
    if (root.isEmpty()) return false;
    QDir(root).removeRecursively();
    return makeMaildir(root);
}

bool createFolder(const QString &user, const QString &name)
{
    const QString dir = folderDir(user, name);
    if (dir.isEmpty() || !makeMaildir(dir)) return false;
    QFile marker(dir + "/maildirfolder");
    if (!marker.open(QIODevice::WriteOnly)) return false;
    marker.close();
    return own(marker.fileName());
}

QString addMessage(const QString &user, const QString &folder, const QByteArray &raw, const QString &flags)
{
    const QString dir = folderDir(user, folder);
    if (dir.isEmpty() || !QDir(dir + "/cur").exists()) return QString();
    // Dovecot numbers new files in the order of their leading timestamp, so a
    // rising number keeps the messages in the order they were added.
    static std::atomic<qint64> counter{QDateTime::currentSecsSinceEpoch()};
    const qint64 n = counter++;
    const QString name = QStringLiteral("%1.P%2Q%3.sorvadel:2,%4")
                             .arg(n).arg(QCoreApplication::applicationPid()).arg(n).arg(flags);
    const QString path = dir + "/cur/" + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(raw) != raw.size()) return QString();
    f.close();
    return own(path) ? path : QString();
}

QStringList flagsOf(const QString &user, const QString &folder)
{
    const QString dir = folderDir(user, folder);
    QStringList names = QDir(dir + "/cur").entryList(QDir::Files) + QDir(dir + "/new").entryList(QDir::Files);
    names.sort();  // names start with a rising number
    QStringList out;
    for (const QString &n : names) {
        const int info = n.indexOf(QLatin1String(":2,"));
        out << (info < 0 ? QString() : n.mid(info + 3));
    }
    return out;
}

} // namespace maildir
