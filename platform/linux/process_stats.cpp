#include "process_stats.h"

#include "address_sanitizer.h"
#include "statm_pages.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <atomic>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

QByteArray readProcFile(const char *path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll(); // proc files report size 0: read to the end
}

// The fields of a stat file after the command name, state (field 3) first.
// The name in parentheses may hold spaces and ')': they start after the last ')'.
QList<QByteArray> statFields(const char *path)
{
    const QByteArray stat = readProcFile(path);
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 1).simplified().split(' ');
}

qint64 ticksToMicroseconds(qint64 ticks)
{
    const long perSecond = sysconf(_SC_CLK_TCK);
    return perSecond > 0 ? ticks * 1000000 / perSecond : 0;
}

#ifndef ZR_ADDRESS_SANITIZER
// Below this much free memory in the allocator a release saves little and
// costs the next task its page faults.
constexpr size_t WorthReleasingBytes = 16 * 1024 * 1024;
#endif

std::atomic<int> idleReleaseDelay{ProcessStats::IdleReleaseDelayMs};

// One timer for the whole program, child of the application.
QTimer *idleReleaseTimer()
{
    static QPointer<QTimer> timer;
    if (!timer && QCoreApplication::instance()) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [] { ProcessStats::releaseFreeMemory(); });
    }
    return timer;
}

} // namespace

bool ProcessStats::cpuTimes(CpuTimes *times)
{
    *times = CpuTimes();
    const QList<QByteArray> fields = statFields("/proc/self/stat");
    const int utimeIndex = 14 - 3;
    const int stimeIndex = 15 - 3;
    if (fields.size() <= stimeIndex)
        return false;
    bool userOk = false;
    bool kernelOk = false;
    const qint64 user = fields.at(utimeIndex).toLongLong(&userOk);
    const qint64 kernel = fields.at(stimeIndex).toLongLong(&kernelOk);
    if (!userOk || !kernelOk)
        return false;
    times->userUs = ticksToMicroseconds(user);
    times->kernelUs = ticksToMicroseconds(kernel);
    return true;
}

// Every task's start asks: the file stays open and is read again from its
// start, as opening it walks its path and a QFile reads a proc file in
// blocks of 16 KiB.
qint64 ProcessStats::workingSetBytes()
{
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    StatmPages pages;
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pageSize > 0 && StatmPages::read(statm, &pages) ? pages.resident * pageSize : 0;
}

void ProcessStats::releaseFreeMemory()
{
#ifdef ZR_ADDRESS_SANITIZER
    // The sanitizer's allocator serves every allocation: the C library's
    // heap holds nothing to give back.
    __sanitizer_purge_allocator();
#else
    if (mallinfo2().fordblks < WorthReleasingBytes)
        return;
    // Freed blocks in the middle of the heap are returned too, not only its top.
    malloc_trim(0);
#endif
}

void ProcessStats::keepLargeBlocksForReuse()
{
    static const bool set = [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, int(HeapFreeTopKeptBytes));
        return true;
    }();
    Q_UNUSED(set)
}

void ProcessStats::releaseFreeMemoryAfterTask(qint64 residentAtStartBytes)
{
    QTimer *timer = idleReleaseTimer();
    if (workingSetBytes() - residentAtStartBytes >= LargeTaskGrowthBytes || !timer) {
        releaseFreeMemory();
        if (timer)
            timer->stop();
        return;
    }
    timer->start(idleReleaseDelay);
}

void ProcessStats::setIdleReleaseDelayMs(int ms)
{
    idleReleaseDelay = ms;
}

int ProcessStats::idleReleaseDelayMs()
{
    return idleReleaseDelay;
}

int ProcessStats::processorCount()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? int(count) : 1;
}
