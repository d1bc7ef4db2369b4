#include "print_db_schema.h"

#include "print_db_connection.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QtDebug>

namespace {

const QString kSite = QStringLiteral("site");

struct TableStatement
{
    QString name;
    QString create;
    QString failure;
};

// The site goes last, so that readers of the earlier columns by position
// read them as before; rows from before carry an empty one.
QString createTask(const QString &name)
{
    return QStringLiteral("create table %1(taskID text not NULL, msg text not NULL, time text not NULL, "
                          "site text not NULL default '', primary key(site, taskID));")
        .arg(name);
}

} // namespace

PrintDbSchema::PrintDbSchema(PrintDbConnection &connection)
    : m_connection(connection)
{
}

bool PrintDbSchema::prepare()
{
    m_hasSites = true;
    if (!createMissingTables())
        return false;
    if (!lacksSites(QStringLiteral("task")) && !lacksSites(QStringLiteral("document")))
        return true;
    if (!m_moveGivenUp)
        return moveToSites();
    m_hasSites = false;
    return true;
}

QString PrintDbSchema::taskKey() const
{
    return m_hasSites ? QStringLiteral("site, taskID") : QStringLiteral("taskID");
}

QString PrintDbSchema::insertTask() const
{
    return m_hasSites ? QStringLiteral("insert into task(taskID,msg,time,site) values(?, ?, ?, ?)")
                      : QStringLiteral("insert into task(taskID,msg,time) values(?, ?, ?)");
}

QString PrintDbSchema::insertDocument() const
{
    return m_hasSites
        ? QStringLiteral("insert into document(documentID,taskID,retVal,retMsg,site) values(?, ?, ?, ?, ?)")
        : QStringLiteral("insert into document(documentID,taskID,retVal,retMsg) values(? ,?, ?, ?)");
}

bool PrintDbSchema::createMissingTables()
{
    const QStringList existing = m_connection.database().tables();
    const QList<TableStatement> tables = {
        {QStringLiteral("task"), createTask(QStringLiteral("task")), QStringLiteral("failed to create task table, errmsg: ")},
        {QStringLiteral("document"),
         QStringLiteral("create table document(id integer primary key autoincrement, documentID text not NULL, "
                        "taskID text not NULL, retVal text not NULL, retMsg text not NULL, "
                        "site text not NULL default '');"),
         QStringLiteral("failed to create document table")},
        {QStringLiteral("upload"),
         QStringLiteral("create table upload(id integer primary key autoincrement, lastTime text not NULL); "),
         QStringLiteral("failed to create upload table")},
    };
    for (const TableStatement &table : tables) {
        if (existing.contains(table.name))
            continue;
        QSqlQuery query(m_connection.database());
        if (!m_connection.exec(query, table.create)) {
            if (!m_connection.sawLock())
                qCritical() << table.failure << query.lastError().text();
            return false;
        }
    }
    return true;
}

bool PrintDbSchema::lacksSites(const QString &table) const
{
    return !m_connection.database().record(table).contains(kSite);
}

bool PrintDbSchema::moveToSites()
{
    QSqlQuery query(m_connection.database());
    bool moved = m_connection.exec(query, QStringLiteral("BEGIN IMMEDIATE"));
    // Looked at again under the write lock: rows that carry their site must
    // never be copied without it.
    QStringList statements;
    if (moved && lacksSites(QStringLiteral("task"))) {
        // The task table's key changes, which only a new table can do. The
        // rows wait outside the file meanwhile, so that the new table takes
        // the old one's pages rather than growing the file by its size; the
        // row numbers go with them, as the bound deletes by their order.
        statements << QStringLiteral("drop table if exists temp.task_rows")
                   << QStringLiteral("create temp table task_rows as select rowid as number, taskID, msg, time from task")
                   << QStringLiteral("drop table task") << createTask(QStringLiteral("task"))
                   << QStringLiteral("insert into task(rowid, taskID, msg, time) "
                                     "select number, taskID, msg, time from temp.task_rows")
                   << QStringLiteral("drop table temp.task_rows");
    }
    if (moved && lacksSites(QStringLiteral("document")))
        statements << QStringLiteral("alter table document add column site text not NULL default ''");
    statements << QStringLiteral("COMMIT");
    for (const QString &statement : qAsConst(statements)) {
        if (!moved)
            break;
        moved = m_connection.exec(query, statement);
    }
    if (moved) {
        qInfo() << "print database now keeps the tasks of each site apart";
        return true;
    }
    const QString error = query.lastError().text();
    query.finish();
    QSqlQuery rollback(m_connection.database());
    rollback.exec(QStringLiteral("ROLLBACK"));
    // A held file is tried again soon. A full disk is not: each try would
    // write the whole table again; this run keeps the layout, as for any
    // other failure, and the next start tries again.
    if (m_connection.sawLock() && !m_connection.sawFullDisk())
        return false;
    qCritical() << "failed to move print database to tasks kept by site; it is used as it was, error:" << error;
    m_connection.forgetFailures();
    m_moveGivenUp = true;
    m_hasSites = false;
    return true;
}
