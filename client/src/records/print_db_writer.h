#pragma once

#include "print_db_bound.h"
#include "print_db_connection.h"
#include "print_db_counters.h"
#include "print_db_opener.h"
#include "print_db_schema.h"
#include "print_record.h"
#include "print_record_queue.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

// The print database's only connection, on a thread of its own: the file
// may be held by another program (a viewer, a backup) for as long as it
// likes, and then what comes waits here, in order, and is written once the
// file is free again.
class PrintDbWriter : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        qint64 maxBytes = 0;
        int maxWaitingRecords = 0;
        qint64 maxWaitingBytes = 0;
        int lockRetryMs = 0;
    };

    // The writer counts `counters` down.
    PrintDbWriter(const QString &databasePath, const Limits &limits, std::shared_ptr<PrintDbCounters> counters);
    ~PrintDbWriter() override;

    // From any thread, at the end: no further record is written.
    void stop();

    void open(const QDateTime &now);
    void add(const PrintRecord &record);
    void purge(const QDateTime &now);
    qint64 pragmaValue(const QString &name);

private:
    enum class Outcome { Done, Locked };
    // Why records wait.
    enum class Hold { None, Lock, DiskFull, Bound };

    Outcome initialise(const QDateTime &now);
    bool deleteExpiredTasks(const QDateTime &now);
    void writeWaiting();
    Outcome write(PrintRecord &record);
    Outcome writeTask(const PrintRecord &record);
    Outcome writeDocuments(PrintRecord &record);
    bool writeDocumentRow(QSqlQuery &query, const PrintRecord &record, const PrintRecord::Document &document);
    bool transactionLost();
    void waitForTheLock(Hold hold = Hold::None);
    void settle(int count = 1);
    void settleRecords(int count = 1);

    const std::shared_ptr<PrintDbCounters> m_counters;
    PrintDbConnection m_connection;
    PrintDbSchema m_schema;
    PrintDbOpener m_opener;
    PrintDbBound m_bound;
    enum class State { Closed, Open, Failed } m_state = State::Closed;
    QDateTime m_openedAt;
    bool m_openWaits = false;
    PrintRecordQueue m_waiting;
    Hold m_reported = Hold::None;
    QTimer m_retry;
};
