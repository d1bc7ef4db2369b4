#pragma once

#include "print_record.h"

#include <deque>

// The records that wait, in order, while the print database is held, full
// or at its bound: at most so many and so many bytes; past either, later
// records are dropped and counted.
class PrintRecordQueue
{
public:
    PrintRecordQueue(int maxRecords, qint64 maxBytes);

    // False when the record is dropped (the first drop is logged).
    bool push(const PrintRecord &record);
    bool isEmpty() const { return m_waiting.empty(); }
    int size() const { return int(m_waiting.size()); }
    int maxRecords() const { return m_maxRecords; }
    PrintRecord &front() { return m_waiting.front(); }
    void popFront();
    // How many were dropped since the last call.
    int takeDropped();

private:
    const int m_maxRecords;
    const qint64 m_maxBytes;
    std::deque<PrintRecord> m_waiting;
    qint64 m_waitingBytes = 0;
    int m_dropped = 0;
};
