// sorvadel-cli's parser without the program: the server's host and port as
// --host and --port give them.
#include "cli/arguments.h"

#include <QtTest>

class TestCliArguments : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // HOST, HOST:PORT, [IPv6]:PORT; a bare IPv6 address is a host without a
    // port; anything else is refused whole.
    void hostAndPort_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");  // 0: none
        QTest::newRow("host") << "imap.example.com" << true << "imap.example.com" << 0;
        QTest::newRow("host:port") << "imap.example.com:10993" << true << "imap.example.com" << 10993;
        QTest::newRow("provider:port") << "Gmail:993" << true << "Gmail" << 993;
        QTest::newRow("blanks around") << " mail.example.org:143 " << true << "mail.example.org" << 143;
        QTest::newRow("IPv4:port") << "127.0.0.2:65535" << true << "127.0.0.2" << 65535;
        QTest::newRow("[IPv6]:port") << "[2001:db8::1]:10993" << true << "2001:db8::1" << 10993;
        QTest::newRow("[IPv6]") << "[::1]" << true << "::1" << 0;
        QTest::newRow("bare IPv6 ending in digits") << "2001:db8::993" << true << "2001:db8::993" << 0;
        QTest::newRow("bare IPv6 loopback") << "::1" << true << "::1" << 0;
        QTest::newRow("leading zeros") << "h:00993" << true << "h" << 993;
        for (const char *bad : {"", ":993", "h:", "h:0", "h:65536", "h:99999", "h:-1", "h:+993", "h:9a", "h: 993", "h:000000993",
                                "[::1", "[::1]993", "[::1]:", "[::1]:0", "[]:993", "[imap.example.com]:993", "a:b:c", "h:993:1"})
            QTest::addRow("refused: \"%s\"", bad) << bad << false << "" << 0;
    }
    void hostAndPort()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, host);
        QFETCH(int, port);
        const std::optional<cli::HostPort> hp = cli::parse_host_port(text);
        QCOMPARE(hp.has_value(), ok);
        if (!ok) return;
        QCOMPARE(hp->host, host);
        QCOMPARE(hp->port.value_or(0), port);
    }

    // --port alone, with a --host that names the same port or another, in
    // either order; a bad --host names the value.
    void portOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("port");     // 0: none; -1: refused
        QTest::addColumn<QString>("error");  // a part of the message when refused
        QTest::newRow("no port") << QStringList{"--host", "h"} << 0 << "";
        QTest::newRow("--port alone") << QStringList{"--port", "10993"} << 10993 << "";
        QTest::newRow("--port=") << QStringList{"--port=143"} << 143 << "";
        QTest::newRow("both agree") << QStringList{"--host", "h:10993", "--port", "10993"} << 10993 << "";
        QTest::newRow("both disagree") << QStringList{"--host", "h:10993", "--port", "993"} << -1
                                       << "--host names port 10993 and --port 993: give the port once.";
        QTest::newRow("disagree, --port first") << QStringList{"--port", "993", "--host", "[::1]:10993"} << -1 << "give the port once";
        QTest::newRow("port 0") << QStringList{"--port", "0"} << -1 << "--port takes a port number from 1 to 65535, not “0”.";
        QTest::newRow("port text") << QStringList{"--port", "imaps"} << -1 << "not “imaps”";
        QTest::newRow("port twice") << QStringList{"--port", "1", "--port", "1"} << -1 << "The option --port is given twice.";
        QTest::newRow("bad host") << QStringList{"--host", "h:99999"} << -1 << "--host takes HOST, HOST:PORT or [IPv6 address]:PORT";
        QTest::newRow("empty host") << QStringList{"--host="} << -1 << "--host takes HOST";
    }
    void portOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(int, port);
        QFETCH(QString, error);
        const cli::Parsed p = cli::parse_arguments(QStringList{QStringLiteral("labels")} + args);
        QCOMPARE(p.arguments.has_value(), port >= 0);
        if (port < 0) {
            QVERIFY2(p.error.contains(error), qPrintable(p.error));
            return;
        }
        QCOMPARE(int(p.arguments->port.value_or(0)), port);
    }
};

QTEST_GUILESS_MAIN(TestCliArguments)
#include "TestCliArguments.moc"
