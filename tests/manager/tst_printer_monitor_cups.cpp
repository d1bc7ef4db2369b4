/*
 * Checks a printer monitor and its driver adapter against a private cupsd with raw queues. One
 * queue is served by a normal listener and one by a listener put on hold. The monitor reads jobs
 * through CountingJobSource, which wraps the system spooler source, counts the job listings it is
 * asked for, and can SIGSTOP cupsd while one named queue is opened. QtTest runs the slots in
 * declaration order and they share state: spy counts build up from test to test, a queue added in
 * one test is deleted in a later one, and the idle cycle limit is set and reset between tests.
 */
#include "adapter/printer_adapter_driver.h"
#include "printer/printer.h"
#include "printer_monitor.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "spooler.h"
#include "temp_program_folder.h"

#include "linux/cups_connection.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <atomic>
#include <csignal>

#include <sys/types.h>

namespace {

const QString First = QStringLiteral("ZR_MON_A");
const QString Second = QStringLiteral("ZR_MON_B");

// Stops cupsd (SIGSTOP) while the monitor opens the queue named.
struct StopBeforeOpening
{
    // Guards queue and cupsd between the test, which arms them, and whichever thread calls open().
    QMutex mutex;
    // Empty means no stop is armed; open() clears it under the lock, so each arming stops cupsd at
    // most once.
    QString queue;
    qint64 cupsd = 0;
    // Atomic so the test can poll it with QTRY without taking the mutex; only the watched open
    // writes it.
    std::atomic<bool> openFailed{false};
};

// The system's spooler, counting the job listings asked of it.
class CountingJobSource : public SpoolerJobSource
{
public:
    // The counter and stop settings arrive as shared pointers because the test keeps its own
    // copies while the monitor owns this source.
    CountingJobSource(std::shared_ptr<std::atomic<int>> polls, std::shared_ptr<StopBeforeOpening> stop)
        : m_source(SpoolerJobSource::createSystem())
        , m_polls(std::move(polls))
        , m_stop(std::move(stop))
    {
    }

    bool open(const QString &printer) override
    {
        bool watched = false;
        {
            QMutexLocker locker(&m_stop->mutex);
            if (!m_stop->queue.isEmpty() && printer == m_stop->queue) {
                m_stop->queue.clear();
                ::kill(pid_t(m_stop->cupsd), SIGSTOP);
                watched = true;
            }
        }
        const bool opened = m_source->open(printer);
        if (watched) {
            ::kill(pid_t(m_stop->cupsd), SIGCONT);
            m_stop->openFailed = !opened;
        }
        return opened;
    }
    std::optional<QVector<SpoolerJobReport>> jobs(int firstId) override
    {
        // Only job listings are counted; the idle test compares this count.
        ++*m_polls;
        return m_source->jobs(firstId);
    }
    // The remaining calls are forwarded unchanged and are not counted.
    std::optional<int> lastJobId() override { return m_source->lastJobId(); }
    std::optional<SpoolerJobReport> job(int id) override { return m_source->job(id); }
    std::optional<QStringList> printerNames() override { return m_source->printerNames(); }
    QString lastError() const override { return m_source->lastError(); }
    bool spoolerAway() const override { return m_source->spoolerAway(); }
    std::optional<SpoolerEvents> events() override { return m_source->events(); }

private:
    std::unique_ptr<SpoolerJobSource> m_source;
    std::shared_ptr<std::atomic<int>> m_polls;
    std::shared_ptr<StopBeforeOpening> m_stop;
};

} // namespace

// The driver adapter and its monitor against a cupsd of the test's own.
class TestPrinterMonitorCups : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    PrivateCupsd m_cupsd;
    RawPrintListener m_listener;
    // Put on hold in initTestCase; it serves Second, the queue the cancel test uses.
    RawPrintListener m_holdingListener;
    std::unique_ptr<PrinterAdapterDriver> m_adapter;
    PrinterMonitor *m_monitor = nullptr;
    // Kept so that the thread's finished signal can still be connected after the adapter is gone.
    QThread *m_monitorThread = nullptr;
    std::shared_ptr<std::atomic<int>> m_jobPolls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<StopBeforeOpening> m_stopBeforeOpening = std::make_shared<StopBeforeOpening>();
    std::unique_ptr<QSignalSpy> m_added;
    std::unique_ptr<QSignalSpy> m_printed;
    std::unique_ptr<QSignalSpy> m_errors;

    // Argument 1 of each printerAdded entry is a Printer pointer that the test deletes, starting
    // at entry from.
    void takePrinters(int from)
    {
        for (int i = from; i < m_added->count(); ++i)
            delete m_added->at(i).at(1).value<Printer *>();
    }

    // Sends a tiny two-line label to the queue and returns false if any step fails; with jobId
    // set, the last job in the queue's listing is taken as the new one.
    bool submit(const QString &queue, const QString &title, int *jobId = nullptr)
    {
        std::unique_ptr<SpoolerQueue> spoolerQueue = Spooler::instance()->open(queue);
        if (!spoolerQueue)
            return false;
        std::unique_ptr<SpoolerDocument> document = spoolerQueue->startDocument(title);
        if (!document || document->write("SIZE 60 mm,40 mm\r\nPRINT 1\r\n") < 0 || !document->end())
            return false;
        if (jobId) {
            const std::optional<QVector<SpoolerJob>> jobs = spoolerQueue->jobs();
            if (!jobs || jobs->isEmpty())
                return false;
            *jobId = jobs->last().id;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        // Lets the spies store Printer pointers in QVariants.
        qRegisterMetaType<Printer *>();
        QVERIFY(m_listener.listen());
        QVERIFY(m_holdingListener.listen());
        m_holdingListener.hold();
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addRawQueue(First, m_listener.port()), qPrintable(m_cupsd.errorString()));
        QVERIFY2(m_cupsd.addRawQueue(Second, m_holdingListener.port()), qPrintable(m_cupsd.errorString()));
        m_monitor = new PrinterMonitor(std::make_unique<CountingJobSource>(m_jobPolls, m_stopBeforeOpening));
        m_monitorThread = m_monitor->thread();
        m_adapter = std::make_unique<PrinterAdapterDriver>(m_monitor);
        m_added = std::make_unique<QSignalSpy>(m_adapter.get(), &PrinterAdapter::printerAdded);
        m_printed = std::make_unique<QSignalSpy>(m_adapter.get(), &PrinterAdapter::taskPrinted);
        // Spies are created after the adapter exists and live across all tests, so later tests
        // compare against running totals.
        m_errors = std::make_unique<QSignalSpy>(m_adapter.get(), &PrinterAdapter::printJobError);
    }

    void cleanupTestCase()
    {
        // theMonitorThreadEndsWithTheAdapter deletes the printers and resets m_added, so this runs
        // only if that test did not get that far, which avoids deleting twice.
        if (m_added)
            takePrinters(0);
        m_adapter.reset();
        m_cupsd.stop();
    }

    void everyQueueIsAnnouncedWithAValidPrinter()
    {
        // Each announcement carries the queue name and a printer whose own name must match it.
        QTRY_COMPARE_WITH_TIMEOUT(m_added->count(), 2, 20000);
        QStringList names;
        for (const QList<QVariant> &signal : qAsConst(*m_added)) {
            auto *printer = signal.at(1).value<Printer *>();
            QVERIFY(printer && printer->isValid());
            QCOMPARE(printer->printerName(), signal.at(0).toString());
            names << printer->printerName();
        }
        names.sort();
        QCOMPARE(names, (QStringList{First, Second}));
    }

    void aQueueAddedLaterIsAnnounced()
    {
        const QString third = QStringLiteral("ZR_MON_C");
        QVERIFY2(m_cupsd.addRawQueue(third, m_listener.port()), qPrintable(m_cupsd.errorString()));
        // Within seconds, though cupsd suggests a minute between looks at its events.
        QTRY_COMPARE_WITH_TIMEOUT(m_added->count(), 3, 3000);
        QCOMPARE(m_added->last().at(0).toString(), third);
    }

    void aPrintedJobReportsItsTask()
    {
        QVERIFY(submit(First, QStringLiteral("T2")));
        QTRY_COMPARE_WITH_TIMEOUT(m_printed->count(), 1, 20000);
        // This is the first print of the run, so first() is the T2 job; its arguments are queue
        // and title.
        QCOMPARE(m_printed->first(), (QList<QVariant>{First, "T2"}));
        QCOMPARE(m_errors->count(), 0);
    }

    void aCancelledJobIsNotPrinted()
    {
        const int printedBefore = m_printed->count();
        int jobId = 0;
        QVERIFY(submit(Second, QStringLiteral("T3"), &jobId));
        // Long enough for the monitor to see it at work.
        QTest::qWait(1500);
        // The job is still at work because its listener holds it, so the cancel hits a live job.
        QVERIFY(Spooler::instance()->open(Second)->cancelJob(jobId));
        QTRY_COMPARE_WITH_TIMEOUT(m_errors->count(), 1, 10000);
        QCOMPARE(m_errors->first(), (QList<QVariant>{Second, "T3", 25}));
        // A second wait shows that no late print or extra error follows the cancel.
        QTest::qWait(1500);
        QCOMPARE(m_printed->count(), printedBefore);
        QCOMPARE(m_errors->count(), 1);
    }

    void anIdleMonitorReadsNoJobsUntilTheSpoolerReportsSome()
    {
        // Settled: the jobs above have ended.
        QTest::qWait(1500);
        auto getJobsCalls = [this] { return m_jobPolls->load(); };
        const int before = getJobsCalls();
        QTest::qWait(3000);
        // Three idle seconds with no new listings shows that the monitor does not poll jobs while
        // none are reported.
        QCOMPARE(getJobsCalls(), before);

        const int printedBefore = m_printed->count();
        QVERIFY(submit(First, QStringLiteral("T4")));
        QTRY_COMPARE_WITH_TIMEOUT(m_printed->count(), printedBefore + 1, 10000);
        QCOMPARE(m_printed->last(), (QList<QVariant>{First, "T4"}));
        // The new job must have made the monitor list jobs again.
        QVERIFY(getJobsCalls() > before);
    }

    void aQueueDeletedWhileIdleIsReported()
    {
        // Settled: the monitor only looks at cupsd's events now.
        QTest::qWait(1500);
        QSignalSpy deleted(m_adapter.get(), &PrinterAdapter::printerDeleted);
        QProcess lpadmin;
        // ZR_MON_C was added by aQueueAddedLaterIsAnnounced, so this test depends on running after
        // it.
        lpadmin.start(QStandardPaths::findExecutable(QStringLiteral("lpadmin"), {"/usr/sbin", "/usr/local/sbin"}),
                      {"-x", QStringLiteral("ZR_MON_C")});
        QVERIFY(lpadmin.waitForFinished(10000));
        QCOMPARE(lpadmin.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(deleted.count(), 1, 3000);
        QCOMPARE(deleted.first().at(0).toString(), QStringLiteral("ZR_MON_C"));
    }

    void anExpectedJobIsWatchedAtOnce()
    {
        // As long as cupsd suggests, so only the expected job makes it look sooner.
        PrinterMonitor::setIdleCycleLimitMs(60000);
        // Long enough for the monitor to settle into that wait.
        QTest::qWait(2500);
        const int printedBefore = m_printed->count();
        QVERIFY(submit(First, QStringLiteral("T5")));
        // The call comes after the submit, so only this hint, not the 60-second idle wait, can
        // explain a print within 8 seconds.
        m_monitor->expectJobs();
        QTRY_COMPARE_WITH_TIMEOUT(m_printed->count(), printedBefore + 1, 8000);
        QCOMPARE(m_printed->last(), (QList<QVariant>{First, "T5"}));
        PrinterMonitor::setIdleCycleLimitMs(0);
    }

    // A queue the monitor could not open because cupsd stopped answering
    // right after listing it is opened once cupsd answers again: its jobs
    // end, instead of leaving their prints waiting for good.
    void aQueueOpenedWhileCupsdIsStoppedIsWatchedOnceItAnswers()
    {
        const QString fourth = QStringLiteral("ZR_MON_D");
        // Bounds each cupsd call, so the open made while cupsd is stopped fails within 1.5 seconds
        // instead of blocking.
        CupsConnection::setCallLimitMs(1500);
        const qint64 cupsd = m_cupsd.pid();
        // The guard resumes cupsd and clears the limit even when a check returns early.
        const auto restore = qScopeGuard([cupsd] {
            ::kill(pid_t(cupsd), SIGCONT);
            CupsConnection::setCallLimitMs(0);
        });
        {
            // Armed before the queue exists, so the monitor's first open of it meets the stopped
            // cupsd.
            QMutexLocker locker(&m_stopBeforeOpening->mutex);
            m_stopBeforeOpening->queue = fourth;
            m_stopBeforeOpening->cupsd = cupsd;
        }
        QVERIFY2(m_cupsd.addRawQueue(fourth, m_listener.port()), qPrintable(m_cupsd.errorString()));
        // Out of an idle wait the test before made long.
        m_monitor->expectJobs();
        QTRY_VERIFY_WITH_TIMEOUT(m_stopBeforeOpening->openFailed.load(), 20000);

        const int printedBefore = m_printed->count();
        QVERIFY(submit(fourth, QStringLiteral("T6")));
        // The print can only be reported if the monitor opened the queue again after that failed
        // open.
        QTRY_COMPARE_WITH_TIMEOUT(m_printed->count(), printedBefore + 1, 20000);
        QCOMPARE(m_printed->last(), (QList<QVariant>{fourth, "T6"}));
    }

    void theMonitorThreadEndsWithTheAdapter()
    {
        takePrinters(0);
        // Dropping the spy keeps cleanupTestCase from deleting the same printers again.
        m_added.reset();
        // A stop that waited out the monitor's idle wait would take a minute;
        // a loaded machine may take seconds to end a thread that is free.
        PrinterMonitor::setIdleCycleLimitMs(60000);
        QTest::qWait(2500);
        bool finished = false;
        // The direct connection sets the flag on the thread that emits finished, so no event loop
        // is needed.
        connect(m_monitorThread, &QThread::finished, this, [&finished] { finished = true; }, Qt::DirectConnection);
        QElapsedTimer timer;
        timer.start();
        m_adapter.reset();
        PrinterMonitor::setIdleCycleLimitMs(0);
        // A stop that had to wait out the 60-second idle wait would exceed this 30-second bound.
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(finished);
    }
};

QTEST_MAIN(TestPrinterMonitorCups)
#include "tst_printer_monitor_cups.moc"
