/*
 * Keeps a running byte total of what finished print tasks hold, and trims it back under a bound.
 * admit records a task's kept bytes and request bytes and files the task in insertion-ordered
 * maps: one for every finished task, and one each for printed and failed holders of a request.
 * forget undoes all of that, and the PrintTask destructor calls it. bringUnderBound strips
 * requests first and deletes whole tasks through their printer only when no request is left to
 * drop.
 */
#include "finished_task_ledger.h"

#include "log_excerpt.h"
#include "print_task.h"
#include "printer/printer.h"

#include <QtDebug>

FinishedTaskLedger &FinishedTaskLedger::instance()
{
    static FinishedTaskLedger ledger;
    return ledger;
}

void FinishedTaskLedger::admit(PrintTask *task)
{
    // Forgetting first makes a repeated admit replace the old counts and move the task to the end
    // of every order, instead of counting it twice.
    forget(task);
    Entry entry;
    entry.requestBytes = task->heldRequestBytes();
    // The entry's total includes the request: kept 2,000 and request 50,000 add 52,000 to m_bytes.
    entry.bytes = task->keptBytes() + entry.requestBytes;
    m_entries.insert(task, entry);
    m_bytes += entry.bytes;
    m_finished.insert(task, task);
    // A task whose request already went (0 bytes) joins no request order, so it is never dropped
    // twice.
    if (entry.requestBytes > 0)
        (task->error().code() == Error::NoError ? m_printedRequests : m_failedRequests).insert(task, task);
    bringUnderBound();
}

void FinishedTaskLedger::forget(const PrintTask *task)
{
    const auto found = m_entries.constFind(task);
    if (found == m_entries.constEnd())
        return;
    m_bytes -= found->bytes;
    m_entries.erase(found);
    m_finished.remove(task);
    m_printedRequests.remove(task);
    m_failedRequests.remove(task);
}

void FinishedTaskLedger::bringUnderBound()
{
    while (m_bytes > m_bound) {
        // A failed task is the one a user restarts: its request goes last.
        if (dropOldestRequest(m_printedRequests) || dropOldestRequest(m_failedRequests))
            continue;
        evictOldest();
    }
}

bool FinishedTaskLedger::dropOldestRequest(Order &holders)
{
    if (holders.isEmpty())
        return false;
    PrintTask *task = holders.first();
    holders.remove(task);
    Entry &entry = m_entries[task];
    qInfo() << "Task" << logExcerpt(task->taskID()) << "lets its request of" << entry.requestBytes
            << "bytes go: finished tasks keep" << m_bytes << "bytes, past the bound of" << m_bound;
    // Only the request bytes leave the totals; the task stays in m_finished with its kept bytes,
    // which a later evictOldest still counts.
    m_bytes -= entry.requestBytes;
    entry.bytes -= entry.requestBytes;
    entry.requestBytes = 0;
    task->letRequestGo();
    return true;
}

void FinishedTaskLedger::evictOldest()
{
    PrintTask *task = m_finished.first();
    qInfo() << "Finished task" << logExcerpt(task->taskID()) << "goes: finished tasks keep" << m_bytes
            << "bytes, past the bound of" << m_bound;
    // The queue forgets it here; one it refuses to delete is no longer
    // counted, or the loop would never end.
    task->printer()->deleteTask(task);
    forget(task);
}
