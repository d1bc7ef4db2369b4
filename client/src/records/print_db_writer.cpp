#include "print_db_writer.h"

#include "global.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

#include <sqlite3.h>

namespace {

const int kKeepDays = 7;
const int kSqliteBusy = 5;
const int kSqliteLocked = 6;
const int kSqliteInterrupt = 9;
const int kSqliteCorrupt = 11;
const int kSqliteFull = 13;
const int kSqliteNotADatabase = 26;
const qint64 kFullAutoVacuum = 1;
// Each try at a held file waits this long before the records go back to
// waiting, so the thread stays free for what comes meanwhile.
const char *const kBusyTimeout = "QSQLITE_BUSY_TIMEOUT=100";

struct TableStatement
{
    QString name;
    QString create;
    QString failure;
};

int sqliteCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok ? code : -1;
}

// Errors that say the file itself is broken, as opposed to locked, unreadable
// or on a full disk, which a later start may get past.
bool isDamage(const QSqlError &error)
{
    const int code = sqliteCode(error);
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
}

} // namespace

qint64 PrintRecord::bytes() const
{
    qint64 total = 2 * (taskID.size() + message.size() + time.size());
    for (const Document &document : documents)
        total += 2 * (document.documentID.size() + document.status.size() + document.message.size());
    return total;
}

PrintDbWriter::PrintDbWriter(const QString &databasePath, const Limits &limits,
                             std::shared_ptr<PrintDbCounters> counters)
    : m_databasePath(databasePath)
    , m_connectionName(QStringLiteral("print.db writer %1").arg(quintptr(this)))
    , m_limits(limits)
    , m_counters(std::move(counters))
    , m_retry(this) // moves to the database's thread with it
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(limits.lockRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &PrintDbWriter::writeWaiting);
}

PrintDbWriter::~PrintDbWriter()
{
    // Records stay counted as unwritten: the owner logs how many were lost,
    // those whose hand-over never ran included.
    settle(int(m_waiting.size()));
    {
        QMutexLocker locker(&m_counters->handleMutex);
        m_counters->handle = nullptr;
    }
    if (m_database.isValid()) {
        m_database.close();
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

void PrintDbWriter::settle(int count)
{
    m_counters->unwritten -= count;
}

void PrintDbWriter::settleRecords(int count)
{
    m_counters->unwrittenRecords -= count;
    settle(count);
}

void PrintDbWriter::keepHandle()
{
    const QVariant handle = m_database.driver()->handle();
    QMutexLocker locker(&m_counters->handleMutex);
    m_counters->handle = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
        ? *static_cast<void *const *>(handle.constData())
        : nullptr;
}

void PrintDbWriter::stop()
{
    m_stopping = true;
}

void PrintDbCounters::interrupt()
{
    QMutexLocker locker(&handleMutex);
    if (handle)
        sqlite3_interrupt(static_cast<sqlite3 *>(handle));
}

bool PrintDbWriter::isLock(const QSqlError &error)
{
    const int code = sqliteCode(error);
    // A full disk frees up as a held file does: what comes meanwhile waits.
    // A statement cut short by the end stays unwritten, not failed.
    const bool full = code == kSqliteFull;
    const bool lock = code == kSqliteBusy || code == kSqliteLocked || full
        || (code == kSqliteInterrupt && m_stopping);
    m_sawFullDisk = m_sawFullDisk || full;
    m_sawLock = m_sawLock || lock;
    return lock;
}

bool PrintDbWriter::commit()
{
    // As a statement, so that a full disk shows its code.
    QSqlQuery query(m_database);
    return exec(query, QStringLiteral("COMMIT"));
}

bool PrintDbWriter::exec(QSqlQuery &query, const QString &statement)
{
    const bool done = statement.isEmpty() ? query.exec() : query.exec(statement);
    if (!done)
        isLock(query.lastError());
    return done;
}

void PrintDbWriter::open(const QDateTime &now)
{
    m_openedAt = now;
    if (initialise(now) == Outcome::Locked) {
        m_openWaits = true;
        waitForTheLock();
        return;
    }
    settle();
    writeWaiting();
}

PrintDbWriter::Outcome PrintDbWriter::initialise(const QDateTime &now)
{
    m_sawLock = false;
    m_sawFullDisk = false;
    // A new program folder has no "resources" yet.
    QDir().mkpath(QFileInfo(m_databasePath).absolutePath());
    if (!m_database.isValid()) {
        m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        m_database.setDatabaseName(m_databasePath);
        m_database.setConnectOptions(QLatin1String(kBusyTimeout));
    }
    const QString damage = openAndFindDamage();
    if (!damage.isEmpty()) {
        // Left in place it would refuse every task of this and every later run.
        const QString aside = moveDamagedAside(now);
        if (aside.isEmpty()) {
            qCritical() << "print database is damaged (" << damage << ") and cannot be moved aside:" << m_databasePath;
            m_state = State::Failed;
            return Outcome::Done;
        }
        qCritical() << "print database is damaged (" << damage << "), kept as" << aside << "; a new one starts at"
                    << m_databasePath;
        m_database.open();
    }
    if (!m_database.isOpen()) {
        qCritical() << "Can't open database: " << m_databasePath << " errmsg: " << m_database.lastError().text();
        m_state = State::Failed;
        return Outcome::Done;
    }
    keepHandle();
    useAutoVacuum();
    useWriteAheadLog();
    if (checkTables() && updateUploadTime(now))
        deleteExpiredTasks(now);
    if (m_sawLock) {
        m_database.close();
        return Outcome::Locked;
    }
    m_state = State::Open;
    keepWithinBound();
    // A file from before frees pages only by a whole vacuum, once.
    if (pragmaValue(QStringLiteral("auto_vacuum")) != kFullAutoVacuum)
        reclaimSpace();
    return Outcome::Done;
}

QString PrintDbWriter::openAndFindDamage()
{
    if (QFileInfo(m_databasePath).isDir())
        return QStringLiteral("a folder in its place");
    if (!m_database.open())
        return isDamage(m_database.lastError()) ? m_database.lastError().text() : QString();
    keepHandle();
    // Reads every page: a file cut short shows only where its pages are missing.
    QSqlQuery query(m_database);
    if (!exec(query, QStringLiteral("PRAGMA quick_check(1)")) || !query.next())
        return isDamage(query.lastError()) ? query.lastError().text() : QString();
    const QString verdict = query.value(0).toString();
    return verdict == QLatin1String("ok") ? QString() : verdict;
}

QString PrintDbWriter::moveDamagedAside(const QDateTime &now)
{
    m_database.close();
    const QString stem = m_databasePath + QStringLiteral(".damaged-") + now.toString(QStringLiteral("yyyyMMdd-hhmmss"));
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

void PrintDbWriter::useAutoVacuum()
{
    // Each commit that deletes rows gives their pages back; commits that
    // only add rows cost nothing more. Takes on a new file; an older one
    // changes at its next whole vacuum.
    QSqlQuery query(m_database);
    exec(query, QStringLiteral("PRAGMA auto_vacuum=FULL"));
}

void PrintDbWriter::useWriteAheadLog()
{
    // With a rollback journal each commit makes, syncs and removes a journal
    // file and syncs the folder and the database: four syncs, each many
    // milliseconds on a busy disk. In the write-ahead log a commit is one
    // append and one sync, and a record once written survives a power cut.
    QSqlQuery query(m_database);
    if (!exec(query, QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()
        || query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        qWarning() << "print database keeps its rollback journal:" << query.lastError().text();
    else if (!exec(query, QStringLiteral("PRAGMA synchronous=FULL")))
        qWarning() << "print database may lose its last commits in a power cut:" << query.lastError().text();
    exec(query, QStringLiteral("PRAGMA journal_size_limit=%1").arg(qMin<qint64>(m_limits.maxBytes / 32, 4 << 20)));
}

bool PrintDbWriter::checkTables()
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
        if (!exec(query, table.create)) {
            if (!m_sawLock)
                qCritical() << table.failure << query.lastError().text();
            return false;
        }
    }
    return true;
}

bool PrintDbWriter::updateUploadTime(const QDateTime &now)
{
    QSqlQuery query(m_database);
    if (!exec(query, QStringLiteral("delete from upload"))) {
        if (!m_sawLock)
            qCritical() << "failed to clean upload table, error: " << query.lastError().text();
        return false;
    }
    query.prepare(QStringLiteral("insert into upload(lastTime) values (?)"));
    query.addBindValue(Global::timeText(now));
    if (!exec(query)) {
        if (!m_sawLock)
            qCritical() << "failed to update last upload time, error: " << query.lastError().text();
        return false;
    }
    return true;
}

bool PrintDbWriter::deleteExpiredTasks(const QDateTime &now)
{
    const QString expired = Global::timeText(now.addDays(-kKeepDays));
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("select count(*) from task where time < :expiredTime"));
    query.bindValue(QStringLiteral(":expiredTime"), expired);
    if (!exec(query) || !query.next()) {
        if (!m_sawLock)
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
    exec(query);
    query.prepare(QStringLiteral("delete from task where time < :expiredTime"));
    query.bindValue(QStringLiteral(":expiredTime"), expired);
    if (!exec(query) || !commit()) {
        if (!m_sawLock)
            qCritical() << "failed to delete expired task, error: " << query.lastError().text();
        m_database.rollback();
        return false;
    }
    qDebug() << "delete expired taskID num: " << count;
    return true;
}

void PrintDbWriter::purge(const QDateTime &now)
{
    if (m_state == State::Open) {
        m_sawLock = false;
        // A held file purges at the next day's pass.
        if (deleteExpiredTasks(now))
            reclaimSpace();
    }
    settle();
}

void PrintDbWriter::add(const PrintRecord &record)
{
    if (int(m_waiting.size()) >= m_limits.maxWaitingRecords
        || m_waitingBytes + record.bytes() > m_limits.maxWaitingBytes) {
        if (m_dropped++ == 0)
            qCritical() << "print database: the" << m_waiting.size()
                        << "records waiting for it are as many as are kept; later ones are not recorded"
                        << "until it is free, from task" << record.taskID;
        settleRecords();
        return;
    }
    m_waiting.push_back(record);
    m_waitingBytes += record.bytes();
    if (!m_retry.isActive())
        writeWaiting();
}

void PrintDbWriter::writeWaiting()
{
    if (m_state == State::Closed && initialise(m_openedAt) == Outcome::Locked) {
        waitForTheLock();
        return;
    }
    if (m_openWaits) {
        m_openWaits = false;
        settle();
    }
    while (!m_waiting.empty()) {
        if (m_stopping)
            return;
        // A file another program keeps a reader on cannot give its log
        // back: rather than let it pass the bound, records wait as for a
        // lock, each until it fits.
        if (m_state == State::Open && !hasRoomFor(m_waiting.front())) {
            waitForTheLock(Hold::Bound);
            return;
        }
        if (write(m_waiting.front()) == Outcome::Locked) {
            waitForTheLock();
            return;
        }
        m_waitingBytes -= m_waiting.front().bytes();
        m_waiting.pop_front();
        // A record counts as written once the file is back within its bound.
        const bool room = m_state != State::Open || keepWithinBound();
        settleRecords();
        if (!room) {
            waitForTheLock(Hold::Bound);
            return;
        }
    }
    if (m_reported != Hold::None || m_dropped > 0)
        qWarning() << "print database is free again; the waiting records are written," << m_dropped
                   << "were not kept";
    m_reported = Hold::None;
    m_dropped = 0;
}

bool PrintDbWriter::hasRoomFor(const PrintRecord &record)
{
    if (!keepWithinBound())
        return false;
    if (bytesOnDisk() + record.bytes() <= m_limits.maxBytes)
        return true;
    // A large record fits once the log is folded in; past the bound after
    // it, the oldest tasks make room.
    return checkpoint();
}

void PrintDbWriter::waitForTheLock(Hold hold)
{
    if (hold == Hold::None)
        hold = m_sawFullDisk ? Hold::DiskFull : Hold::Lock;
    if (m_stopping)
        return;
    if (hold != m_reported) {
        const char *const why = hold == Hold::DiskFull
            ? "the disk under the print database is full; records wait for room ("
            : hold == Hold::Bound
            ? "print database is at its bound while another program reads it; records wait for it ("
            : "print database is held by another program; records wait for it (";
        qWarning().nospace() << why << m_waiting.size() << " now, at most " << m_limits.maxWaitingRecords << ")";
        m_reported = hold;
    }
    m_retry.start();
}

PrintDbWriter::Outcome PrintDbWriter::write(PrintRecord &record)
{
    m_sawLock = false;
    m_sawFullDisk = false;
    return record.isTask ? writeTask(record) : writeDocuments(record);
}

PrintDbWriter::Outcome PrintDbWriter::writeTask(const PrintRecord &record)
{
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("insert into task(taskID,msg,time) values(?, ?, ?)"));
    query.addBindValue(record.taskID);
    query.addBindValue(record.message);
    query.addBindValue(record.time);
    if (exec(query))
        return Outcome::Done;
    if (m_sawLock)
        return Outcome::Locked;
    qCritical() << "failed to insert task to db, error: " << query.lastError().text();
    return Outcome::Done;
}

PrintDbWriter::Outcome PrintDbWriter::writeDocuments(PrintRecord &record)
{
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("insert into document(documentID,taskID,retVal,retMsg) values(? ,?, ?, ?)"));
    const QVector<PrintRecord::Document> &documents = record.documents;

    // One commit for the whole task: a commit per row takes seconds on a
    // task of a few hundred documents. A row that breaks a rule fails alone
    // and the others stay.
    int lostAt = -1;
    if (record.documentsDone == 0 && m_database.transaction()) {
        for (int i = 0; i < documents.size(); ++i) {
            if (!writeDocumentRow(query, record.taskID, documents.at(i))) {
                if (m_sawLock) {
                    m_database.rollback();
                    return Outcome::Locked;
                }
                if (transactionLost()) {
                    lostAt = i;
                    break;
                }
            }
        }
        if (lostAt < 0 && commit())
            return Outcome::Done;
        if (lostAt < 0) {
            const bool locked = m_sawLock;
            m_database.rollback();
            if (locked)
                return Outcome::Locked;
        }
    }
    // SQLite gave the whole transaction up (full disk, I/O error, a trigger):
    // every other row again, each on its own.
    for (int &i = record.documentsDone; i < documents.size(); ++i) {
        if (i != lostAt && !writeDocumentRow(query, record.taskID, documents.at(i)) && m_sawLock)
            return Outcome::Locked;
    }
    return Outcome::Done;
}

bool PrintDbWriter::writeDocumentRow(QSqlQuery &query, const QString &taskID, const PrintRecord::Document &document)
{
    query.bindValue(0, document.documentID);
    query.bindValue(1, taskID);
    query.bindValue(2, document.status);
    query.bindValue(3, document.message);
    if (exec(query))
        return true;
    if (!m_sawLock)
        qCritical() << "failed to insert document to db, error:" << query.lastError().text();
    return false;
}

bool PrintDbWriter::transactionLost()
{
    // "begin" fails inside a transaction; when it succeeds the old one is gone.
    QSqlQuery probe(m_database);
    if (!probe.exec(QStringLiteral("begin")))
        return false;
    probe.exec(QStringLiteral("rollback"));
    return true;
}

qint64 PrintDbWriter::pragmaValue(const QString &name)
{
    QSqlQuery query(m_database);
    if (!exec(query, QStringLiteral("PRAGMA ") + name) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

qint64 PrintDbWriter::bytesOnDisk() const
{
    return QFileInfo(m_databasePath).size() + QFileInfo(m_databasePath + QStringLiteral("-wal")).size()
        + QFileInfo(m_databasePath + QStringLiteral("-shm")).size();
}

bool PrintDbWriter::checkpoint()
{
    // The shorter file on disk now, and the log back to nothing, unless
    // another program's reader still needs the log.
    QSqlQuery query(m_database);
    return exec(query, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) && query.next() && query.value(0).toInt() == 0;
}

// The bound covers the file with its log and index: past seven eighths of
// it the log is folded in, and when the rows themselves take that much the
// oldest tasks go, a few at a time with the log folded in after each, so
// that the log a trim writes stays within the eighth left. False when the
// file stays past its bound (another program's reader keeps the log).
bool PrintDbWriter::keepWithinBound()
{
    const qint64 trigger = m_limits.maxBytes - m_limits.maxBytes / 8;
    if (bytesOnDisk() <= trigger)
        return true;
    // A trim now would only lengthen the log that cannot be folded in.
    if (!checkpoint())
        return false;
    const qint64 pageSize = pragmaValue(QStringLiteral("page_size"));
    const auto used = [&] {
        return (pragmaValue(QStringLiteral("page_count")) - pragmaValue(QStringLiteral("freelist_count"))) * pageSize;
    };
    if (pageSize <= 0)
        return bytesOnDisk() <= m_limits.maxBytes;
    if (used() > trigger) {
        // Down to three quarters, so that the next requests do not each trim.
        const qint64 target = m_limits.maxBytes / 4 * 3;
        const qint64 step = qMax<qint64>(m_limits.maxBytes / 32, pageSize);
        int trimmed = 0;
        for (qint64 now = used(); now > target; now = used()) {
            QSqlQuery count(m_database);
            const qint64 tasks = exec(count, QStringLiteral("select count(*) from task")) && count.next()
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
        qWarning() << "print database past" << m_limits.maxBytes << "bytes with its log: the oldest" << trimmed
                   << "tasks went";
        reclaimSpace();
    }
    return bytesOnDisk() <= m_limits.maxBytes;
}

bool PrintDbWriter::deleteOldest(int taskCount)
{
    QSqlQuery query(m_database);
    if (taskCount <= 0) {
        // Documents whose task row is gone or was never written.
        const bool deleted = exec(query, QStringLiteral("delete from document where id in "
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
    bool deleted = exec(query);
    query.prepare(QStringLiteral("delete from task where rowid in (select rowid from task order by rowid limit :count)"));
    query.bindValue(QStringLiteral(":count"), taskCount);
    deleted = deleted && exec(query) && query.numRowsAffected() > 0;
    if (deleted && commit())
        return true;
    qCritical() << "failed to delete old tasks, error:" << query.lastError().text() << m_database.lastError().text();
    m_database.rollback();
    return false;
}

void PrintDbWriter::reclaimSpace()
{
    QSqlQuery query(m_database);
    if (pragmaValue(QStringLiteral("auto_vacuum")) != kFullAutoVacuum && !exec(query, QStringLiteral("VACUUM")))
        qWarning() << "print database keeps its free pages:" << query.lastError().text();
    checkpoint();
}
