#include "common/testenv.h"
#include "utils/netstate.h"
#include "utils/url2json.h"

#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <stdexcept>

namespace {

QString fileText(const QString &name)
{
    QFile f(QStringLiteral(SORVADEL_SOURCE_DIR "/tests/scripts/web/") + name);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// The message of the error url2string throws ("cancelled" for a cancel), or
// "" when it returns.
QString fetchError(const QString &url, const netstate::Route &route = {}, const std::atomic<bool> *cancel = nullptr)
{
    try {
        url2string(url, route, cancel);
    } catch (const TransferCancelled &) {
        return QStringLiteral("cancelled");
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// A port on the test address where nothing listens.
int deadPort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress(QStringLiteral("127.0.0.5")), 0)) return 1;
    const int p = s.serverPort();
    s.close();
    return p;
}

} // namespace

class TestUrl2json : public QObject {
    Q_OBJECT
    QString m_base;

private Q_SLOTS:
    void initTestCase()
    {
        SORVADEL_SERVICE(base, "SORVADEL_TEST_WEB_BASE");
        SORVADEL_SERVICE(ca, "SORVADEL_TEST_CA");
        m_base = base;
        url2json_set_extra_ca(ca);
    }

    void strictUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("ascii, NUL") << QByteArray("a\0b", 3) << true;
        QTest::newRow("2,3,4 bytes") << QByteArray("\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80") << true;
        QTest::newRow("U+10FFFF") << QByteArray("\xf4\x8f\xbf\xbf") << true;
        QTest::newRow("U+FFFF noncharacter") << QByteArray("\xef\xbf\xbf") << true;
        QTest::newRow("overlong NUL") << QByteArray("\xc0\x80") << false;
        QTest::newRow("overlong 3-byte") << QByteArray("\xe0\x80\xaf") << false;
        QTest::newRow("overlong 4-byte") << QByteArray("\xf0\x8f\xbf\xbf") << false;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::newRow("F5 lead") << QByteArray("\xf5\x80\x80\x80") << false;
        QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
        QTest::newRow("cut at end") << QByteArray("ok \xe2\x82") << false;
        QTest::newRow("ascii in the middle") << QByteArray("\xe2\x41\xac") << false;
        QTest::newRow("latin-1") << QByteArray("caf\xe9") << false;
    }
    void strictUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        try {
            const QString s = decode_utf8_strict(bytes);
            QVERIFY(valid);
            QCOMPARE(s.toUtf8(), bytes); // lossless
        } catch (const std::runtime_error &) {
            QVERIFY(!valid);
        }
    }
    void byteOrderMarkIsKept()
    {
        QCOMPARE(decode_utf8_strict(QByteArray("\xef\xbb\xbf" "1.0")), QString(QChar(0xfeff)) + QStringLiteral("1.0"));
    }

    void fetch_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");   // expected body when it succeeds
        QTest::addColumn<QString>("error");  // expected part of the error otherwise
        QTest::newRow("200, no trailing line break") << "/version-same" << "1.0.0.1" << "";
        QTest::newRow("200, body kept as is") << "/version-newline" << "1.0.0.1\n" << "";
        QTest::newRow("200, UTF-8 text") << "/feed3" << fileText("feed3.xml") << "";
        QTest::newRow("200 error page") << "/version-errorpage" << fileText("errorpage.html") << "";
        QTest::newRow("two redirects") << "/redirect" << fileText("feed3.xml") << "";
        QTest::newRow("404") << "/no-such-page" << "" << "HTTP status 404";
        QTest::newRow("500") << "/servererror" << "" << "HTTP status 500";
        QTest::newRow("invalid UTF-8") << "/feed-badutf8" << "" << "not valid UTF-8";
        QTest::newRow("redirect to plain http") << "/redirect-plainhttp" << "" << "http";
        QTest::newRow("redirect loop") << "/redirect-loop" << "" << "redirect";
        QTest::newRow("body over the cap") << "/big" << "" << "body larger than";
    }
    void fetch()
    {
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(QString, error);
        const QString url = m_base + path;
        if (error.isEmpty()) {
            QVERIFY(!body.isEmpty());
            QCOMPARE(url2string(url), body);
        } else {
            const QString e = fetchError(url);
            QVERIFY2(e.contains(error, Qt::CaseInsensitive), qPrintable(e));
            QVERIFY2(e.contains(url), qPrintable(e)); // the message names the address
        }
    }

    void certificateChecks()
    {
        SORVADEL_SERVICE(other, "SORVADEL_TEST_WEB_OTHER_BASE");
        // A valid certificate, but for another host name.
        QVERIFY(!fetchError(other + QStringLiteral("/version-same")).isEmpty());
        // Without the test authority the server's chain does not verify.
        url2json_set_extra_ca(QString());
        const QString e = fetchError(m_base + QStringLiteral("/version-same"));
        url2json_set_extra_ca(testenv::env("SORVADEL_TEST_CA"));
        QVERIFY2(!e.isEmpty(), "an unknown authority was accepted");
        QCOMPARE(url2string(m_base + QStringLiteral("/version-same")), QStringLiteral("1.0.0.1"));
    }

    void deadPortFails()
    {
        const QString e = fetchError(QStringLiteral("https://127.0.0.5:%1/").arg(deadPort()));
        QVERIFY2(e.contains(QStringLiteral("connect"), Qt::CaseInsensitive), qPrintable(e));
    }

    void plainHttpAddressRefused()
    {
        QVERIFY(!fetchError(QString(m_base).replace(QStringLiteral("https:"), QStringLiteral("http:"))
                            + QStringLiteral("/version-same")).isEmpty());
    }

    void stalledTransferEndsAtTheTimeoutOrACancel()
    {
        // The server sends two bytes and then nothing for a minute.
        const QString e = fetchError(m_base + QStringLiteral("/stall"), netstate::Route{std::nullopt, 1000});
        QVERIFY2(e.contains(QStringLiteral("timeout"), Qt::CaseInsensitive), qPrintable(e));
        // A cancel from another thread ends it within about a second.
        std::atomic<bool> cancel{false};
        QTimer::singleShot(200, [&cancel] { cancel = true; });
        QElapsedTimer clock;
        clock.start();
        QString cancelled;
        QThread *t = QThread::create([&] { cancelled = fetchError(m_base + QStringLiteral("/stall"), {}, &cancel); });
        t->start();
        QTRY_VERIFY_WITH_TIMEOUT(t->isFinished(), 5000);
        delete t;
        QCOMPARE(cancelled, QStringLiteral("cancelled"));
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    }

    void environmentProxiesAreIgnored()
    {
        const QByteArray dead = "http://127.0.0.5:" + QByteArray::number(deadPort());
        const char *vars[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
        for (const char *v : vars) qputenv(v, dead);
        const QString body = [&] {
            try { return url2string(m_base + QStringLiteral("/version-same")); }
            catch (const std::exception &e) { return QString::fromUtf8(e.what()); }
        }();
        for (const char *v : vars) qunsetenv(v);
        QCOMPARE(body, QStringLiteral("1.0.0.1"));
    }

    void formEncoding()
    {
        QCOMPARE(form_urlencode({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                 {QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:4711/")},
                                 {QStringLiteral("scope"), QStringLiteral("a b+c&d=e")},
                                 {QStringLiteral("hint"), QStringLiteral("jos\u00e9~._-")}}),
                 QByteArray("grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2F"
                            "&scope=a%20b%2Bc%26d%3De&hint=jos%C3%A9~._-"));
        QCOMPARE(form_urlencode({}), QByteArray());
    }

    void postHandsBackAnyAnswer()
    {
        // An OAuth error comes as 400 with a JSON body: the caller reads it.
        HttpAnswer a = url2post_form(m_base + QStringLiteral("/oauth/token"), {{QStringLiteral("grant_type"), QStringLiteral("x")}});
        QCOMPARE(a.status, 400L);
        QVERIFY2(a.body.contains("invalid_client"), a.body.constData());
        a = url2post_form(m_base + QStringLiteral("/redirect"), {});
        QCOMPARE(a.status, 405L);
        // The same https-only rule as GET; a cancel ends the transfer.
        const auto postError = [](const QString &url, const std::atomic<bool> *cancel) {
            try {
                url2post_form(url, {{QStringLiteral("secret"), QStringLiteral("s3cr3t")}}, {}, cancel);
            } catch (const TransferCancelled &) {
                return QStringLiteral("cancelled");
            } catch (const std::runtime_error &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        };
        const QString plain = postError(QString(m_base).replace(QStringLiteral("https:"), QStringLiteral("http:")), nullptr);
        QVERIFY(!plain.isEmpty());
        QVERIFY(!plain.contains(QStringLiteral("s3cr3t"))); // the form never shows in a message
        const std::atomic<bool> cancelled{true};
        QCOMPARE(postError(m_base + QStringLiteral("/stall"), &cancelled), QStringLiteral("cancelled"));
    }

    void routeProxyIsUsed_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("http") << int(netstate::ProxyKind::Http);
        QTest::newRow("socks4") << int(netstate::ProxyKind::Socks4);
        QTest::newRow("socks5") << int(netstate::ProxyKind::Socks5);
    }
    void routeProxyIsUsed()
    {
        // A proxy where nothing listens: the request must fail, proving that
        // it did not go straight to the site.
        QFETCH(int, kind);
        const auto via = [kind](int port) {
            return netstate::Route{netstate::Proxy{netstate::ProxyKind(kind), QStringLiteral("127.0.0.5"), port, {}, {}}};
        };
        const QString e = fetchError(m_base + QStringLiteral("/version-same"), via(deadPort()));
        QVERIFY2(!e.isEmpty(), "the request went around the route's proxy");
        QVERIFY(fetchError(m_base + QStringLiteral("/version-same"), via(70000)).contains(QStringLiteral("outside")));
    }

    void throughTestProxies_data() { testenv::addTestProxyRows(true); }
    void throughTestProxies()
    {
        QFETCH(int, kind);
        QFETCH(QString, portVar);
        QFETCH(QString, logVar);
        // The proxies come from their own service script; without it there
        // is nothing to go through.
        const QString port = testenv::env(portVar.toLatin1().constData());
        const QString logPath = testenv::env(logVar.toLatin1().constData());
        if (port.isEmpty()) QSKIP("proxy test services not started");
        SORVADEL_SERVICE(base, "SORVADEL_TEST_WEB_PROXIED_BASE");
        QVERIFY(base.endsWith(QStringLiteral(":993"))); // the HTTP proxy tunnels to 993 only
        const auto logSize = [&] { return QFileInfo(logPath).size(); };
        const qint64 before = logSize();
        const netstate::Route route{netstate::Proxy{netstate::ProxyKind(kind), QStringLiteral("127.0.0.1"), port.toInt(), {}, {}}};
        QCOMPARE(url2string(base + QStringLiteral("/redirect"), route), fileText("feed3.xml"));
        // The proxy logged the connection (tinyproxy and Dante write as they go).
        QTRY_VERIFY_WITH_TIMEOUT(logSize() > before, 3000);
        // The certificate is still verified inside the tunnel.
        url2json_set_extra_ca(QString());
        const QString e = fetchError(base + QStringLiteral("/version-same"), route);
        url2json_set_extra_ca(testenv::env("SORVADEL_TEST_CA"));
        QVERIFY2(e.contains(QStringLiteral("certificate"), Qt::CaseInsensitive), qPrintable(e));
    }
};

QTEST_GUILESS_MAIN(TestUrl2json)
#include "TestUrl2json.moc"
