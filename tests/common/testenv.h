#pragma once
// Shared test helpers: the services that ./test starts, the test CA.
#include <QJsonObject>
#include <QString>
#include <QtTest>

namespace testenv {
// Trusts the throwaway test CA (SORVADEL_TEST_CA) in this process, beside the
// system's authorities. Qt ignores SSL_CERT_FILE, so this is done in-process.
bool trustTestCa();
// The value of an environment variable set by the test services, or empty.
QString env(const char *name);
// True when ./test started the services (a missing one is then a failure).
bool servicesRequired();
// Rows for a test that goes through each test proxy (tests/scripts/
// services.d/20-proxies.sh): the columns "kind" (a netstate::ProxyKind as
// int), "portVar" and "logVar" (the service variables of its port and log).
// microsocks (a second SOCKS5) only when asked.
void addTestProxyRows(bool withMicrosocks);
// The first sheet of an .xls file as an independent reader (xlrd) sees it:
// {"name", "nrows", "ncols", "rows": [[[type, value], ...], ...]}; empty on failure.
QJsonObject readXlsSheet(const QString &path);
} // namespace testenv

// Fetches a service variable; fails under ./test when it is missing, skips
// when a test program runs on its own without the services.
#define SORVADEL_SERVICE(var, name)                                                  \
    const QString var = testenv::env(name);                                          \
    do {                                                                             \
        if (var.isEmpty()) {                                                         \
            if (testenv::servicesRequired())                                         \
                QFAIL(qPrintable(QStringLiteral("service variable %1 missing").arg(name))); \
            QSKIP(qPrintable(QStringLiteral("%1 not set: run through ./test").arg(name))); \
        }                                                                            \
    } while (0)
