/*
 * Tests the blacklist of failed URLs against an injected clock. make() builds a list whose purge
 * interval and notion of now come from the test, and each test moves m_now forward and checks
 * contains() before and after a purge. A purge is started either by the list's own timer or by
 * calling onTimeout() directly, and init() resets the clock before every test.
 */
#include "remote_resource_black_list_manager.h"

#include <QtTest>

class TestBlackListManager : public QObject
{
    Q_OBJECT

private:
    QDateTime m_now = QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0));

    // The default interval of 1000000 ms is far longer than any test here, so the list purges only
    // when a test calls onTimeout().
    BlackListManager *make(int purgeMs = 1000000)
    {
        return new BlackListManager(this, purgeMs, [this] { return m_now; });
    }

private slots:
    void init()
    {
        m_now = QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0));
    }

    void refusesForADayThenPurgesOnItsTimer()
    {
        BlackListManager *list = make(20);
        const QString url = "http://img.example/a.png?x=1";
        QVERIFY(!list->contains(url));
        list->insertUrl(url);
        QVERIFY(list->contains(url));
        // Only the exact text counts.
        QVERIFY(!list->contains("http://img.example/a.png?x=2"));

        m_now = m_now.addDays(1);
        QTest::qWait(100);
        // This is exactly one day after the insert, and several 20 ms purges have already run, so
        // an entry is dropped only after its day has passed.
        QVERIFY2(list->contains(url), "still listed at the very second it expires");

        m_now = m_now.addSecs(1);
        QTRY_VERIFY(!list->contains(url));
    }

    void secondFailureKeepsFirstExpiry()
    {
        BlackListManager *list = make();
        const QString url = "http://img.example/b.png";
        list->insertUrl(url);
        m_now = m_now.addSecs(3600);
        list->insertUrl(url);

        // This is a day and a second after the first insert but less than a day after the second,
        // so the purge shows that the repeat insert did not move the expiry.
        m_now = QDateTime(QDate(2024, 3, 6), QTime(10, 0, 1));
        list->onTimeout();
        QVERIFY(!list->contains(url));
    }

    void expiredEntryCountsUntilPurged()
    {
        BlackListManager *list = make();
        list->insertUrl("http://img.example/c.png");
        list->insertUrl("http://img.example/d.png");
        m_now = m_now.addDays(2);
        QVERIFY(list->contains("http://img.example/c.png"));
        // Re-inserting d after it has expired does not refresh it, because the purge below still
        // drops it.
        list->insertUrl("http://img.example/d.png");
        list->onTimeout();
        QVERIFY(!list->contains("http://img.example/c.png"));
        QVERIFY(!list->contains("http://img.example/d.png"));
    }

    void instanceIsOneObject()
    {
        QCOMPARE(BlackListManager::instance(), BlackListManager::instance());
        QVERIFY(!BlackListManager::instance()->contains("http://never.example/"));
    }
};

QTEST_GUILESS_MAIN(TestBlackListManager)
#include "tst_remote_resource_black_list_manager.moc"
