#include "utils/pathfunc.h"

#include "utils/diag.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString get_modulepath(const QString &name)
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#ifdef Q_OS_LINUX
    // Before the application object exists the kernel still knows where the
    // running executable lies.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!exe.isEmpty())
        return QFileInfo(exe).absolutePath();
#endif
    return QFileInfo(name).absolutePath();
}

namespace {
bool holds_data(const QDir &dir)
{
    return QFileInfo(dir.filePath(QStringLiteral("icon.png"))).isFile() ||
           QFileInfo(dir.filePath(QStringLiteral("lang"))).isDir();
}
} // namespace

QString get_resource_folder(const QString &programFolder)
{
    const QDir program(programFolder);
    if (holds_data(program)) return programFolder;
    const QDir installed(program.filePath(QStringLiteral(SORVADEL_DATA_FROM_BIN)));
    if (holds_data(installed)) return QDir::cleanPath(installed.absolutePath());
    return programFolder;
}

QString get_userdata_path()
{
#if defined(Q_OS_WIN)
    return qEnvironmentVariable("APPDATA");
#else
    // An empty HOME counts as missing: joining it would give a relative
    // ".local/share" below whatever the current folder happens to be.
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        diag::error("get_userdata_path", QStringLiteral("environment variable HOME is not set"));
        return QString();
    }
#if defined(Q_OS_MACOS)
    return QDir(home).filePath(QStringLiteral("Library/Preferences"));
#else
    return QDir(home).filePath(QStringLiteral(".local/share"));
#endif
#endif
}

QString get_config_path()
{
    const QString userdata = get_userdata_path();
    return userdata.isEmpty() ? QStringLiteral("Sorvadel_config.json")
                              : QDir(userdata).filePath(QStringLiteral("Sorvadel_config.json"));
}

QString get_working_folder()
{
    return QDir::currentPath();
}
