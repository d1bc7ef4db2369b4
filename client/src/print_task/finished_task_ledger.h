#pragma once

#include "linked_hash_map.h"

#include <QHash>
#include <QtGlobal>

class PrintTask;

// What finished tasks keep, across every printer: their identifiers, codes
// and statuses, and the requests print tasks hold for a restart. Past the
// bound the requests go first, oldest first and those of failed tasks last;
// when identifiers alone pass it, the oldest finished tasks go. GUI thread
// only, like the queues.
class FinishedTaskLedger
{
public:
    static constexpr qint64 DefaultBound = 64 * 1024 * 1024;

    static FinishedTaskLedger &instance();

    qint64 bound() const { return m_bound; }
    // Tests bound it lower.
    void setBound(qint64 bytes) { m_bound = bytes; }
    qint64 bytesKept() const { return m_bytes; }
    bool contains(const PrintTask *task) const { return m_entries.contains(task); }

    // Counts a task that has finished (again, after a late failure: it is
    // counted anew as the newest), then brings the ledger under the bound.
    void admit(PrintTask *task);
    // The task is going; no-op for one never admitted.
    void forget(const PrintTask *task);

private:
    struct Entry
    {
        qint64 bytes = 0;
        qint64 requestBytes = 0;
    };
    using Order = LinkedHashMap<const PrintTask *, PrintTask *>;

    void bringUnderBound();
    bool dropOldestRequest(Order &holders);
    void evictOldest();

    qint64 m_bound = DefaultBound;
    qint64 m_bytes = 0;
    QHash<const PrintTask *, Entry> m_entries;
    // Oldest first: every finished task, and those holding a request.
    Order m_finished;
    Order m_printedRequests;
    Order m_failedRequests;
};
