#include "testenv.h"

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

} // namespace testenv
