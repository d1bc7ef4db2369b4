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
    // For threads that allocate and free large blocks (pages, pictures):
    // blocks of 4 MiB and more are mapped on their own and unmapped when
    // freed, and a heap gives back its free top past 1 MiB. The heaps of
    // threads other than the main one are not trimmed otherwise, and the
    // thresholds the allocator raises by itself let them keep tens of MiB.
    static void returnLargeBlocksPromptly();
    // Called on the GUI thread when a task has ended, with the resident size
    // when it began. A task that grew the process by much gives its memory
    // back at once; otherwise it is given back once no task has ended for
    // IdleReleaseDelayMs, so tasks in a row reuse what the last one freed.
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
