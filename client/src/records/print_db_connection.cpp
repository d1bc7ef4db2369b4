/*
 * Wraps the writer thread's SQLite connection, registered in Qt under a name unique to each
 * object, and sorts failed statements: busy, locked, a full disk, or an interrupt after stop()
 * count as a lock that passes, noted in flags that stay set until the caller forgets them. exec()
 * and commit() send every failure through isLock(). Maintenance brackets interruptible work
 * through the shared counters, whose handle keepHandle() publishes and the destructor clears.
 */
#include "print_db_connection.h"

#include "print_db_counters.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const int kSqliteBusy = 5;
const int kSqliteLocked = 6;
const int kSqliteInterrupt = 9;
const int kSqliteFull = 13;

} // namespace

int PrintDbConnection::resultCode(const QSqlError &error)
{
    bool ok = false;
    // The text holds SQLite's extended code; its low byte is the primary one, so 261 & 0xff gives
    // 5, busy. Empty or non-numeric text gives -1.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok ? code : -1;
}

PrintDbConnection::PrintDbConnection(const QString &databasePath, std::shared_ptr<PrintDbCounters> counters)
    : m_databasePath(databasePath)
    , m_connectionName(QStringLiteral("print.db writer %1").arg(quintptr(this)))
    , m_counters(std::move(counters))
{
}

PrintDbConnection::~PrintDbConnection()
{
    {
        // Cleared under the mutex before the close, so that interrupt() on another thread never
        // reaches a closed handle.
        QMutexLocker locker(&m_counters->handleMutex);
        m_counters->handle = nullptr;
    }
    if (m_database.isValid()) {
        m_database.close();
        // The held copy is released first; Qt's removeDatabase expects no QSqlDatabase to still
        // refer to the name.
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

void PrintDbConnection::add(const char *connectOptions)
{
    if (m_database.isValid())
        return;
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_database.setDatabaseName(m_databasePath);
    m_database.setConnectOptions(QLatin1String(connectOptions));
}

void PrintDbConnection::keepHandle()
{
    const QVariant handle = m_database.driver()->handle();
    QMutexLocker locker(&m_counters->handleMutex);
    // Only a handle whose type is "sqlite3*" is kept; anything else leaves null, and interrupting
    // does nothing.
    m_counters->handle = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
        ? *static_cast<void *const *>(handle.constData())
        : nullptr;
}

bool PrintDbConnection::isLock(const QSqlError &error)
{
    const int code = resultCode(error);
    // A full disk frees up as a held file does: what comes meanwhile waits.
    // A statement cut short by the end stays unwritten, not failed.
    const bool full = code == kSqliteFull;
    const bool lock = code == kSqliteBusy || code == kSqliteLocked || full
        || (code == kSqliteInterrupt && m_stopping);
    // Sticky across statements, so a caller can ask after a whole sequence.
    m_sawFullDisk = m_sawFullDisk || full;
    m_sawLock = m_sawLock || lock;
    return lock;
}

bool PrintDbConnection::commit()
{
    // As a statement, so that a full disk shows its code.
    QSqlQuery query(m_database);
    return exec(query, QStringLiteral("COMMIT"));
}

bool PrintDbConnection::exec(QSqlQuery &query, const QString &statement)
{
    // An empty statement runs what the query already has prepared and bound.
    const bool done = statement.isEmpty() ? query.exec() : query.exec(statement);
    if (!done)
        isLock(query.lastError());
    return done;
}

qint64 PrintDbConnection::pragmaValue(const QString &name)
{
    QSqlQuery query(m_database);
    if (!exec(query, QStringLiteral("PRAGMA ") + name) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// Read once: when the end has begun, the destructor does not lower the count it never raised.
PrintDbConnection::Maintenance::Maintenance(PrintDbConnection &connection)
    : m_connection(connection)
    , m_started(connection.m_counters->beginMaintenance())
{
}

PrintDbConnection::Maintenance::~Maintenance()
{
    if (m_started)
        m_connection.m_counters->finishMaintenance();
}

bool PrintDbConnection::Maintenance::ending() const
{
    return m_connection.m_counters->isEnding();
}
