#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <deque>
#include <memory>

class QSqlError;
class QSqlQuery;

// One row of the task table, or the document rows of one finished task, as
// the GUI thread hands them over.
struct PrintRecord
{
    struct Document
    {
        QString documentID;
        QString status;
        QString message;
    };

    QString taskID;
    // A task row: the stored head of the request and the time it came.
    bool isTask = true;
    QString message;
    QString time;
    QVector<Document> documents;
    // Rows already written alone after their transaction was given up.
    int documentsDone = 0;

    qint64 bytes() const;
};

// What the owner and the writer share; it outlives either, as the writer's
// thread may outlive its owner at the end, and the writer its thread's wait.
struct PrintDbCounters
{
    // What was handed to the writer and is not yet written or given up:
    // all work, and the records among it.
    std::atomic<int> unwritten{0};
    std::atomic<int> unwrittenRecords{0};

    // From any thread, when the end cannot wait: the statement under way (a
    // vacuum, a check of a large file) stops, and so does the folding in of
    // the log as the file closes; the log is folded in at the next start.
    void interrupt();

    // The connection's handle while it is open.
    QMutex handleMutex;
    void *handle = nullptr;
};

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

    // A lock, or a full disk: both pass, so the records wait.
    bool isLock(const QSqlError &error);
    bool hasRoomFor(const PrintRecord &record);
    bool exec(QSqlQuery &query, const QString &statement = QString());
    bool commit();
    Outcome initialise(const QDateTime &now);
    QString openAndFindDamage();
    QString moveDamagedAside(const QDateTime &now);
    void useAutoVacuum();
    void useWriteAheadLog();
    bool checkTables();
    bool updateUploadTime(const QDateTime &now);
    bool deleteExpiredTasks(const QDateTime &now);
    void writeWaiting();
    Outcome write(PrintRecord &record);
    Outcome writeTask(const PrintRecord &record);
    Outcome writeDocuments(PrintRecord &record);
    bool writeDocumentRow(QSqlQuery &query, const QString &taskID, const PrintRecord::Document &document);
    bool transactionLost();
    void waitForTheLock(Hold hold = Hold::None);
    qint64 bytesOnDisk() const;
    bool keepWithinBound();
    bool deleteOldest(int taskCount);
    void reclaimSpace();
    // False when another program's reader keeps the log from being folded in.
    bool checkpoint();
    void settle(int count = 1);
    void settleRecords(int count = 1);
    void keepHandle();

    const QString m_databasePath;
    const QString m_connectionName;
    const Limits m_limits;
    const std::shared_ptr<PrintDbCounters> m_counters;
    std::atomic<bool> m_stopping{false};
    QSqlDatabase m_database;
    enum class State { Closed, Open, Failed } m_state = State::Closed;
    QDateTime m_openedAt;
    bool m_openWaits = false;
    std::deque<PrintRecord> m_waiting;
    qint64 m_waitingBytes = 0;
    int m_dropped = 0;
    bool m_sawLock = false;
    bool m_sawFullDisk = false;
    Hold m_reported = Hold::None;
    QTimer m_retry;
};
