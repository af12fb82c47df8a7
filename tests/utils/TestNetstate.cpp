#include "utils/netstate.h"

#include <QtTest>

class TestNetstate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void snapshotIsConsistent()
    {
        netstate::resetForTests();
        QVERIFY(!netstate::snapshot().proxy);
        QCOMPARE(netstate::effectiveTimeoutMs(netstate::snapshot()), netstate::kInitialTimeoutMs);
        netstate::setProxy({netstate::ProxyKind::Socks5, QStringLiteral("127.0.0.1"), 1080, {}, {}});
        netstate::installTimeout();
        const auto s = netstate::snapshot();
        QVERIFY(s.proxy);
        QCOMPARE(s.proxy->port, 1080);
        QCOMPARE(netstate::effectiveTimeoutMs(s), 10000);
        netstate::clearProxy();
        QVERIFY(!netstate::snapshot().proxy);
        QVERIFY(s.proxy); // a snapshot keeps what it took
    }
};

QTEST_GUILESS_MAIN(TestNetstate)
#include "TestNetstate.moc"
