/*
 * Tests Site, the value that groups client connections the way browsers group pages into sites.
 * Site::ofConnection takes a page's origin and the peer address, where a null address stands for
 * this machine. The tests expect one site per scheme plus registrable domain, using public and
 * private suffixes, with ports and letter case ignored. IP hosts are compared whole, and pages
 * with no usable origin are each their own site. A page from another host on the network is also
 * keyed by that host's address. text() gives the form used in logs. Site::Connection marks a site
 * connected for as long as any such object for it exists.
 */
#include "site.h"

#include <QHostAddress>
#include <QSet>
#include <QtTest>

#include <memory>

class TestSite : public QObject
{
    Q_OBJECT

private slots:
    // Two connections and whether they are one site. Every row with an
    // opaque or absent origin holds for two connections of the same text.
    void sitesAsBrowsersDrawThem_data()
    {
        QTest::addColumn<QString>("originA");
        QTest::addColumn<QString>("hostA");
        QTest::addColumn<QString>("originB");
        QTest::addColumn<QString>("hostB");
        QTest::addColumn<bool>("sameSite");
        // An empty string gives a null QHostAddress, used in these rows for a page on this
        // machine; lan is a host elsewhere on the network.
        const QString here;
        const QString lan = QStringLiteral("192.168.7.20");

        QTest::newRow("sub-domains of one party") << "https://a.shop.example" << here
                                                  << "https://b.shop.example" << here << true;
        QTest::newRow("sub-domain and its domain") << "https://shop.example" << here
                                                   << "https://www.shop.example" << here << true;
        // The port is ignored: :8443 and the default port are one site.
        QTest::newRow("ports") << "https://shop.example:8443" << here << "https://shop.example" << here << true;
        // The scheme is not ignored, so http and https for the same host are two sites.
        QTest::newRow("http and https") << "http://shop.example" << here << "https://shop.example" << here << false;
        QTest::newRow("two domains") << "https://shop.example" << here << "https://other.example" << here << false;
        QTest::newRow("country suffix: one party") << "https://a.shop.co.uk" << here
                                                   << "https://b.shop.co.uk" << here << true;
        // co.uk is a suffix, so shop.co.uk and other.co.uk are two registrable domains.
        QTest::newRow("country suffix: two parties") << "https://shop.co.uk" << here
                                                     << "https://other.co.uk" << here << false;
        // github.io is a private suffix treated like co.uk, so each user's sub-domain is its own
        // site.
        QTest::newRow("private suffix: two parties") << "https://alice.github.io" << here
                                                     << "https://mallory.github.io" << here << false;
        QTest::newRow("private suffix: one party") << "https://a.alice.github.io" << here
                                                   << "https://alice.github.io" << here << true;
        QTest::newRow("upper case host") << "https://SHOP.Example" << here << "https://shop.example" << here << true;
        // IP addresses are never cut down to a shorter domain; only the port is dropped, as in the
        // next row.
        QTest::newRow("IP hosts are their own") << "http://10.1.2.3" << here << "http://10.1.2.4" << here << false;
        QTest::newRow("IP host, other port") << "http://10.1.2.3:8080" << here << "http://10.1.2.3" << here << true;
        QTest::newRow("IPv6 hosts") << "http://[::2]" << here << "http://[::3]" << here << false;
        // localhost does not absorb its sub-domains.
        QTest::newRow("localhost and its sub-domain") << "http://localhost" << here << "http://a.localhost" << here
                                                      << false;
        // Two connections that both send "null" or nothing are still two sites, though their text
        // is equal.
        QTest::newRow("opaque origins") << "null" << here << "null" << here << false;
        QTest::newRow("absent origins") << "" << here << "" << here << false;
        // Without a scheme the text is not an origin, and it is treated like the absent ones.
        QTest::newRow("not an origin") << "shop.example" << here << "shop.example" << here << false;
        QTest::newRow("LAN host and the page on this machine") << "https://shop.example" << lan
                                                               << "https://shop.example" << here << false;
        QTest::newRow("LAN host: its pages' sub-domains") << "https://a.shop.example" << lan
                                                          << "https://b.shop.example" << lan << true;
        QTest::newRow("LAN host: two sites") << "https://shop.example" << lan << "https://other.example" << lan
                                             << false;
        QTest::newRow("LAN host: two hosts") << "https://shop.example" << lan << "https://shop.example"
                                             << "192.168.7.21" << false;
        // A network host's connections without an origin are one site by address alone, unlike the
        // "absent origins" row above.
        QTest::newRow("LAN host without origin") << "" << lan << "" << lan << true;
        QTest::newRow("LAN host: opaque origins") << "null" << lan << "null" << lan << false;
        // An opaque origin stays apart even from an origin-less page of the same host.
        QTest::newRow("LAN host: opaque and no origin") << "null" << lan << "" << lan << false;
    }

    void sitesAsBrowsersDrawThem()
    {
        QFETCH(QString, originA);
        QFETCH(QString, hostA);
        QFETCH(QString, originB);
        QFETCH(QString, hostB);
        QFETCH(bool, sameSite);
        const Site a = Site::ofConnection(originA, QHostAddress(hostA));
        const Site b = Site::ofConnection(originB, QHostAddress(hostB));
        // No connection, even one with no origin, gives a null Site.
        QVERIFY(!a.isNull() && !b.isNull());
        QCOMPARE(a == b, sameSite);
        QCOMPARE(a != b, !sameSite);
        // QSet folds a and b into one entry only if the hash agrees with ==, so this also checks
        // that equal sites hash alike.
        QCOMPARE(QSet<Site>({a, b}).size(), sameSite ? 1 : 2);
        // Each is itself again: equal to a copy, with its text.
        QCOMPARE(Site(a), a);
        QVERIFY(!a.text().isEmpty());
    }

    void whatLogsShow_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("text");
        QTest::newRow("sub-domain") << "https://a.b.shop.example:444" << "" << "https://shop.example";
        // A public suffix with nothing below it is kept whole.
        QTest::newRow("public suffix itself") << "https://github.io" << "" << "https://github.io";
        // The non-ASCII label is dropped along with the other sub-domains, leaving only the
        // registrable domain.
        QTest::newRow("international name") << QString::fromUtf8("https://\u00e9t\u00e9.shop.example") << ""
                                            << "https://shop.example";
        QTest::newRow("IPv6") << "http://[::1]:8000" << "" << "http://[::1]";
        // A network host's text starts with "host" and its address, then its page's site.
        QTest::newRow("LAN host") << "https://a.shop.example" << "10.0.0.5" << "host 10.0.0.5 https://shop.example";
        QTest::newRow("LAN host without origin") << "" << "10.0.0.5" << "host 10.0.0.5";
    }

    void whatLogsShow()
    {
        QFETCH(QString, origin);
        QFETCH(QString, host);
        QFETCH(QString, text);
        QCOMPARE(Site::ofConnection(origin, QHostAddress(host)).text(), text);
    }

    void aNullSiteIsNoPagesSite()
    {
        QVERIFY(Site().isNull());
        QCOMPARE(Site(), Site());
        // A default Site is null and equal to another null one. A connection with neither origin
        // nor host is not null and is not equal to it.
        QVERIFY(Site() != Site::ofConnection(QString(), QHostAddress()));
        // Sites made from the same name are equal.
        QCOMPARE(Site::named(QStringLiteral("unnamed")), Site::named(QStringLiteral("unnamed")));
    }

    // A site is connected while any of its pages is, and only that site.
    void connectedWhileAnyOfItsPagesIs()
    {
        // shop and sameShop share the registrable domain shop.test; lanShop has the same origin
        // from another host, so it is a different site.
        const Site shop = Site::ofConnection(QStringLiteral("https://a.shop.test"), QHostAddress());
        const Site sameShop = Site::ofConnection(QStringLiteral("https://b.shop.test"), QHostAddress());
        const Site lanShop = Site::ofConnection(QStringLiteral("https://a.shop.test"), QHostAddress("192.0.2.7"));
        // Kept on the heap so it can be ended at a chosen point with reset.
        auto first = std::make_unique<Site::Connection>(shop);
        {
            const Site::Connection second(sameShop);
            QVERIFY(shop.isConnected());
            // A connection of the same origin from a network host does not make lanShop connected.
            QVERIFY(!lanShop.isConnected());
        }
        // The end of second leaves first, so the site is still connected.
        QVERIFY(shop.isConnected());
        first.reset();
        // Once its last connection is gone the site is no longer connected. A null Site never is.
        QVERIFY(!shop.isConnected());
        QVERIFY(!Site().isConnected());
    }
};

QTEST_GUILESS_MAIN(TestSite)
#include "tst_site.moc"
