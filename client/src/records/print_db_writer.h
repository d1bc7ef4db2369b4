#pragma once

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <deque>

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

    // `unwritten` counts what was handed over and is not yet written or
    // given up; the writer counts it down.
    PrintDbWriter(const QString &databasePath, const Limits &limits, std::atomic<int> *unwritten);
    ~PrintDbWriter() override;

    void open(const QDateTime &now);
    void add(const PrintRecord &record);
    void purge(const QDateTime &now);
    qint64 pragmaValue(const QString &name);

private:
    enum class Outcome { Done, Locked };

    bool isLock(const QSqlError &error);
    bool exec(QSqlQuery &query, const QString &statement = QString());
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
    void waitForTheLock();
    qint64 bytesOnDisk() const;
    bool keepWithinBound();
    bool deleteOldest(int taskCount);
    void reclaimSpace();
    void checkpoint();
    void settle(int count = 1);

    const QString m_databasePath;
    const QString m_connectionName;
    const Limits m_limits;
    std::atomic<int> *m_unwritten;
    QSqlDatabase m_database;
    enum class State { Closed, Open, Failed } m_state = State::Closed;
    QDateTime m_openedAt;
    bool m_openWaits = false;
    std::deque<PrintRecord> m_waiting;
    qint64 m_waitingBytes = 0;
    int m_dropped = 0;
    bool m_sawLock = false;
    bool m_lockReported = false;
    QTimer m_retry;
};
