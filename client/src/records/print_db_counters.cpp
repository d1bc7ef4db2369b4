/*
 * Every call takes handleMutex, so whether to interrupt, the ending flag and the maintenance count
 * are judged against the handle the connection sets or clears. endMaintenance interrupts only
 * while maintenance runs, sparing a record's statement.
 */
#include "print_db_counters.h"

#include <sqlite3.h>

void PrintDbCounters::interrupt()
{
    QMutexLocker locker(&handleMutex);
    if (handle)
        sqlite3_interrupt(static_cast<sqlite3 *>(handle));
}

void PrintDbCounters::endMaintenance()
{
    QMutexLocker locker(&handleMutex);
    ending = true;
    if (handle && maintaining > 0)
        sqlite3_interrupt(static_cast<sqlite3 *>(handle));
}

bool PrintDbCounters::beginMaintenance()
{
    QMutexLocker locker(&handleMutex);
    if (ending)
        return false;
    ++maintaining;
    return true;
}

void PrintDbCounters::finishMaintenance()
{
    QMutexLocker locker(&handleMutex);
    --maintaining;
}

bool PrintDbCounters::isEnding()
{
    QMutexLocker locker(&handleMutex);
    return ending;
}
