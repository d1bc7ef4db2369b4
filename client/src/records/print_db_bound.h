#pragma once

#include <QtGlobal>

class PrintDbConnection;
class PrintDbSchema;
struct PrintRecord;

// Keeps the print database with its log and index within its size: the
// log folded in first, the oldest tasks deleted when the rows themselves
// take the room.
class PrintDbBound
{
public:
    PrintDbBound(PrintDbConnection &connection, const PrintDbSchema &schema, qint64 maxBytes);

    // False when the file stays past its bound (another program's reader
    // keeps the log).
    bool keepWithinBound();
    bool hasRoomFor(const PrintRecord &record);
    // A file from before frees pages only by a whole vacuum, once.
    bool usesAutoVacuum();
    void reclaimSpace();

private:
    qint64 bytesOnDisk() const;
    bool deleteOldest(int taskCount);
    // False when another program's reader keeps the log from being folded in.
    bool checkpoint();

    PrintDbConnection &m_connection;
    const PrintDbSchema &m_schema;
    const qint64 m_maxBytes;
};
