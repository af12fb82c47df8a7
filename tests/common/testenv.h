#pragma once
// Shared test helpers: the services that ./test starts, the test CA.
#include <QJsonArray>
#include <QJsonDocument>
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
// tests/utils/sheetdump.py MODE PATH (independent readers of spreadsheet
// files) and its JSON; on failure an empty document and the reason in error.
QJsonDocument runSheetDump(const QString &mode, const QString &path, QString *error);
// The first sheet of an .xls file as an independent reader (xlrd) sees it:
// {"name", "nrows", "ncols", "rows": [[[type, value], ...], ...]}; empty on failure.
QJsonObject readXlsSheet(const QString &path);
// The first sheet of an .xlsx file as openpyxl sees it, the same layout with
// openpyxl's data types ("s" text, "n" blank or number).
QJsonObject readXlsxSheet(const QString &path, QString *error = nullptr);
// The cards of a vCard file as vobject reads them (tests/utils/vcarddump.py):
// [{"version", "fn": [...], "email": [...], "tel": [...], "n": bool}]; empty
// and the reason in error on failure.
QJsonArray readVcards(const QString &path, QString *error);
// Whether /usr/bin/python3 can import the module (a reader the tests use).
bool havePythonModule(const QString &module);
// A text for a failure message: long ones cut to their start and length.
QString shorten(const QString &s);
// A file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Every entry of a folder, hidden ones included: what a failed save left.
QStringList fileNames(const QString &dir);
// Converts spreadsheet files to CSV files in outDir with LibreOffice (every
// text cell quoted). Returns an empty text on success, else what failed
// ("no soffice" when it is not installed); its output goes to log.
QString convertWithLibreOffice(const QStringList &files, const QString &outDir, QString *log);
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

// Skips (alone) or fails (under ./test, which installs it) a test that needs
// a Python module as an independent reader.
#define SORVADEL_REQUIRE_PYTHON_MODULE(module, package)                                   \
    do {                                                                                  \
        if (!testenv::havePythonModule(QStringLiteral(module))) {                         \
            if (testenv::servicesRequired())                                              \
                QFAIL(package " is missing (tools/deps.sh installs it)");                 \
            QSKIP(package " is not installed");                                           \
        }                                                                                 \
    } while (0)
