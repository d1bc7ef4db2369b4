#pragma once

#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <memory>

class QSqlError;
class QSqlQuery;
struct PrintDbCounters;

// The writer's SQLite connection. Its statements note whether they failed
// on a held file or a full disk, which pass so the records wait, as opposed
// to failures that stay.
class PrintDbConnection
{
public:
    PrintDbConnection(const QString &databasePath, std::shared_ptr<PrintDbCounters> counters);
    ~PrintDbConnection();
    PrintDbConnection(const PrintDbConnection &) = delete;
    PrintDbConnection &operator=(const PrintDbConnection &) = delete;

    const QString &path() const { return m_databasePath; }
    QSqlDatabase &database() { return m_database; }
    // Made on first use, on the thread that uses it.
    void add(const char *connectOptions);

    // From any thread, at the end: a statement cut short then stays
    // unwritten rather than failed.
    void stop() { m_stopping = true; }
    bool isStopping() const { return m_stopping; }

    // SQLite's primary result code of a failed statement; -1 when none.
    static int resultCode(const QSqlError &error);
    // A lock, or a full disk: both pass, so the records wait.
    bool isLock(const QSqlError &error);
    bool exec(QSqlQuery &query, const QString &statement = QString());
    bool commit();
    qint64 pragmaValue(const QString &name);
    // Lets the owner interrupt a statement under way.
    void keepHandle();

    // Work records need not wait for (a check, a trim, a vacuum), for as
    // long as it lives; at the end it is interrupted and none starts.
    class Maintenance
    {
    public:
        explicit Maintenance(PrintDbConnection &connection);
        ~Maintenance();
        Maintenance(const Maintenance &) = delete;
        Maintenance &operator=(const Maintenance &) = delete;
        // False once the end has begun: the work is left to the next start.
        bool started() const { return m_started; }
        bool ending() const;

    private:
        PrintDbConnection &m_connection;
        const bool m_started;
    };

    // What the statements since saw.
    void forgetLock() { m_sawLock = false; }
    void forgetFailures() { m_sawLock = false; m_sawFullDisk = false; }
    bool sawLock() const { return m_sawLock; }
    bool sawFullDisk() const { return m_sawFullDisk; }

private:
    const QString m_databasePath;
    const QString m_connectionName;
    const std::shared_ptr<PrintDbCounters> m_counters;
    std::atomic<bool> m_stopping{false};
    QSqlDatabase m_database;
    bool m_sawLock = false;
    bool m_sawFullDisk = false;
};
