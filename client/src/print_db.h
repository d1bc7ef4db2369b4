#pragma once

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>

#include <functional>

class PrintDocument;
class PrintingService;
class PrintTask;
class QSqlQuery;

// The local record of accepted print requests and of each document's
// outcome, kept seven days, plus the time of the last start. Lives on the
// GUI thread on the application's default SQLite connection; the file keeps
// a write-ahead log beside it (print.db-wal, print.db-shm).
// Pages decide how much is recorded, so the record is bounded: a request
// keeps at most its first StoredMessageBytes, and past MaxBytes the oldest
// tasks go with their documents.
class PrintDb : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // Nothing reads a request back; its head tells what it was.
    static constexpr int StoredMessageBytes = 64 * 1024;
    static constexpr qint64 MaxBytes = 128 * 1024 * 1024;
    // The write-ahead log is cut back to this after each checkpoint.
    static constexpr qint64 MaxLogBytes = 4 * 1024 * 1024;
    static constexpr int PurgeIntervalMs = 24 * 60 * 60 * 1000;

    // Opens nothing yet; the service may be null.
    PrintDb(PrintingService *service, const QString &databasePath);
    ~PrintDb() override;

    // Opens the file, creates missing tables, records the start, purges
    // expired tasks, and purges again every PurgeIntervalMs while it runs.
    // A damaged file is moved aside (the name gets ".damaged-" and the
    // time) and a new one started; a file that cannot be opened for any
    // other reason is logged and left alone.
    void init();

    bool checkTables();
    bool updateUploadTime();
    bool deleteExpiredTasks();

    // Tests move time on, bound the file lower and purge sooner; set before init.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }
    void setPurgeIntervalMs(int ms) { m_purgeTimer.setInterval(ms); }

public slots:
    void insertTask(const QString &message, PrintTask *task);
    void insertDocuments(PrintTask *task);

private:
    // Why the file at the path is no database, empty when it is one or
    // cannot be told; the database is open afterwards unless it failed.
    QString openAndFindDamage();
    QString moveDamagedAside();
    void useAutoVacuum();
    void useWriteAheadLog();
    bool writeDocumentRow(QSqlQuery &query, const QString &taskID, const PrintDocument *document);
    bool transactionLost();
    qint64 pragmaValue(const QString &name);
    void keepWithinBound();
    bool deleteOldest(int taskCount);
    void reclaimSpace();
    void purge();
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

    QString m_databasePath;
    PrintingService *m_service = nullptr;
    QSqlDatabase m_database;
    Clock m_clock;
    qint64 m_maxBytes = MaxBytes;
    QTimer m_purgeTimer;
};
