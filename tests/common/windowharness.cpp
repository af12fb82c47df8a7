#include "windowharness.h"

#include "utils/globals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testenv {

WindowEnv::WindowEnv()
{
    g_cfg = m_dir.filePath(QStringLiteral("Sorvadel_config.json"));
    QDir::setCurrent(QStringLiteral(SORVADEL_BINARY_DIR));
    // A closed loopback port: the site check fails at once, quietly.
    MyMainForm::s_feedUrl = QStringLiteral("https://127.0.0.1:9/feed");
    MyMainForm::s_versionUrl = QStringLiteral("https://127.0.0.1:9/version");
}

WindowEnv::~WindowEnv()
{
    if (QFileInfo(m_dir.path()).isFile()) QFile::remove(m_dir.path());
}

void WindowEnv::blockSaving()
{
    m_dir.remove();
    QFile f(m_dir.path());
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot block the configuration folder");
}

QString WindowEnv::cfgPath() const
{
    return g_cfg;
}

void WindowEnv::writeConfig(const QByteArray &json) const
{
    QFile f(g_cfg);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write test configuration");
    f.write(json);
}

QByteArray WindowEnv::readConfig() const
{
    QFile f(g_cfg);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

} // namespace testenv
