#include "print_db.h"

#include "global.h"
#include "log_excerpt.h"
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
const int kSqliteCorrupt = 11;
const int kSqliteNotADatabase = 26;
const qint64 kFullAutoVacuum = 1;

struct TableStatement
{
    QString name;
    QString create;
    QString failure;
};

// Errors that say the file itself is broken, as opposed to locked, unreadable
// or on a full disk, which a later start may get past.
bool isDamage(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == kSqliteCorrupt || code == kSqliteNotADatabase);
}

} // namespace

PrintDb::PrintDb(PrintingService *service, const QString &databasePath)
    : m_databasePath(databasePath)
    , m_service(service)
{
    m_purgeTimer.setInterval(PurgeIntervalMs);
    connect(&m_purgeTimer, &QTimer::timeout, this, &PrintDb::purge);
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
    const QString damage = openAndFindDamage();
    if (!damage.isEmpty()) {
        // Left in place it would refuse every task of this and every later run.
        const QString aside = moveDamagedAside();
        if (aside.isEmpty()) {
            qCritical() << "print database is damaged (" << damage << ") and cannot be moved aside:" << m_databasePath;
            return;
        }
        qCritical() << "print database is damaged (" << damage << "), kept as" << aside << "; a new one starts at"
                    << m_databasePath;
        m_database.open();
    }
    if (!m_database.isOpen()) {
        qCritical() << "Can't open database: " << m_databasePath << " errmsg: " << m_database.lastError().text();
        return;
    }
    useAutoVacuum();
    useWriteAheadLog();
    checkTables();
    updateUploadTime();
    deleteExpiredTasks();
    keepWithinBound();
    // A file from before frees pages only by a whole vacuum, once.
    if (pragmaValue(QStringLiteral("auto_vacuum")) != kFullAutoVacuum)
        reclaimSpace();
    m_purgeTimer.start();
}

QString PrintDb::openAndFindDamage()
{
    if (QFileInfo(m_databasePath).isDir())
        return QStringLiteral("a folder in its place");
    if (!m_database.open())
        return isDamage(m_database.lastError()) ? m_database.lastError().text() : QString();
    // Reads every page: a file cut short shows only where its pages are missing.
    QSqlQuery query(m_database);
    if (!query.exec(QStringLiteral("PRAGMA quick_check(1)")) || !query.next())
        return isDamage(query.lastError()) ? query.lastError().text() : QString();
    const QString verdict = query.value(0).toString();
    return verdict == QLatin1String("ok") ? QString() : verdict;
}

QString PrintDb::moveDamagedAside()
{
    m_database.close();
    const QString stem = m_databasePath + QStringLiteral(".damaged-") + now().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    if (!QDir().rename(m_databasePath, aside))
        return QString();
    // The log belongs to the damaged file: beside a new one it would be
    // replayed into it.
    const QString log = m_databasePath + QStringLiteral("-wal");
    if (QFileInfo::exists(log) && !QDir().rename(log, aside + QStringLiteral("-wal")))
        QFile::remove(log);
    QFile::remove(m_databasePath + QStringLiteral("-shm"));
    return aside;
}

void PrintDb::useAutoVacuum()
{
    // Each commit that deletes rows gives their pages back; commits that
    // only add rows cost nothing more. Takes on a new file; an older one
    // changes at its next whole vacuum.
    QSqlQuery query(m_database);
    query.exec(QStringLiteral("PRAGMA auto_vacuum=FULL"));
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
    query.exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(MaxLogBytes));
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
    query.addBindValue(Global::timeText(now()));
    if (!query.exec()) {
        qCritical() << "failed to update last upload time, error: " << query.lastError().text();
        return false;
    }
    return true;
}

bool PrintDb::deleteExpiredTasks()
{
    const QString expired = Global::timeText(now().addDays(-kKeepDays));
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("select count(*) from task where time < :expiredTime"));
    query.bindValue(QStringLiteral(":expiredTime"), expired);
    if (!query.exec() || !query.next()) {
        qCritical() << "failed to select expired task, error: " << query.lastError().text();
        return false;
    }
    const int count = query.value(0).toInt();
    query.finish();
    if (count == 0)
        return true;

    // One pass over the documents for all expired tasks, before the tasks
    // that name them go.
    m_database.transaction();
    query.prepare(QStringLiteral("delete from document where taskID in "
                                 "(select taskID from task where time < :expiredTime)"));
    query.bindValue(QStringLiteral(":expiredTime"), expired);
    query.exec();
    query.prepare(QStringLiteral("delete from task where time < :expiredTime"));
    query.bindValue(QStringLiteral(":expiredTime"), expired);
    if (!query.exec()) {
        qCritical() << "failed to delete expired task, error: " << query.lastError().text();
        m_database.rollback();
        return false;
    }
    m_database.commit();
    qDebug() << "delete expired taskID num: " << count;
    return true;
}

void PrintDb::purge()
{
    if (deleteExpiredTasks())
        reclaimSpace();
}

void PrintDb::insertTask(const QString &message, PrintTask *task)
{
    if (!task)
        return;
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("insert into task(taskID,msg,time) values(?, ?, ?)"));
    query.addBindValue(task->taskID());
    query.addBindValue(logExcerpt(message, StoredMessageBytes));
    query.addBindValue(Global::timeText(now()));
    if (!query.exec())
        qCritical() << "failed to insert task to db, error: " << query.lastError().text();
    keepWithinBound();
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
        if (lostAt < 0 && m_database.commit()) {
            keepWithinBound();
            return;
        }
        if (lostAt < 0)
            m_database.rollback();
    }
    // SQLite gave the whole transaction up (full disk, I/O error, a trigger):
    // every other row again, each on its own.
    for (int i = 0; i < documents.size(); ++i) {
        if (i != lostAt)
            writeDocumentRow(query, task->taskID(), documents.at(i));
    }
    keepWithinBound();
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

qint64 PrintDb::pragmaValue(const QString &name)
{
    QSqlQuery query(m_database);
    if (!query.exec(QStringLiteral("PRAGMA ") + name) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

void PrintDb::keepWithinBound()
{
    if (!m_database.isOpen())
        return;
    const qint64 pageSize = pragmaValue(QStringLiteral("page_size"));
    if (pageSize <= 0 || pragmaValue(QStringLiteral("page_count")) * pageSize <= m_maxBytes)
        return;
    // Down to three quarters, so that the next requests do not each trim.
    const qint64 target = m_maxBytes / 4 * 3;
    int trimmed = 0;
    for (;;) {
        const qint64 used =
            (pragmaValue(QStringLiteral("page_count")) - pragmaValue(QStringLiteral("freelist_count"))) * pageSize;
        if (used <= target)
            break;
        QSqlQuery count(m_database);
        const qint64 tasks = count.exec(QStringLiteral("select count(*) from task")) && count.next()
            ? count.value(0).toLongLong()
            : 0;
        count.finish();
        // Rows are about the same size: the share of the excess, and one more.
        const int batch = int(qMin(tasks, tasks * (used - target) / used + 1));
        if (!deleteOldest(batch))
            break;
        trimmed += batch;
    }
    qWarning() << "print database past" << m_maxBytes << "bytes: the oldest" << trimmed << "tasks went";
    reclaimSpace();
}

bool PrintDb::deleteOldest(int taskCount)
{
    QSqlQuery query(m_database);
    if (taskCount <= 0) {
        // Documents whose task row is gone or was never written.
        const bool deleted = query.exec(QStringLiteral("delete from document where id in "
                                                       "(select id from document order by id limit 256)"))
            && query.numRowsAffected() > 0;
        if (!deleted && query.lastError().isValid())
            qCritical() << "failed to delete old documents, error:" << query.lastError().text();
        return deleted;
    }
    m_database.transaction();
    query.prepare(QStringLiteral("delete from document where taskID in "
                                 "(select taskID from task order by rowid limit :count)"));
    query.bindValue(QStringLiteral(":count"), taskCount);
    bool deleted = query.exec();
    query.prepare(QStringLiteral("delete from task where rowid in (select rowid from task order by rowid limit :count)"));
    query.bindValue(QStringLiteral(":count"), taskCount);
    deleted = deleted && query.exec() && query.numRowsAffected() > 0;
    if (deleted && m_database.commit())
        return true;
    qCritical() << "failed to delete old tasks, error:" << query.lastError().text() << m_database.lastError().text();
    m_database.rollback();
    return false;
}

void PrintDb::reclaimSpace()
{
    QSqlQuery query(m_database);
    if (pragmaValue(QStringLiteral("auto_vacuum")) != kFullAutoVacuum && !query.exec(QStringLiteral("VACUUM")))
        qWarning() << "print database keeps its free pages:" << query.lastError().text();
    // The shorter file on disk now, and the log back to nothing.
    query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}
