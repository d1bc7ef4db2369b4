#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class PrintDbWriter;
struct PrintDbCounters;
struct PrintRecord;
class PrintingService;
class PrintTask;

// The local record of accepted print requests and of each document's
// outcome, kept seven days, plus the time of the last start. Each row
// carries its task's site beside the task ID as the page sent it, so two
// sites' tasks of one ID are two tasks with their own documents. The calls come
// on the GUI thread and return at once: the rows are written by a thread of
// the database's own, on its own SQLite connection, so a file another
// program holds delays the record and never the page. The file keeps a
// write-ahead log beside it (print.db-wal, print.db-shm).
// Pages decide how much is recorded, so the record is bounded: a request
// keeps at most its first StoredMessageBytes, past MaxBytes (the file with
// its log) the oldest tasks go with their documents, and while the file is
// held at most MaxWaitingRecords (MaxWaitingBytes) wait for it; later ones
// are dropped, logged, until it is free again.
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
    // Tasks of a few minutes of a busy station, in at most this memory.
    static constexpr int MaxWaitingRecords = 10000;
    static constexpr qint64 MaxWaitingBytes = 64 * 1024 * 1024;
    // How often a held file is tried again.
    static constexpr int LockRetryMs = 1000;
    // What the end of the program waits for records still to be written
    // (not for other work such as a start's check), then for the file to
    // close, and then, with the statement under way interrupted, once more.
    static constexpr int ExitWaitMs = 3000;
    static constexpr int ExitStopMs = 1000;

    // Opens nothing yet; the service may be null.
    PrintDb(PrintingService *service, const QString &databasePath);
    ~PrintDb() override;

    // Opens the file, creates missing tables, records the start, purges
    // expired tasks, and purges again every PurgeIntervalMs while it runs,
    // all on the database's thread; a held file does this once it is free.
    // A damaged file is moved aside (the name gets ".damaged-" and the
    // time) and a new one started; a file that cannot be opened for any
    // other reason is logged and left alone.
    void init();

    // Waits until what was handed over so far is written (or given up);
    // false when it is not after `timeoutMs`. For the end and for tests:
    // never on the GUI thread while pages are answered.
    bool waitForWritten(int timeoutMs);

    // Tests move time on, bound the file lower, purge and retry sooner; set
    // before init.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }
    void setPurgeIntervalMs(int ms) { m_purgeTimer.setInterval(ms); }
    void setLockRetryMs(int ms) { m_lockRetryMs = ms; }
    void setMaxWaitingRecords(int count) { m_maxWaitingRecords = count; }
    // A setting of the database's own connection, as "PRAGMA name" reads it.
    qint64 connectionPragma(const QString &name);

public slots:
    // The request's UTF-8 text; its head is kept.
    void insertTask(const QByteArray &message, PrintTask *task);
    void insertDocuments(PrintTask *task);

private:
    void purge();
    static bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    // Runs `work` on the database's thread, counted until it is settled.
    void post(std::function<void(PrintDbWriter *)> work, bool isRecord = false);
    void postRecord(const PrintRecord &record);
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

    QString m_databasePath;
    PrintingService *m_service = nullptr;
    Clock m_clock;
    qint64 m_maxBytes = MaxBytes;
    int m_lockRetryMs = LockRetryMs;
    int m_maxWaitingRecords = MaxWaitingRecords;
    QTimer m_purgeTimer;
    // Left running at the end when it does not stop in time.
    QThread *m_thread = nullptr;
    PrintDbWriter *m_writer = nullptr;
    std::shared_ptr<PrintDbCounters> m_counters;
};
