/*
 * Writes print records to the SQLite print database through one connection, and keeps them
 * waiting, in order, while the file is held, the disk is full or the file is at its bound. open
 * prepares the file and purges expired tasks. add queues a record and writes at once unless a
 * retry is pending. writeWaiting drains the queue; on a lock or lack of room it starts the
 * single-shot retry timer, whose timeout calls it again. settle counts down the shared counters as
 * hand-overs finish: unwritten for open, add and purge, unwrittenRecords for records only.
 */
#include "print_db_writer.h"

#include "global.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

namespace {

const int kKeepDays = 7;

} // namespace

// m_counters is declared before m_connection, so it copies the pointer before the connection's
// initialiser moves it away; reordering the members would leave m_counters empty.
PrintDbWriter::PrintDbWriter(const QString &databasePath, const Limits &limits,
                             std::shared_ptr<PrintDbCounters> counters)
    : m_counters(counters)
    , m_connection(databasePath, std::move(counters))
    , m_schema(m_connection)
    , m_opener(m_connection, m_schema, limits.maxBytes)
    , m_bound(m_connection, m_schema, limits.maxBytes)
    , m_waiting(limits.maxWaitingRecords, limits.maxWaitingBytes)
    , m_retry(this) // moves to the database's thread with it
{
    // Each waitForTheLock restarts the timer, and each timeout runs writeWaiting once, which
    // either drains the queue or waits again.
    m_retry.setSingleShot(true);
    m_retry.setInterval(limits.lockRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &PrintDbWriter::writeWaiting);
}

PrintDbWriter::~PrintDbWriter()
{
    // Records stay counted as unwritten: the owner logs how many were lost,
    // those whose hand-over never ran included.
    settle(m_waiting.size());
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

void PrintDbWriter::stop()
{
    // writeWaiting and waitForTheLock check the connection's isStopping, so after this no record
    // is written and no retry is started.
    m_connection.stop();
}

void PrintDbWriter::open(const QDateTime &now)
{
    // Kept so that a retry from writeWaiting initialises, and purges, against the open's time
    // rather than a later one.
    m_openedAt = now;
    // On a lock the open's hand-over stays counted until writeWaiting gets the file (m_openWaits).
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
    // Cleared first, so sawLock below reports only this attempt.
    m_connection.forgetFailures();
    if (!m_opener.open(now)) {
        // Failed is not Closed, so writeWaiting never calls initialise again for this file.
        m_state = State::Failed;
        return Outcome::Done;
    }
    // Expired tasks are purged only when the opener's prepare succeeded.
    if (m_opener.prepare(now))
        deleteExpiredTasks(now);
    if (m_connection.sawLock()) {
        // m_state stays Closed, so the next writeWaiting starts the whole initialisation over.
        m_connection.database().close();
        return Outcome::Locked;
    }
    m_state = State::Open;
    m_bound.keepWithinBound();
    // A file from before frees pages only by a whole vacuum, once.
    if (!m_bound.usesAutoVacuum())
        m_bound.reclaimSpace();
    return Outcome::Done;
}

bool PrintDbWriter::deleteExpiredTasks(const QDateTime &now)
{
    // The maintenance guard spans the whole purge; when it cannot start, nothing is deleted and
    // purge skips reclaiming space.
    const PrintDbConnection::Maintenance purging(m_connection);
    if (!purging.started())
        return false;
    QSqlDatabase &database = m_connection.database();
    // A pass run at time t deletes tasks whose time text compares below the text of t minus seven
    // days.
    const QString expired = Global::timeText(now.addDays(-kKeepDays));
    QSqlQuery query(database);
    query.prepare(QStringLiteral("select count(*) from task where time < :expiredTime"));
    query.bindValue(QStringLiteral(":expiredTime"), expired);
    if (!m_connection.exec(query) || !query.next()) {
        if (!m_connection.sawLock())
            qCritical() << "failed to select expired task, error: " << query.lastError().text();
        return false;
    }
    // No expired tasks means no transaction; the true result still lets purge reclaim space.
    const int count = query.value(0).toInt();
    query.finish();
    if (count == 0)
        return true;

    // One pass over the documents for all expired tasks, before the tasks
    // that name them go.
    database.transaction();
    query.prepare(QStringLiteral("delete from document where (%1) in "
                                 "(select %1 from task where time < :expiredTime)")
                      .arg(m_schema.taskKey()));
    query.bindValue(QStringLiteral(":expiredTime"), expired);
    // Its result is not checked: the task delete and the commit decide, and the rollback undoes
    // both deletes.
    m_connection.exec(query);
    query.prepare(QStringLiteral("delete from task where time < :expiredTime"));
    query.bindValue(QStringLiteral(":expiredTime"), expired);
    if (!m_connection.exec(query) || !m_connection.commit()) {
        if (!m_connection.sawLock())
            qCritical() << "failed to delete expired task, error: " << query.lastError().text();
        database.rollback();
        return false;
    }
    qDebug() << "delete expired taskID num: " << count;
    return true;
}

void PrintDbWriter::purge(const QDateTime &now)
{
    if (m_state == State::Open) {
        // An earlier lock is forgotten, so the checks inside the purge see only this pass.
        m_connection.forgetLock();
        // A held file purges at the next day's pass.
        if (deleteExpiredTasks(now))
            m_bound.reclaimSpace();
    }
    // The purge's hand-over is settled whether or not the purge ran.
    settle();
}

void PrintDbWriter::add(const PrintRecord &record)
{
    // A full queue drops the record, so it is settled at once.
    if (!m_waiting.push(record)) {
        settleRecords();
        return;
    }
    // While the timer runs, earlier records wait; writing now would put this one ahead of them.
    if (!m_retry.isActive())
        writeWaiting();
}

void PrintDbWriter::writeWaiting()
{
    // Closed means the open, or an earlier retry, met a lock, so the file is set up again first.
    if (m_state == State::Closed && initialise(m_openedAt) == Outcome::Locked) {
        waitForTheLock();
        return;
    }
    // The deferred open hand-over is settled once, on the first pass that gets past
    // initialisation.
    if (m_openWaits) {
        m_openWaits = false;
        settle();
    }
    while (!m_waiting.isEmpty()) {
        if (m_connection.isStopping())
            return;
        // A file another program keeps a reader on cannot give its log
        // back: rather than let it pass the bound, records wait as for a
        // lock, each until it fits.
        if (m_state == State::Open && !m_bound.hasRoomFor(m_waiting.front())) {
            waitForTheLock(Hold::Bound);
            return;
        }
        // A locked record stays at the front; a document record keeps, in documentsDone, the rows
        // already written alone, so the retry goes on from there.
        if (write(m_waiting.front()) == Outcome::Locked) {
            waitForTheLock();
            return;
        }
        m_waiting.popFront();
        // A record counts as written once the file is back within its bound.
        const bool room = m_state != State::Open || m_bound.keepWithinBound();
        settleRecords();
        if (!room) {
            waitForTheLock(Hold::Bound);
            return;
        }
    }
    const int dropped = m_waiting.takeDropped();
    // Reports once after any hold or drop, then clears the reason so that the next hold is logged
    // again.
    if (m_reported != Hold::None || dropped > 0)
        qWarning() << "print database is free again; the waiting records are written," << dropped
                   << "were not kept";
    m_reported = Hold::None;
}

void PrintDbWriter::waitForTheLock(Hold hold)
{
    // With no reason given, a full disk is told apart from a lock by what the connection last saw.
    if (hold == Hold::None)
        hold = m_connection.sawFullDisk() ? Hold::DiskFull : Hold::Lock;
    if (m_connection.isStopping())
        return;
    // Logged only when the reason changes: a second lock in a row stays quiet, while a lock
    // followed by a full disk is logged again.
    if (hold != m_reported) {
        const char *const why = hold == Hold::DiskFull
            ? "the disk under the print database is full; records wait for room ("
            : hold == Hold::Bound
            ? "print database is at its bound while another program reads it; records wait for it ("
            : "print database is held by another program; records wait for it (";
        qWarning().nospace() << why << m_waiting.size() << " now, at most " << m_waiting.maxRecords() << ")";
        m_reported = hold;
    }
    m_retry.start();
}

PrintDbWriter::Outcome PrintDbWriter::write(PrintRecord &record)
{
    // Cleared so that sawLock after the insert speaks only of this record.
    m_connection.forgetFailures();
    return record.isTask ? writeTask(record) : writeDocuments(record);
}

PrintDbWriter::Outcome PrintDbWriter::writeTask(const PrintRecord &record)
{
    QSqlQuery query(m_connection.database());
    // Bound in the order insertTask expects: task ID, message, time, then the site when the rows
    // carry one.
    query.prepare(m_schema.insertTask());
    query.addBindValue(record.taskID);
    query.addBindValue(record.message);
    query.addBindValue(record.time);
    if (m_schema.hasSites())
        query.addBindValue(record.site);
    if (m_connection.exec(query))
        return Outcome::Done;
    if (m_connection.sawLock())
        return Outcome::Locked;
    // A failure other than a lock is logged and returns Done, so the record leaves the queue
    // unwritten.
    qCritical() << "failed to insert task to db, error: " << query.lastError().text();
    return Outcome::Done;
}

PrintDbWriter::Outcome PrintDbWriter::writeDocuments(PrintRecord &record)
{
    QSqlDatabase &database = m_connection.database();
    QSqlQuery query(database);
    query.prepare(m_schema.insertDocument());
    const QVector<PrintRecord::Document> &documents = record.documents;

    // One commit for the whole task: a commit per row takes seconds on a
    // task of a few hundred documents. A row that breaks a rule fails alone
    // and the others stay.
    int lostAt = -1;
    // The transaction is tried only while no row has been written alone; a failed begin goes
    // straight to one row at a time.
    if (record.documentsDone == 0 && database.transaction()) {
        for (int i = 0; i < documents.size(); ++i) {
            if (!writeDocumentRow(query, record, documents.at(i))) {
                // A lock undoes the whole transaction, and the record is retried from its first
                // row.
                if (m_connection.sawLock()) {
                    database.rollback();
                    return Outcome::Locked;
                }
                // A row that failed while the transaction still stands is skipped, and the loop
                // goes on.
                if (transactionLost()) {
                    lostAt = i;
                    break;
                }
            }
        }
        if (lostAt < 0 && m_connection.commit())
            return Outcome::Done;
        // A failed commit: on a lock the record is retried whole; otherwise every row is written
        // alone below.
        if (lostAt < 0) {
            const bool locked = m_connection.sawLock();
            database.rollback();
            if (locked)
                return Outcome::Locked;
        }
    }
    // SQLite gave the whole transaction up (full disk, I/O error, a trigger):
    // every other row again, each on its own.
    for (int &i = record.documentsDone; i < documents.size(); ++i) {
        if (i != lostAt && !writeDocumentRow(query, record, documents.at(i)) && m_connection.sawLock())
            return Outcome::Locked;
    }
    return Outcome::Done;
}

bool PrintDbWriter::writeDocumentRow(QSqlQuery &query, const PrintRecord &record,
                                     const PrintRecord::Document &document)
{
    // Positional values in insertDocument's order; the site takes slot 4 only when the rows carry
    // sites.
    query.bindValue(0, document.documentID);
    query.bindValue(1, record.taskID);
    query.bindValue(2, document.status);
    query.bindValue(3, document.message);
    if (m_schema.hasSites())
        query.bindValue(4, record.site);
    if (m_connection.exec(query))
        return true;
    if (!m_connection.sawLock())
        qCritical() << "failed to insert document to db, error:" << query.lastError().text();
    return false;
}

bool PrintDbWriter::transactionLost()
{
    // "begin" fails inside a transaction; when it succeeds the old one is gone.
    QSqlQuery probe(m_connection.database());
    if (!probe.exec(QStringLiteral("begin")))
        return false;
    // Ends the probe's own transaction, so the rows that follow are each written on their own.
    probe.exec(QStringLiteral("rollback"));
    return true;
}

qint64 PrintDbWriter::pragmaValue(const QString &name)
{
    return m_connection.pragmaValue(name);
}
