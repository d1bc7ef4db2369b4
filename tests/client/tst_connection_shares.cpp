#include "connection_shares.h"

#include <QtTest>

class TestConnectionShares : public QObject
{
    Q_OBJECT

private slots:
    // Every loopback form is this machine, however a dual-stack listener
    // writes it; a host of the network is counted under one address.
    void addressCounted_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("counted");
        QTest::newRow("loopback") << "127.0.0.1" << "";
        QTest::newRow("loopback range") << "127.0.0.2" << "";
        QTest::newRow("IPv6 loopback") << "::1" << "";
        QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << "";
        QTest::newRow("LAN host") << "192.168.1.20" << "192.168.1.20";
        QTest::newRow("mapped LAN host") << "::ffff:192.168.1.20" << "192.168.1.20";
        QTest::newRow("IPv6 LAN host") << "fd00::20" << "fd00::20";
    }

    void addressCounted()
    {
        QFETCH(QString, peer);
        QFETCH(QString, counted);
        const QHostAddress address = ConnectionShares::remoteAddress(QHostAddress(peer));
        QCOMPARE(address.isNull(), counted.isEmpty());
        if (!counted.isEmpty())
            QCOMPARE(address, QHostAddress(counted));
    }

    // Many hosts of the network together hold at most half the cap, each
    // its share; loopback is never refused by the shares, and a share comes
    // back when its connection ends.
    void hostsOfTheNetworkTogetherLeaveHalf()
    {
        ConnectionShares shares;
        shares.setCap(100);
        QCOMPARE(shares.perAddressCap(), ConnectionShares::MaxPerRemoteAddress);
        int taken = 0;
        for (int host = 1; host <= 10; ++host) {
            const QHostAddress address(QStringLiteral("10.0.0.%1").arg(host));
            while (shares.take(address))
                ++taken;
            QVERIFY(shares.heldBy(address) <= ConnectionShares::MaxPerRemoteAddress);
        }
        QCOMPARE(taken, 50);
        QCOMPARE(shares.remoteCount(), 50);
        QVERIFY(shares.take(QHostAddress()));

        const QHostAddress first(QStringLiteral("10.0.0.1"));
        const QHostAddress last(QStringLiteral("10.0.0.10"));
        QCOMPARE(shares.heldBy(last), 0);
        shares.release(first);
        QVERIFY(shares.take(last));
        QVERIFY(!shares.take(first));
    }
};

QTEST_MAIN(TestConnectionShares)
#include "tst_connection_shares.moc"
