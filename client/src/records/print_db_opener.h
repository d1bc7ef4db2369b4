#pragma once

#include <QDateTime>
#include <QString>

class PrintDbConnection;
class PrintDbSchema;

// Opens the print database and makes it ready: a damaged file is moved
// aside and a new one started, the connection's settings are made and the
// tables made ready (PrintDbSchema).
class PrintDbOpener
{
public:
    PrintDbOpener(PrintDbConnection &connection, PrintDbSchema &schema, qint64 maxBytes);

    // False when the file cannot be opened, nor moved aside when damaged;
    // the log says why.
    bool open(const QDateTime &now);
    // The settings, the tables and the start time; false when a statement
    // failed (the connection tells whether on a lock).
    bool prepare(const QDateTime &now);

private:
    QString openAndFindDamage();
    QString moveDamagedAside(const QDateTime &now);
    void useAutoVacuum();
    void useWriteAheadLog();
    bool updateUploadTime(const QDateTime &now);

    PrintDbConnection &m_connection;
    PrintDbSchema &m_schema;
    const qint64 m_maxBytes;
};
