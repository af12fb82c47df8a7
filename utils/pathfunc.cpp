#include "utils/pathfunc.h"

#include <QDir>
#include <QFileInfo>

QString get_modulepath(const QString &name)
{
    return QFileInfo(name).absolutePath();
}

QString get_userdata_path()
{
    return qEnvironmentVariable("HOME") + QStringLiteral("/.local/share");
}

QString get_working_folder()
{
    return QDir::currentPath();
}
