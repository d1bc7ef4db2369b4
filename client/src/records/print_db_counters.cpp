#include "print_db_counters.h"

#include <sqlite3.h>

void PrintDbCounters::interrupt()
{
    QMutexLocker locker(&handleMutex);
    if (handle)
        sqlite3_interrupt(static_cast<sqlite3 *>(handle));
}
