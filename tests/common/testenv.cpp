#include "testenv.h"

#include "utils/netstate.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QSslConfiguration>

namespace testenv {

bool trustTestCa()
{
    const QString ca = env("SORVADEL_TEST_CA");
    if (ca.isEmpty()) return false;
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    if (!c.addCaCertificates(ca)) return false;
    QSslConfiguration::setDefaultConfiguration(c);
    return true;
}

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

bool servicesRequired()
{
    return qEnvironmentVariableIsSet("SORVADEL_TEST_REQUIRE_SERVICES");
}

void addTestProxyRows(bool withMicrosocks)
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("portVar");
    QTest::addColumn<QString>("logVar");
    QTest::newRow("HTTP CONNECT (tinyproxy)") << int(netstate::ProxyKind::Http)
        << "SORVADEL_TEST_HTTPPROXY_PORT" << "SORVADEL_TEST_HTTPPROXY_LOG";
    QTest::newRow("SOCKS4 (Dante)") << int(netstate::ProxyKind::Socks4)
        << "SORVADEL_TEST_SOCKS_PORT" << "SORVADEL_TEST_SOCKS_LOG";
    QTest::newRow("SOCKS5 (Dante)") << int(netstate::ProxyKind::Socks5)
        << "SORVADEL_TEST_SOCKS_PORT" << "SORVADEL_TEST_SOCKS_LOG";
    if (withMicrosocks)
        QTest::newRow("SOCKS5 (microsocks)") << int(netstate::ProxyKind::Socks5)
            << "SORVADEL_TEST_MICROSOCKS_PORT" << "SORVADEL_TEST_MICROSOCKS_LOG";
}

QJsonDocument runSheetDump(const QString &mode, const QString &path, QString *error)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(SORVADEL_SOURCE_DIR "/tests/utils/sheetdump.py"), mode, path});
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error) *error = QStringLiteral("reader failed: ") + QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &pe);
    if (pe.error != QJsonParseError::NoError && error) *error = QStringLiteral("reader output: ") + pe.errorString();
    return doc;
}

namespace {
QJsonObject firstSheet(const QString &mode, const QString &path, QString *error)
{
    return runSheetDump(mode, path, error).object().value(QStringLiteral("sheets")).toArray().at(0).toObject();
}
} // namespace

QJsonObject readXlsSheet(const QString &path)
{
    return firstSheet(QStringLiteral("xls"), path, nullptr);
}

QJsonObject readXlsxSheet(const QString &path, QString *error)
{
    return firstSheet(QStringLiteral("xlsx"), path, error);
}

QJsonArray readVcards(const QString &path, QString *error)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(SORVADEL_SOURCE_DIR "/tests/utils/vcarddump.py"), path});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("reader failed: ") + QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &pe);
    if (pe.error != QJsonParseError::NoError) *error = QStringLiteral("reader output: ") + pe.errorString();
    return doc.array();
}

bool havePythonModule(const QString &module)
{
    return QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import ") + module}) == 0;
}

QString shorten(const QString &s)
{
    return s.size() <= 40 ? s : s.left(20) + QStringLiteral("...(%1 chars)").arg(s.size());
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList fileNames(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString convertWithLibreOffice(const QStringList &files, const QString &outDir, QString *log)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) return QStringLiteral("no soffice");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // "1" after the quote character: every text cell is quoted, so a text
    // that looks like a number shows as it is.
    p.start(soffice, QStringList{QStringLiteral("-env:UserInstallation=file://") + outDir + QStringLiteral("/profile"),
                                 QStringLiteral("--headless"), QStringLiteral("--norestore"),
                                 QStringLiteral("--convert-to"),
                                 QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"),
                                 QStringLiteral("--outdir"), outDir} +
                         files);
    const bool finished = p.waitForFinished(600000);
    if (log) *log = QString::fromUtf8(p.readAll());
    if (!finished) return QStringLiteral("soffice did not finish");
    if (p.exitCode() != 0) return QStringLiteral("soffice failed");
    return QString();
}

} // namespace testenv
