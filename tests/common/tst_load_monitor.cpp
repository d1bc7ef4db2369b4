/*
 * Checks the load monitor in three ways: the pure CPU-percentage function against hand-picked
 * times, a monitor that samples on its own short period, and a monitor that samples only when
 * asked while the process burns CPU and grows its memory. Memory is compared in KiB.
 */
#include "load_monitor.h"
#include "process_stats.h"

#include <QElapsedTimer>
#include <QtTest>

#include <vector>

class TestLoadMonitor : public QObject
{
    Q_OBJECT

private slots:
    void cpuPercent_data()
    {
        QTest::addColumn<qint64>("busy");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<int>("processors");
        QTest::addColumn<double>("percent");

        // The percentage is busy time over elapsed time times processors: 5000 / (5000 × 4) is 25
        // percent, and 250 / (500 × 1) is 50 percent.
        QTest::newRow("one of four busy") << qint64(5000) << qint64(5000) << 4 << 25.0;
        QTest::newRow("half of one") << qint64(250) << qint64(500) << 1 << 50.0;
        // Zero or negative elapsed time, negative busy time and zero processors all give 0 instead
        // of a division or a negative value.
        QTest::newRow("no time passed") << qint64(10) << qint64(0) << 4 << 0.0;
        QTest::newRow("clock set back") << qint64(10) << qint64(-1000) << 4 << 0.0;
        QTest::newRow("times read as zero") << qint64(-300) << qint64(100) << 4 << 0.0;
        QTest::newRow("no processors read") << qint64(10) << qint64(100) << 0 << 0.0;
    }

    void cpuPercent()
    {
        QFETCH(qint64, busy);
        QFETCH(qint64, elapsed);
        QFETCH(int, processors);
        QTEST(LoadMonitor::cpuPercent(busy, elapsed, processors), "percent");
    }

    void samplesOnItsTimer()
    {
        // With a 50 ms period, both readings are zero until the first sample is taken.
        LoadMonitor monitor(nullptr, 50);
        QCOMPARE(monitor.getLoadInfo().cpu, 0.0);
        QCOMPARE(monitor.getLoadInfo().memory, 0);
        // A Qt process holds well over a mebibyte.
        QTRY_VERIFY(monitor.getLoadInfo().memory > 1024);
    }

    void sampleFollowsTheProcess()
    {
        // A period far longer than the test means only the explicit monitor calls take samples.
        LoadMonitor monitor(nullptr, 1000000);
        monitor.monitor();

        // Burn CPU until the kernel has counted some of it.
        ProcessStats::CpuTimes start;
        QVERIFY(ProcessStats::cpuTimes(&start));
        QElapsedTimer clock;
        clock.start();
        ProcessStats::CpuTimes now = start;
        volatile quint64 sink = 0;
        // Loops until the process has used 50 ms of CPU, counted in microseconds, or until five
        // seconds of wall time have passed. The volatile sink keeps the work from being optimised
        // away.
        while (now.userUs + now.kernelUs - start.userUs - start.kernelUs < 50000 && clock.elapsed() < 5000) {
            for (int i = 0; i < 100000; ++i)
                sink = sink + i;
            ProcessStats::cpuTimes(&now);
        }
        const int before = monitor.getLoadInfo().memory;
        // Touch 64 MiB so it is resident.
        std::vector<char> block(64 << 20, 1);
        monitor.monitor();

        const LoadMonitor::LoadInfo info = monitor.getLoadInfo();
        QVERIFY2(info.cpu > 0 && info.cpu <= 100.0 + 1e-6, qPrintable(QString::number(info.cpu)));
        // 64 MiB is 65536 KiB, and at least 61440 KiB more must show, which leaves some slack in
        // the reading.
        QVERIFY2(info.memory - before >= 60 * 1024,
                 qPrintable(QStringLiteral("%1 -> %2 KiB").arg(before).arg(info.memory)));
        // Reading the block after the sample keeps it alive and in use until then.
        QVERIFY(block.back() == 1);
    }
};

QTEST_GUILESS_MAIN(TestLoadMonitor)
#include "tst_load_monitor.moc"
