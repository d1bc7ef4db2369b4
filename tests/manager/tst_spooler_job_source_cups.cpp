#include "private_cupsd.h"
#include "spooler_job_source.h"
#include "temp_program_folder.h"

#include <QtTest>

#include <memory>

// The system's job source against a cupsd of the test's own, watched by no
// one else: what its events say of the scheduler starting again.
class TestSpoolerJobSourceCups : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    PrivateCupsd m_cupsd;

private slots:
    void initTestCase()
    {
        // One subscription in all: a second watcher is refused until the
        // first lets its subscription go, without cupsd starting again.
        m_cupsd.setDirectives({"MaxSubscriptions 1"});
        ZR_START_PRIVATE_CUPSD(m_cupsd);
    }

    void cleanupTestCase() { m_cupsd.stop(); }

    // Started again and forgetting the subscription: the first answer after
    // tells of the restart, though no new subscription is taken yet. One
    // taken later, after refusals, tells of no second restart: a watcher
    // that relisted then would take a job that ended meanwhile for lost.
    void aRestartIsToldOnceByTheFirstAnswerAfterIt()
    {
        std::unique_ptr<SpoolerJobSource> watcher = SpoolerJobSource::createSystem();
        const std::optional<SpoolerEvents> subscribed = watcher->events();
        QVERIFY2(subscribed, qPrintable(watcher->lastError()));
        QVERIFY(!subscribed->restarted);

        m_cupsd.stop();
        QVERIFY(!watcher->events());
        QVERIFY(watcher->spoolerAway());
        // As a scheduler that lost its state forgets it.
        QFile::remove(m_cupsd.folder() + "/subscriptions.conf");
        QVERIFY2(m_cupsd.start(), qPrintable(m_cupsd.errorString()));

        const std::optional<SpoolerEvents> found = watcher->events();
        QVERIFY2(found, qPrintable(watcher->lastError()));
        QVERIFY(found->restarted);
        QVERIFY(found->jobs);

        // Takes the only place, so the watcher's next subscription is refused.
        std::unique_ptr<SpoolerJobSource> other = SpoolerJobSource::createSystem();
        QVERIFY2(other->events(), qPrintable(other->lastError()));
        QVERIFY(!watcher->events());
        QVERIFY(!watcher->spoolerAway());

        other.reset();
        std::optional<SpoolerEvents> taken;
        QVERIFY(QTest::qWaitFor([&] { return (taken = watcher->events()).has_value(); }, 10000));
        QVERIFY(taken->jobs);
        QVERIFY(!taken->restarted);
    }

    // A watcher that keeps asking outlives its subscription's lease: the
    // spooler is not taken for started afresh.
    void theSubscriptionOutlivesItsLease()
    {
        std::unique_ptr<SpoolerJobSource> watcher = SpoolerJobSource::createSystem(4);
        QVERIFY2(watcher->events(), qPrintable(watcher->lastError()));
        QElapsedTimer asking;
        asking.start();
        while (!asking.hasExpired(9000)) {
            const std::optional<SpoolerEvents> events = watcher->events();
            QVERIFY2(events, qPrintable(watcher->lastError()));
            QVERIFY(!events->restarted);
            QTest::qWait(250);
        }
    }

    // A scheduler that refuses to renew the lease is not asked again at each
    // poll: a new subscription takes the old one's place (its one place
    // given back first), and events go on without a restart being told.
    void aRefusedRenewalTakesANewSubscription()
    {
        m_cupsd.stop();
        m_cupsd.setDirectives({"MaxSubscriptions 1", "AccessLogLevel all",
                               "<Policy norenew>\n"
                               "  <Limit Renew-Subscription>\n    AuthType Default\n    Require user nobody\n    Order deny,allow\n  </Limit>\n"
                               "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                               "</Policy>",
                               "DefaultPolicy norenew"});
        QVERIFY2(m_cupsd.start(), qPrintable(m_cupsd.errorString()));
        const auto restore = qScopeGuard([this] {
            m_cupsd.stop();
            m_cupsd.setDirectives({"MaxSubscriptions 1"});
            m_cupsd.start();
        });

        std::unique_ptr<SpoolerJobSource> watcher = SpoolerJobSource::createSystem(4);
        QVERIFY2(watcher->events(), qPrintable(watcher->lastError()));
        QElapsedTimer asking;
        asking.start();
        int polls = 0;
        while (!asking.hasExpired(9000)) {
            const std::optional<SpoolerEvents> events = watcher->events();
            QVERIFY2(events, qPrintable(watcher->lastError()));
            QVERIFY(!events->restarted);
            ++polls;
            QTest::qWait(250);
        }
        QFile log(m_cupsd.folder() + "/log/access_log");
        QVERIFY(log.open(QIODevice::ReadOnly));
        int renewals = 0;
        for (const QByteArray &line : log.readAll().split('\n'))
            renewals += line.contains("Renew-Subscription") && line.contains("\" 403 ");
        // Once per half lease, not once per poll.
        QVERIFY2(renewals >= 1 && renewals <= 9000 / 2000 + 1,
                 qPrintable(QStringLiteral("%1 renewals in %2 polls").arg(renewals).arg(polls)));
    }
};

QTEST_MAIN(TestSpoolerJobSourceCups)
#include "tst_spooler_job_source_cups.moc"
