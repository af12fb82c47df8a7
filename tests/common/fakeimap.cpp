#include "fakeimap.h"

#include "testenv.h"

#include <QDir>
#include <QFile>

FakeImap::~FakeImap()
{
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
}

bool FakeImap::start(const QString &scenario, Cert which, const QStringList &extra)
{
    const char *prefix = which == Cert::OtherHost ? "SORVADEL_TEST_OTHER" : which == Cert::OtherCa ? "SORVADEL_TEST_ROGUE" : "SORVADEL_TEST";
    const QString cert = testenv::env((QByteArray(prefix) + "_CERT").constData());
    const QString key = testenv::env((QByteArray(prefix) + "_KEY").constData());
    if (cert.isEmpty() || key.isEmpty()) return false;
    QStringList args{QStringLiteral(SORVADEL_SOURCE_DIR "/tests/scripts/fakeimap.py"), QStringLiteral("--cert"), cert,
                     QStringLiteral("--key"), key, QStringLiteral("--scenario"), scenario};
    if (which == Cert::None) args << QStringLiteral("--plain");
    args << extra;
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_proc.start(QStringLiteral("python3"), args);
    if (!m_proc.waitForStarted(10000)) return false;
    while (!m_proc.canReadLine()) {
        if (!m_proc.waitForReadyRead(10000)) return false;
    }
    const QString first = QString::fromUtf8(m_proc.readLine()).trimmed();
    if (!first.startsWith(QLatin1String("LISTENING "))) return false;
    m_host = first.mid(10);
    return true;
}

void FakeImap::readOutput()
{
    m_proc.waitForReadyRead(200);
    while (m_proc.canReadLine()) {
        const QString line = QString::fromUtf8(m_proc.readLine()).trimmed();
        if (line.startsWith(QLatin1String("CMD "))) m_cmds << line.mid(4);
        else if (line.startsWith(QLatin1String("PIPELINED "))) m_pipelined << line.mid(10);
    }
}

QStringList FakeImap::commands()
{
    readOutput();
    return m_cmds;
}

QStringList FakeImap::pipelined()
{
    readOutput();
    return m_pipelined;
}

bool FakeImap::writeMaildir(const QString &dir, const QList<QByteArray> &messages)
{
    if (!QDir().mkpath(dir + "/cur")) return false;
    for (int i = 0; i < messages.size(); ++i) {
        QFile f(QStringLiteral("%1/cur/%2.msg").arg(dir).arg(i, 4, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(messages[i]) != messages[i].size()) return false;
    }
    return true;
}
