#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>

class PrintDocument;
class PrintingService;
class PrintTask;
class QSqlQuery;

// The local record of accepted print requests and of each document's
// outcome, kept seven days, plus the time of the last start. Lives on the
// GUI thread on the application's default SQLite connection; the file keeps
// a write-ahead log beside it (print.db-wal, print.db-shm).
class PrintDb : public QObject
{
    Q_OBJECT
public:
    // Opens nothing yet; the service may be null.
    PrintDb(PrintingService *service, const QString &databasePath);
    ~PrintDb() override;

    // Opens the file, creates missing tables, records the start, purges
    // expired tasks. A file that cannot be opened is logged and left alone.
    void init();

    bool checkTables();
    bool updateUploadTime();
    bool deleteExpiredTasks();

public slots:
    void insertTask(const QString &message, PrintTask *task);
    void insertDocuments(PrintTask *task);

private:
    void useWriteAheadLog();
    bool writeDocumentRow(QSqlQuery &query, const QString &taskID, const PrintDocument *document);
    bool transactionLost();

    QString m_databasePath;
    PrintingService *m_service = nullptr;
    QSqlDatabase m_database;
};
