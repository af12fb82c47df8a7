#include "testenv.h"

#include "utils/netstate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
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

QJsonObject readXlsSheet(const QString &path)
{
    QProcess dump;
    dump.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(SORVADEL_SOURCE_DIR "/tests/utils/sheetdump.py"), QStringLiteral("xls"), path});
    if (!dump.waitForFinished(60000) || dump.exitCode() != 0) return QJsonObject();
    const QJsonObject book = QJsonDocument::fromJson(dump.readAllStandardOutput()).object();
    return book.value(QStringLiteral("sheets")).toArray().at(0).toObject();
}

} // namespace testenv
