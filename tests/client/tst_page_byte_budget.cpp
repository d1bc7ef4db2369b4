#include "page_byte_budget.h"

#include "site.h"

#include <QHostAddress>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr qint64 Own = 100;
// Four whole large messages; a party holds two at the most.
constexpr qint64 Large = 1000;

BudgetParty site(const char *name)
{
    return BudgetParty::ofSite(Site::named(QString::fromLatin1(name)));
}

// The party of a connection as its worker draws it: "origin@address", the
// address empty for a page on this machine, the origin empty when absent.
BudgetParty connectionParty(const QString &connection)
{
    const int at = connection.lastIndexOf(QLatin1Char('@'));
    const QHostAddress lanHost(connection.mid(at + 1));
    return BudgetParty::ofConnection(Site::ofConnection(connection.left(at), lanHost), lanHost);
}

// One connection's wait, as its reader would hold it.
struct Waiter
{
    QObject holder;
    PageByteBudget::Share share;
    bool granted = false;

    void wait(PageByteBudget &budget, quint64 account, qint64 bytes)
    {
        budget.wait(account, bytes, &share, &holder, [this] { granted = true; });
    }
};

} // namespace

class TestPageByteBudget : public QObject
{
    Q_OBJECT

private slots:
    // A connection's own allowance is its own: others filling the large
    // room or their own allowances take nothing of it. A connection whose
    // allowance is full waits for its own messages only.
    void ownAllowanceIsTheConnections()
    {
        PageByteBudget budget(Own, 4 * Large);
        const quint64 busy = budget.open(site("origin a"));
        const quint64 page = budget.open(site("origin a"));
        PageByteBudget::Share first, second, large, small;
        QVERIFY(budget.take(busy, Own, first));
        QVERIFY(budget.take(busy, 4 * Large, large));
        QVERIFY(!budget.take(busy, 1, second));
        QVERIFY(budget.take(page, Own, small));
        QCOMPARE(budget.held(), 4 * Large + 2 * Own);

        Waiter own;
        own.wait(budget, busy, Own / 2);
        budget.give(small);
        QTest::qWait(10);
        QVERIFY(!own.granted);
        budget.give(first);
        QTRY_VERIFY(own.granted);
        QCOMPARE(own.share.own, Own / 2);
        budget.give(own.share);
        budget.give(large);
        QCOMPARE(budget.held(), 0);
    }

    // The large room goes in turn between parties, each holding at most
    // half of it, each connection one message of it; a message larger than
    // all of it is let in alone.
    void largeRoomInTurnBetweenParties()
    {
        PageByteBudget budget(Own, 4 * Large);
        const quint64 a1 = budget.open(BudgetParty::ofLanHost(QHostAddress("10.0.0.2")));
        const quint64 a2 = budget.open(BudgetParty::ofLanHost(QHostAddress("10.0.0.2")));
        const quint64 a3 = budget.open(BudgetParty::ofLanHost(QHostAddress("10.0.0.2")));
        const quint64 b1 = budget.open(site("origin b"));
        const quint64 c1 = budget.open(site("origin c"));
        PageByteBudget::Share held1, held2, more;
        QVERIFY(budget.take(a1, Large, held1));
        QVERIFY(budget.take(a2, Large, held2));
        // Its party holds half.
        QVERIFY(!budget.take(a3, Large, more));
        // This connection holds one already.
        QVERIFY(!budget.take(a1, Large, more));

        Waiter a3Waits, a1Waits, b1Waits, c1Waits;
        a3Waits.wait(budget, a3, Large);
        a1Waits.wait(budget, a1, Large);
        // Passes the parties at their cap.
        b1Waits.wait(budget, b1, 2 * Large);
        QTRY_VERIFY(b1Waits.granted);
        QCOMPARE(budget.largeHeld(), 4 * Large);
        c1Waits.wait(budget, c1, 10 * Large);
        budget.give(held2);
        QTRY_VERIFY(a3Waits.granted);
        // Past the room: the next turn is kept for it until the room is empty.
        budget.give(b1Waits.share);
        budget.give(held1);
        QTest::qWait(10);
        QVERIFY(!c1Waits.granted && !a1Waits.granted);
        budget.give(a3Waits.share);
        QTRY_VERIFY(c1Waits.granted);
        QVERIFY(!a1Waits.granted);
        budget.give(c1Waits.share);
        QTRY_VERIFY(a1Waits.granted);
        budget.give(a1Waits.share);
        QCOMPARE(budget.held(), 0);
        QCOMPARE(budget.waiting(), 0);
    }

    // Connections in order, each asking for a large message: how many are
    // let in at once, and whether a page of a site of its own, after them,
    // is too. Whatever party a sender can make more of by opening
    // connections, its pages hold no more than one party may.
    void partiesOfConnections_data()
    {
        QTest::addColumn<QStringList>("connections");
        QTest::addColumn<int>("granted");
        QTest::addColumn<bool>("pageAfterGranted");
        const auto times = [](int count, const QString &connection) {
            QStringList connections;
            for (int i = 0; i < count; ++i)
                connections << (connection.contains(QLatin1String("%1")) ? connection.arg(i) : connection);
            return connections;
        };
        QTest::newRow("one site's connections") << times(6, "https://shop.test@") << 2 << true;
        QTest::newRow("sites of their own") << times(4, "https://shop%1.test@") << 4 << false;
        QTest::newRow("sub-domains of one site") << times(6, "https://a%1.shop.test@") << 2 << true;
        QTest::newRow("pages without an origin") << times(40, "@") << 2 << true;
        QTest::newRow("pages of origin null") << times(40, "null@") << 2 << true;
        QTest::newRow("opaque and absent origins together") << times(20, "null@") + times(20, "@") << 2 << true;
        QTest::newRow("opaque origins of one LAN host") << times(40, "null@10.0.0.2") << 2 << true;
        QTest::newRow("a LAN host's sites") << times(6, "https://shop%1.test@10.0.0.2") << 2 << true;
        QTest::newRow("opaque origins of two LAN hosts")
            << times(3, "null@10.0.0.2") + times(3, "@10.0.0.3") << 4 << false;
    }

    void partiesOfConnections()
    {
        QFETCH(QStringList, connections);
        QFETCH(int, granted);
        QFETCH(bool, pageAfterGranted);
        PageByteBudget budget(Own, 4 * Large);
        std::vector<PageByteBudget::Share> shares(size_t(connections.size()));
        int taken = 0;
        for (int i = 0; i < connections.size(); ++i)
            taken += budget.take(budget.open(connectionParty(connections.at(i))), Large, shares[size_t(i)]) ? 1 : 0;
        QCOMPARE(taken, granted);
        PageByteBudget::Share page;
        QCOMPARE(budget.take(budget.open(site("https://other.test")), Large, page), pageAfterGranted);
        for (PageByteBudget::Share &share : shares)
            budget.give(share);
        budget.give(page);
        QCOMPARE(budget.held(), 0);
    }

    // What a message needs less than it was granted goes back at once; a
    // connection that goes loses its turn, and what it holds comes back as
    // its holders give it.
    void shrinkingAndLeaving()
    {
        PageByteBudget budget(Own, 2 * Large);
        const quint64 first = budget.open(site("origin a"));
        const quint64 second = budget.open(site("origin b"));
        const quint64 gone = budget.open(site("origin c"));
        PageByteBudget::Share whole;
        QVERIFY(budget.take(first, 2 * Large, whole));
        Waiter secondWaits;
        auto goneWaits = std::make_unique<Waiter>();
        goneWaits->wait(budget, gone, Large);
        secondWaits.wait(budget, second, Large);
        budget.close(gone);
        goneWaits.reset();

        budget.shrink(whole, Large / 2);
        QCOMPARE(whole.large, Large / 2);
        QTRY_VERIFY(secondWaits.granted);
        budget.close(first);
        QCOMPARE(budget.largeHeld(), Large + Large / 2);
        budget.give(whole);
        budget.give(secondWaits.share);
        QCOMPARE(budget.held(), 0);
    }

    // A message that gives its large room back keeps what it read in its
    // connection's own allowance, and only when someone waits for the room
    // and the allowance has place for it.
    void yieldingLargeRoom()
    {
        PageByteBudget budget(Own, 2 * Large);
        const quint64 silent = budget.open(site("origin a"));
        const quint64 other = budget.open(site("origin a"));
        PageByteBudget::Share held;
        QVERIFY(budget.take(silent, Large, held));
        QVERIFY(!budget.yieldLarge(held, Own / 2));
        Waiter otherWaits;
        otherWaits.wait(budget, other, Large);
        QVERIFY(!budget.yieldLarge(held, Own + 1));
        QCOMPARE(held.large, Large);
        QVERIFY(budget.yieldLarge(held, Own / 2));
        QCOMPARE(held.large, 0);
        QCOMPARE(held.own, Own / 2);
        QTRY_VERIFY(otherWaits.granted);
        QCOMPARE(budget.held(), Large + Own / 2);
        budget.give(held);
        budget.give(otherWaits.share);
        QCOMPARE(budget.held(), 0);
    }
};

QTEST_MAIN(TestPageByteBudget)
#include "tst_page_byte_budget.moc"
