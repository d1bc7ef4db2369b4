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

    // The connection's handle while it is open.
    QMutex handleMutex;
    void *handle = nullptr;
};
