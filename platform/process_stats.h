#pragma once

#include <QtGlobal>

// CPU times and memory of the running process.
class ProcessStats
{
public:
    struct CpuTimes {
        qint64 kernelUs = 0; // time spent in the kernel for the process, microseconds
        qint64 userUs = 0;   // time spent in user mode, microseconds
    };

    // False (and zero times) when the figures cannot be read.
    static bool cpuTimes(CpuTimes *times);
    // Resident memory in bytes; 0 when it cannot be read.
    static qint64 workingSetBytes();
    // Hands memory the allocator keeps free back to the system, so a burst
    // that is over leaves the working set where it was. Only when it keeps
    // enough to be worth the page faults that map it in again.
    static void releaseFreeMemory();
    // For threads that allocate and free large blocks (requests, pages,
    // pictures), set once for the process: blocks under 32 MiB come from the
    // heaps, and a heap keeps up to 24 MiB of free top for the next request
    // or task; past that it gives the top back at once. Lower thresholds give
    // memory back at every free and each later request maps its pages in
    // again (measured: 100 times the faults, twice the time of a 1 MiB
    // request); the ones the allocator raises by itself let each heap keep up
    // to 64 MiB, and the idle release cannot reach the free top of the heaps
    // of threads other than the main one.
    static void keepLargeBlocksForReuse();
    // The free top a heap keeps once keepLargeBlocksForReuse() is set.
    static constexpr qint64 HeapFreeTopKeptBytes = 24 * 1024 * 1024;
    // Called on the GUI thread when a task or a large request has ended,
    // with the resident size when it began. One that grew the process by
    // much gives its memory back at once; otherwise it is given back once
    // none has ended for IdleReleaseDelayMs, so those in a row reuse what the
    // last one freed.
    static void releaseFreeMemoryAfterTask(qint64 residentAtStartBytes);
    static constexpr qint64 LargeTaskGrowthBytes = 64 * 1024 * 1024;
    // Longer than the gap between the batches of a busy station, which
    // would otherwise fault its whole working set in again for each batch.
    static constexpr int IdleReleaseDelayMs = 15000;
    // Tests wait less; takes effect at the next task's end.
    static void setIdleReleaseDelayMs(int ms);
    static int idleReleaseDelayMs();
    // Logical processors online; at least 1.
    static int processorCount();
};
