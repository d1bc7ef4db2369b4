#include "print_db_bound.h"

#include "print_db_connection.h"
#include "print_db_schema.h"
#include "print_record.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

namespace {

const qint64 kFullAutoVacuum = 1;

} // namespace

PrintDbBound::PrintDbBound(PrintDbConnection &connection, const PrintDbSchema &schema, qint64 maxBytes)
    : m_connection(connection)
    , m_schema(schema)
    , m_maxBytes(maxBytes)
{
}

bool PrintDbBound::hasRoomFor(const PrintRecord &record)
{
    if (!keepWithinBound())
        return false;
    if (bytesOnDisk() + record.bytes() <= m_maxBytes)
        return true;
    // A large record fits once the log is folded in; past the bound after
    // it, the oldest tasks make room.
    return checkpoint();
}

qint64 PrintDbBound::bytesOnDisk() const
{
    const QString &path = m_connection.path();
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size()
        + QFileInfo(path + QStringLiteral("-shm")).size();
}

bool PrintDbBound::checkpoint()
{
    // The shorter file on disk now, and the log back to nothing, unless
    // another program's reader still needs the log.
    QSqlQuery query(m_connection.database());
    return m_connection.exec(query, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) && query.next()
        && query.value(0).toInt() == 0;
}

// The bound covers the file with its log and index: past seven eighths of
// it the log is folded in, and when the rows themselves take that much the
// oldest tasks go, a few at a time with the log folded in after each, so
// that the log a trim writes stays within the eighth left.
bool PrintDbBound::keepWithinBound()
{
    const qint64 trigger = m_maxBytes - m_maxBytes / 8;
    if (bytesOnDisk() <= trigger)
        return true;
    // A trim now would only lengthen the log that cannot be folded in.
    if (!checkpoint())
        return false;
    const qint64 pageSize = m_connection.pragmaValue(QStringLiteral("page_size"));
    const auto used = [&] {
        return (m_connection.pragmaValue(QStringLiteral("page_count"))
                - m_connection.pragmaValue(QStringLiteral("freelist_count")))
            * pageSize;
    };
    if (pageSize <= 0)
        return bytesOnDisk() <= m_maxBytes;
    if (used() > trigger) {
        // At the end the file is only held within its bound; the next start trims.
        const PrintDbConnection::Maintenance trim(m_connection);
        if (!trim.started())
            return bytesOnDisk() <= m_maxBytes;
        // Down to three quarters, so that the next requests do not each trim.
        const qint64 target = m_maxBytes / 4 * 3;
        const qint64 step = qMax<qint64>(m_maxBytes / 32, pageSize);
        int trimmed = 0;
        for (qint64 now = used(); now > target && !trim.ending(); now = used()) {
            QSqlQuery count(m_connection.database());
            const qint64 tasks = m_connection.exec(count, QStringLiteral("select count(*) from task")) && count.next()
                ? count.value(0).toLongLong()
                : 0;
            count.finish();
            // Rows are about the same size: the share of one step, and one more.
            const int batch = int(qMin(tasks, tasks * qMin(step, now - target) / now + 1));
            if (!deleteOldest(batch))
                break;
            trimmed += batch;
            checkpoint();
        }
        qWarning() << "print database past" << m_maxBytes << "bytes with its log: the oldest" << trimmed
                   << "tasks went";
        reclaimSpace();
    }
    return bytesOnDisk() <= m_maxBytes;
}

bool PrintDbBound::deleteOldest(int taskCount)
{
    QSqlDatabase &database = m_connection.database();
    QSqlQuery query(database);
    if (taskCount <= 0) {
        // Documents whose task row is gone or was never written.
        const bool deleted = m_connection.exec(query, QStringLiteral("delete from document where id in "
                                                                     "(select id from document order by id limit 256)"))
            && query.numRowsAffected() > 0;
        if (!deleted && query.lastError().isValid())
            qCritical() << "failed to delete old documents, error:" << query.lastError().text();
        return deleted;
    }
    database.transaction();
    query.prepare(QStringLiteral("delete from document where (%1) in "
                                 "(select %1 from task order by rowid limit :count)")
                      .arg(m_schema.taskKey()));
    query.bindValue(QStringLiteral(":count"), taskCount);
    bool deleted = m_connection.exec(query);
    query.prepare(QStringLiteral("delete from task where rowid in (select rowid from task order by rowid limit :count)"));
    query.bindValue(QStringLiteral(":count"), taskCount);
    deleted = deleted && m_connection.exec(query) && query.numRowsAffected() > 0;
    if (deleted && m_connection.commit())
        return true;
    qCritical() << "failed to delete old tasks, error:" << query.lastError().text() << database.lastError().text();
    database.rollback();
    return false;
}

bool PrintDbBound::usesAutoVacuum()
{
    return m_connection.pragmaValue(QStringLiteral("auto_vacuum")) == kFullAutoVacuum;
}

void PrintDbBound::reclaimSpace()
{
    const PrintDbConnection::Maintenance vacuum(m_connection);
    QSqlQuery query(m_connection.database());
    if (vacuum.started() && !usesAutoVacuum() && !m_connection.exec(query, QStringLiteral("VACUUM")))
        qWarning() << "print database keeps its free pages:" << query.lastError().text();
    checkpoint();
}
