#pragma once

#include <QMutex>

#include <atomic>

// What the owner and the writer share; it outlives either, as the writer's
// thread may outlive its owner at the end, and the writer its thread's wait.
struct PrintDbCounters
{
    // What was handed to the writer and is not yet written or given up:
    // all work, and the records among it.
    std::atomic<int> unwritten{0};
    std::atomic<int> unwrittenRecords{0};

    // From any thread, when the end cannot wait: the statement under way (a
    // vacuum, a check of a large file) stops, and so does the folding in of
    // the log as the file closes; the log is folded in at the next start.
    void interrupt();

    // From the owner at the end: a check, trim or vacuum under way stops and
    // none starts, so that records waiting behind it are written in the time
    // the end gives them; the next start does that work.
    void endMaintenance();
    // On the writer's thread around such work; false once the end has begun.
    bool beginMaintenance();
    void finishMaintenance();
    bool isEnding();

    // The connection's handle while it is open, and what the two above share.
    QMutex handleMutex;
    void *handle = nullptr;
    bool ending = false;
    int maintaining = 0;
};
