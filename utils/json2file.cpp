#include "utils/json2file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

[[noreturn]] void fail(const QString &filename, const QString &why)
{
    throw std::runtime_error(QStringLiteral("%1: %2").arg(filename, why).toStdString());
}

#ifdef Q_OS_UNIX
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
#endif

} // namespace

void json2file(const QString &filename, const ordered_json &data)
{
    std::string text;
    try {
        // Four-space indent, members in insertion order, ASCII only with
        // lower-case \u escapes (surrogate pairs above U+FFFF), no line end
        // after the closing brace.
        text = data.dump(4, ' ', true);
    } catch (const nlohmann::json::exception &e) {
        fail(filename, QStringLiteral("cannot encode the configuration: %1").arg(QString::fromUtf8(e.what())));
    }
#ifdef Q_OS_WIN
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    text.swap(crlf);
#endif

    // A first start may find no user data folder yet: make it, parents included.
    const QString folder = QFileInfo(filename).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        fail(filename, QStringLiteral("cannot create the folder %1").arg(folder));

    // Written beside the target and renamed over it on commit, so a crash
    // leaves either the old file or the new one, never half of one.
#ifdef Q_OS_UNIX
    // The file holds the account and the proxy's user name (a copy may hold
    // its own sign-in secrets): readable by its owner only, from the moment
    // it exists. mkostemp creates the file 0600 whatever the umask; the new
    // file replaces the old one, so an old file's looser mode goes with it.
    const QFileInfo info(filename);
    const QString target = info.isSymLink() ? info.symLinkTarget() : filename;
    QByteArray temp = QFile::encodeName(target) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) fail(filename, QStringLiteral("cannot open for writing: %1").arg(errnoText()));
    const char *p = text.data();
    std::size_t left = text.size();
    QString why;
    while (left > 0 && why.isEmpty()) {
        const ssize_t n = ::write(fd, p, left);
        if (n > 0) {
            p += n;
            left -= std::size_t(n);
        } else if (n < 0 && errno != EINTR) {
            why = QStringLiteral("cannot write: %1").arg(errnoText());
        }
    }
    if (why.isEmpty() && ::fsync(fd) != 0) why = QStringLiteral("cannot write: %1").arg(errnoText());
    if (::close(fd) != 0 && why.isEmpty()) why = QStringLiteral("cannot write: %1").arg(errnoText());
    if (why.isEmpty() && std::rename(temp.constData(), QFile::encodeName(target).constData()) != 0)
        why = QStringLiteral("cannot replace the file: %1").arg(errnoText());
    if (!why.isEmpty()) {
        ::unlink(temp.constData());
        fail(filename, why);
    }
#else
    QSaveFile f(filename);
    if (!f.open(QIODevice::WriteOnly))
        fail(filename, QStringLiteral("cannot open for writing: %1").arg(f.errorString()));
    const qint64 size = static_cast<qint64>(text.size());
    if (f.write(text.data(), size) != size) {
        const QString why = f.errorString();
        f.cancelWriting();
        fail(filename, QStringLiteral("cannot write: %1").arg(why));
    }
    if (!f.commit())
        fail(filename, QStringLiteral("cannot replace the file: %1").arg(f.errorString()));
#endif
}

bool keep_owner_only(const QString &filename)
{
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions now = QFile::permissions(filename);
    return !(now & others) || QFile::setPermissions(filename, now & ~others);
}

ordered_json bytes2json(const QByteArray &bytes)
{
    // Nesting depth first, counting brackets outside strings; whatever else
    // is wrong with the text the parser reports below.
    int depth = 0;
    bool inString = false;
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth)
                throw std::runtime_error("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    try {
        // The parser checks the UTF-8 itself and rejects any invalid sequence.
        return ordered_json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(std::string("not valid UTF-8 JSON: ") + e.what());
    }
}

ordered_json file2json(const QString &filename)
{
    QFile f(filename);
    if (!f.open(QIODevice::ReadOnly))
        fail(filename, QStringLiteral("cannot open: %1").arg(f.errorString()));
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        fail(filename, QStringLiteral("cannot read: %1").arg(f.errorString()));
    try {
        return bytes2json(bytes);
    } catch (const std::runtime_error &e) {
        fail(filename, QString::fromUtf8(e.what()));
    }
}
