#pragma once
// Seeding the Maildirs of the test Dovecot (tests/scripts/services.d/10-dovecot.sh)
// straight on disk: folders in maildir++ layout with modified UTF-7 names,
// messages with Maildir flags, everything owned by the mail uid.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace maildir {

// Owner of everything under the mail root (Dovecot's mail uid/gid).
constexpr int kMailUid = 65534;
constexpr int kMailGid = 65534;

// <SORVADEL_TEST_IMAP_MAILROOT>/<user>/Maildir, or empty without the service.
QString userMaildir(const QString &user);
// Removes every folder, message and index of the user: an empty INBOX.
bool reset(const QString &user);
// Creates a folder by its IMAP name as a person reads it ("Projects.2024" is
// "2024" inside "Projects", the hierarchy delimiter being '.'); the name is
// stored in modified UTF-7 as Dovecot does.
bool createFolder(const QString &user, const QString &name);
// Drops a message into "INBOX" or a folder created above. flags are Maildir
// info flags in alphabetical order: "S" seen, "T" deleted (\Deleted), "ST"...
// Messages added later get higher UIDs. Returns the file path, or empty.
QString addMessage(const QString &user, const QString &folder, const QByteArray &raw,
                   const QString &flags = QString());

// The Maildir flags of every message of a folder, in the order added ("" for
// none, "S" seen, "ST" seen and deleted ...).
QStringList flagsOf(const QString &user, const QString &folder);

} // namespace maildir
