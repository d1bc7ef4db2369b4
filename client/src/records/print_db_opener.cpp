#include "print_db_opener.h"

#include "global.h"
#include "print_db_connection.h"
#include "print_db_schema.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

namespace {

const int kSqliteCorrupt = 11;
const int kSqliteNotADatabase = 26;
// Each try at a held file waits this long before the records go back to
// waiting, so the thread stays free for what comes meanwhile.
const char *const kBusyTimeout = "QSQLITE_BUSY_TIMEOUT=100";

// Errors that say the file itself is broken, as opposed to locked, unreadable
// or on a full disk, which a later start may get past.
bool isDamage(const QSqlError &error)
{
    const int code = PrintDbConnection::resultCode(error);
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
}

} // namespace

PrintDbOpener::PrintDbOpener(PrintDbConnection &connection, PrintDbSchema &schema, qint64 maxBytes)
    : m_connection(connection)
    , m_schema(schema)
    , m_maxBytes(maxBytes)
{
}

bool PrintDbOpener::open(const QDateTime &now)
{
    const QString &path = m_connection.path();
    // A new program folder has no "resources" yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_connection.add(kBusyTimeout);
    const QString damage = openAndFindDamage();
    if (!damage.isEmpty()) {
        // Left in place it would refuse every task of this and every later run.
        const QString aside = moveDamagedAside(now);
        if (aside.isEmpty()) {
            qCritical() << "print database is damaged (" << damage << ") and cannot be moved aside:" << path;
            return false;
        }
        qCritical() << "print database is damaged (" << damage << "), kept as" << aside << "; a new one starts at"
                    << path;
        m_connection.database().open();
    }
    if (!m_connection.database().isOpen()) {
        qCritical() << "Can't open database: " << path << " errmsg: " << m_connection.database().lastError().text();
        return false;
    }
    m_connection.keepHandle();
    return true;
}

bool PrintDbOpener::prepare(const QDateTime &now)
{
    useAutoVacuum();
    useWriteAheadLog();
    return m_schema.prepare() && updateUploadTime(now);
}

QString PrintDbOpener::openAndFindDamage()
{
    QSqlDatabase &database = m_connection.database();
    if (QFileInfo(m_connection.path()).isDir())
        return QStringLiteral("a folder in its place");
    if (!database.open())
        return isDamage(database.lastError()) ? database.lastError().text() : QString();
    m_connection.keepHandle();
    const PrintDbConnection::Maintenance check(m_connection);
    if (!check.started())
        return QString();
    // Reads every page: a file cut short shows only where its pages are missing.
    QSqlQuery query(database);
    if (!m_connection.exec(query, QStringLiteral("PRAGMA quick_check(1)")) || !query.next())
        return isDamage(query.lastError()) ? query.lastError().text() : QString();
    const QString verdict = query.value(0).toString();
    return verdict == QLatin1String("ok") ? QString() : verdict;
}

QString PrintDbOpener::moveDamagedAside(const QDateTime &now)
{
    const QString &path = m_connection.path();
    m_connection.database().close();
    const QString stem = path + QStringLiteral(".damaged-") + now.toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    if (!QDir().rename(path, aside))
        return QString();
    // The log belongs to the damaged file: beside a new one it would be
    // replayed into it.
    const QString log = path + QStringLiteral("-wal");
    if (QFileInfo::exists(log) && !QDir().rename(log, aside + QStringLiteral("-wal")))
        QFile::remove(log);
    QFile::remove(path + QStringLiteral("-shm"));
    return aside;
}

void PrintDbOpener::useAutoVacuum()
{
    // Each commit that deletes rows gives their pages back; commits that
    // only add rows cost nothing more. Takes on a new file; an older one
    // changes at its next whole vacuum.
    QSqlQuery query(m_connection.database());
    m_connection.exec(query, QStringLiteral("PRAGMA auto_vacuum=FULL"));
}

void PrintDbOpener::useWriteAheadLog()
{
    // With a rollback journal each commit makes, syncs and removes a journal
    // file and syncs the folder and the database: four syncs, each many
    // milliseconds on a busy disk. In the write-ahead log a commit is one
    // append and one sync, and a record once written survives a power cut.
    QSqlQuery query(m_connection.database());
    if (!m_connection.exec(query, QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()
        || query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        qWarning() << "print database keeps its rollback journal:" << query.lastError().text();
    else if (!m_connection.exec(query, QStringLiteral("PRAGMA synchronous=FULL")))
        qWarning() << "print database may lose its last commits in a power cut:" << query.lastError().text();
    m_connection.exec(query, QStringLiteral("PRAGMA journal_size_limit=%1").arg(qMin<qint64>(m_maxBytes / 32, 4 << 20)));
}

bool PrintDbOpener::updateUploadTime(const QDateTime &now)
{
    QSqlQuery query(m_connection.database());
    if (!m_connection.exec(query, QStringLiteral("delete from upload"))) {
        if (!m_connection.sawLock())
            qCritical() << "failed to clean upload table, error: " << query.lastError().text();
        return false;
    }
    query.prepare(QStringLiteral("insert into upload(lastTime) values (?)"));
    query.addBindValue(Global::timeText(now));
    if (!m_connection.exec(query)) {
        if (!m_connection.sawLock())
            qCritical() << "failed to update last upload time, error: " << query.lastError().text();
        return false;
    }
    return true;
}
