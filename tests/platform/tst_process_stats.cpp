#include "linux/thread_sanitizer.h"
#include "process_stats.h"

#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kMebibyte = 1024 * 1024;

// Memory the allocator keeps after it was freed: blocks below the size it
// maps on its own, touched, then freed, with one block behind them still
// held, so the heap cannot shrink from its top by itself.
class FreedHeapMemory
{
public:
    explicit FreedHeapMemory(qint64 bytes)
    {
        constexpr size_t block = 64 * 1024;
        std::vector<std::unique_ptr<char[]>> blocks;
        for (qint64 i = 0; i < bytes / qint64(block); ++i) {
            blocks.emplace_back(new char[block]);
            touch(blocks.back().get(), block);
        }
        m_guard.reset(new char[block]);
        touch(m_guard.get(), block);
    }

private:
    // Written as the compiler cannot leave out.
    static void touch(char *memory, size_t size)
    {
        memset(memory, 1, size);
        asm volatile("" : : "r"(memory) : "memory");
    }

    std::unique_ptr<char[]> m_guard;
};

} // namespace

class TestProcessStats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (kThreadSanitized)
            QSKIP("the thread sanitizer's allocator serves every block: the C library's heap has nothing to give back");
        ProcessStats::setIdleReleaseDelayMs(1500);
    }

    void init()
    {
        // Each case starts from a heap without free memory worth releasing.
        ProcessStats::releaseFreeMemory();
        QTest::qWait(ProcessStats::idleReleaseDelayMs() + 200);
    }

    void afterATask_data()
    {
        QTest::addColumn<qint64>("grownBytes");
        QTest::addColumn<bool>("releasedAtOnce");
        QTest::newRow("a task that grew the process by much") << 2 * ProcessStats::LargeTaskGrowthBytes << true;
        QTest::newRow("a task that grew it by little") << qint64(0) << false;
    }

    // A task that grew the process by much gives its memory back at once; a
    // small one leaves it for the next task, until no task has ended for a
    // while.
    void afterATask()
    {
        QFETCH(qint64, grownBytes);
        QFETCH(bool, releasedAtOnce);
        const qint64 before = ProcessStats::workingSetBytes();
        FreedHeapMemory freed(96 * kMebibyte);
        const qint64 holding = ProcessStats::workingSetBytes();
        QVERIFY2(holding - before > 64 * kMebibyte, qPrintable(QString::number((holding - before) / kMebibyte)));

        QElapsedTimer elapsed;
        elapsed.start();
        ProcessStats::releaseFreeMemoryAfterTask(holding - grownBytes);
        const qint64 justAfter = ProcessStats::workingSetBytes();
        QCOMPARE(justAfter - before < 32 * kMebibyte, releasedAtOnce);

        QTRY_VERIFY_WITH_TIMEOUT(ProcessStats::workingSetBytes() - before < 32 * kMebibyte,
                                 ProcessStats::idleReleaseDelayMs() + 3000);
        if (!releasedAtOnce)
            QVERIFY(elapsed.elapsed() >= ProcessStats::idleReleaseDelayMs() - 100);
    }

    // Tasks in a row keep their memory: only the last one's end counts.
    void tasksInARowPutTheReleaseOff()
    {
        const qint64 before = ProcessStats::workingSetBytes();
        FreedHeapMemory freed(96 * kMebibyte);
        for (int task = 0; task < 3; ++task) {
            ProcessStats::releaseFreeMemoryAfterTask(ProcessStats::workingSetBytes());
            QTest::qWait(ProcessStats::idleReleaseDelayMs() / 2);
            QVERIFY(ProcessStats::workingSetBytes() - before > 64 * kMebibyte);
        }
        QTRY_VERIFY_WITH_TIMEOUT(ProcessStats::workingSetBytes() - before < 32 * kMebibyte,
                                 ProcessStats::idleReleaseDelayMs() + 3000);
    }

    // With the program's own delay, a station printing a batch every few
    // seconds keeps its memory from one batch to the next.
    void batchesSecondsApartKeepTheirMemory()
    {
        const int testDelayMs = ProcessStats::idleReleaseDelayMs();
        ProcessStats::setIdleReleaseDelayMs(ProcessStats::IdleReleaseDelayMs);
        const qint64 before = ProcessStats::workingSetBytes();
        FreedHeapMemory freed(96 * kMebibyte);
        ProcessStats::releaseFreeMemoryAfterTask(ProcessStats::workingSetBytes());
        const int batchGapMs = 5000;
        QTest::qWait(batchGapMs);
        const qint64 kept = ProcessStats::workingSetBytes() - before;
        ProcessStats::setIdleReleaseDelayMs(testDelayMs);
        ProcessStats::releaseFreeMemoryAfterTask(ProcessStats::workingSetBytes());
        QVERIFY2(kept > 64 * kMebibyte, qPrintable(QString::number(kept / kMebibyte)));
    }
};

QTEST_MAIN(TestProcessStats)
#include "tst_process_stats.moc"
