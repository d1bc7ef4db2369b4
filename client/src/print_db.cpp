#include "print_db.h"

#include "global.h"
#include "print_document.h"
#include "print_task.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

namespace {

const int kKeepDays = 7;

struct TableStatement
{
    QString name;
    QString create;
    QString failure;
};

} // namespace

PrintDb::PrintDb(PrintingService *service, const QString &databasePath)
    : m_databasePath(databasePath)
    , m_service(service)
{
}

PrintDb::~PrintDb()
{
    if (m_database.isValid() && m_database.isOpen())
        m_database.close();
}

void PrintDb::init()
{
    // A new program folder has no "resources" yet.
    QDir().mkpath(QFileInfo(m_databasePath).absolutePath());
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    m_database.setDatabaseName(m_databasePath);
    if (!m_database.open()) {
        qCritical() << "Can't open database: " << m_databasePath << " errmsg: " << m_database.lastError().text();
        return;
    }
    useWriteAheadLog();
    checkTables();
    updateUploadTime();
    deleteExpiredTasks();
}

void PrintDb::useWriteAheadLog()
{
    // A page waits for the task row before its answer. With a rollback
    // journal each commit makes, syncs and removes a journal file and syncs
    // the folder and the database: four syncs, each many milliseconds on a
    // busy disk. In the write-ahead log a commit is one append and one sync,
    // so a record the page was told about survives a power cut too.
    QSqlQuery query(m_database);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()
        || query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        qWarning() << "print database keeps its rollback journal:" << query.lastError().text();
    else if (!query.exec(QStringLiteral("PRAGMA synchronous=FULL")))
        qWarning() << "print database may lose its last commits in a power cut:" << query.lastError().text();
}

bool PrintDb::checkTables()
{
    const QStringList existing = m_database.tables();
    const QList<TableStatement> tables = {
        {QStringLiteral("task"),
         QStringLiteral("create table task(taskID text primary key not NULL, msg text not NULL, time text not NULL);"),
         QStringLiteral("failed to create task table, errmsg: ")},
        {QStringLiteral("document"),
         QStringLiteral("create table document(id integer primary key autoincrement, documentID text not NULL, "
                        "taskID text not NULL, retVal text not NULL, retMsg text not NULL);"),
         QStringLiteral("failed to create document table")},
        {QStringLiteral("upload"),
         QStringLiteral("create table upload(id integer primary key autoincrement, lastTime text not NULL); "),
         QStringLiteral("failed to create upload table")},
    };
    for (const TableStatement &table : tables) {
        if (existing.contains(table.name))
            continue;
        QSqlQuery query(m_database);
        if (!query.exec(table.create)) {
            qCritical() << table.failure << query.lastError().text();
            return false;
        }
    }
    return true;
}

bool PrintDb::updateUploadTime()
{
    QSqlQuery query(m_database);
    if (!query.exec(QStringLiteral("delete from upload"))) {
        qCritical() << "failed to clean upload table, error: " << query.lastError().text();
        return false;
    }
    query.prepare(QStringLiteral("insert into upload(lastTime) values (?)"));
    query.addBindValue(Global::timeText(QDateTime::currentDateTime()));
    if (!query.exec()) {
        qCritical() << "failed to update last upload time, error: " << query.lastError().text();
        return false;
    }
    return true;
}

bool PrintDb::deleteExpiredTasks()
{
    const QString expired = Global::timeText(QDateTime::currentDateTime().addDays(-kKeepDays));
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("select taskID from task where time < :expiredTime"));
    query.bindValue(QStringLiteral(":expiredTime"), expired);
    if (!query.exec()) {
        qCritical() << "failed to select expired task, error: " << query.lastError().text();
        return false;
    }
    QStringList taskIds;
    while (query.next())
        taskIds.append(query.value(0).toString());
    if (taskIds.isEmpty())
        return true;

    query.prepare(QStringLiteral("delete from task where time < :expiredTime"));
    query.bindValue(QStringLiteral(":expiredTime"), expired);
    if (!query.exec()) {
        qCritical() << "failed to delete expired task, error: " << query.lastError().text();
        return false;
    }
    qDebug() << "delete expired taskID num: " << taskIds.size();
    for (const QString &taskId : qAsConst(taskIds)) {
        query.prepare(QStringLiteral("delete from document where taskID = :taskID"));
        query.bindValue(QStringLiteral(":taskID"), taskId);
        query.exec();
    }
    return true;
}

void PrintDb::insertTask(const QString &message, PrintTask *task)
{
    if (!task)
        return;
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("insert into task(taskID,msg,time) values(?, ?, ?)"));
    query.addBindValue(task->taskID());
    query.addBindValue(message);
    query.addBindValue(Global::timeText(QDateTime::currentDateTime()));
    if (!query.exec())
        qCritical() << "failed to insert task to db, error: " << query.lastError().text();
}

void PrintDb::insertDocuments(PrintTask *task)
{
    if (!task)
        return;
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("insert into document(documentID,taskID,retVal,retMsg) values(? ,?, ?, ?)"));
    const QVector<PrintDocument *> documents = task->documents();

    // One commit for the whole task: a commit per row holds the GUI thread
    // for seconds on a task of a few hundred documents. A row that breaks a
    // rule fails alone and the others stay.
    int lostAt = -1;
    if (m_database.transaction()) {
        for (int i = 0; i < documents.size(); ++i) {
            if (!writeDocumentRow(query, task->taskID(), documents.at(i)) && transactionLost()) {
                lostAt = i;
                break;
            }
        }
        if (lostAt < 0 && m_database.commit())
            return;
        if (lostAt < 0)
            m_database.rollback();
    }
    // SQLite gave the whole transaction up (full disk, I/O error, a trigger):
    // every other row again, each on its own.
    for (int i = 0; i < documents.size(); ++i) {
        if (i != lostAt)
            writeDocumentRow(query, task->taskID(), documents.at(i));
    }
}

bool PrintDb::writeDocumentRow(QSqlQuery &query, const QString &taskID, const PrintDocument *document)
{
    const Error error = document->error();
    query.bindValue(0, document->documentID());
    query.bindValue(1, taskID);
    query.bindValue(2, error.statusText());
    query.bindValue(3, error.message());
    if (query.exec())
        return true;
    qCritical() << "failed to insert document to db, error:" << query.lastError().text();
    return false;
}

bool PrintDb::transactionLost()
{
    // "begin" fails inside a transaction; when it succeeds the old one is gone.
    QSqlQuery probe(m_database);
    if (!probe.exec(QStringLiteral("begin")))
        return false;
    probe.exec(QStringLiteral("rollback"));
    return true;
}
