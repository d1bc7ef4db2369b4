/*
 * Holds records waiting for the print database in arrival order. push refuses a record once the
 * count or byte limit would be passed, popFront gives its bytes back, and takeDropped reports the
 * refusals since it was last called.
 */
#include "print_record_queue.h"

#include <QtDebug>

PrintRecordQueue::PrintRecordQueue(int maxRecords, qint64 maxBytes)
    : m_maxRecords(maxRecords)
    , m_maxBytes(maxBytes)
{
}

bool PrintRecordQueue::push(const PrintRecord &record)
{
    if (int(m_waiting.size()) >= m_maxRecords || m_waitingBytes + record.bytes() > m_maxBytes) {
        // Only the first drop of a run is logged; takeDropped starts a new run.
        if (m_dropped++ == 0)
            qCritical() << "print database: the" << m_waiting.size()
                        << "records waiting for it are as many as are kept; later ones are not recorded"
                        << "until it is free, from task" << record.taskID;
        return false;
    }
    m_waiting.push_back(record);
    m_waitingBytes += record.bytes();
    return true;
}

void PrintRecordQueue::popFront()
{
    m_waitingBytes -= m_waiting.front().bytes();
    m_waiting.pop_front();
}

int PrintRecordQueue::takeDropped()
{
    const int dropped = m_dropped;
    m_dropped = 0;
    return dropped;
}
