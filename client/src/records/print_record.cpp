/*
 * Estimates a record's size for the waiting queue's byte bound: two bytes per UTF-16 unit of every
 * text.
 */
#include "print_record.h"

qint64 PrintRecord::bytes() const
{
    qint64 total = 2 * (taskID.size() + site.size() + message.size() + time.size());
    for (const Document &document : documents)
        total += 2 * (document.documentID.size() + document.status.size() + document.message.size());
    return total;
}
