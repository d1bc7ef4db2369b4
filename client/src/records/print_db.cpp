#include "print_db.h"

#include "global.h"
#include "log_excerpt.h"
#include "print_db_writer.h"
#include "print_document.h"
#include "print_task.h"

#include <QElapsedTimer>
#include <QtDebug>

namespace {

// Pages choose the request and its IDs: each keeps its head.
QString storedText(const QString &text)
{
    return logExcerpt(text, PrintDb::StoredMessageBytes);
}

// The page's task ID stays as sent and its site goes beside it: readers
// match the ID against the IDs their pages sent.
void describeTask(PrintRecord &record, const PrintTask *task)
{
    record.taskID = storedText(task->taskID());
    const Site site = task->site();
    record.site = site.isNull() ? QLatin1String("") : storedText(site.text());
}

} // namespace

PrintDb::PrintDb(PrintingService *service, const QString &databasePath)
    : m_databasePath(databasePath)
    , m_service(service)
    , m_counters(std::make_shared<PrintDbCounters>())
{
    m_purgeTimer.setInterval(PurgeIntervalMs);
    connect(&m_purgeTimer, &QTimer::timeout, this, &PrintDb::purge);
}

PrintDb::~PrintDb()
{
    if (!m_writer)
        return;
    // Only records are worth the wait: a start's check, a trim or a vacuum
    // of a large file gives way to them, and is left to the next start.
    m_counters->endMaintenance();
    waitUntil([this] { return m_counters->unwrittenRecords <= 0; }, ExitWaitMs);
    m_writer->stop();
    m_thread->quit();
    // A vacuum or a check of a large file on a slow disk may take minutes:
    // the end does not wait for it.
    bool stopped = m_thread->wait(ExitStopMs);
    if (!stopped) {
        m_counters->interrupt();
        stopped = m_thread->wait(ExitStopMs);
    }
    if (m_counters->unwrittenRecords > 0)
        qCritical() << "print database:" << m_counters->unwrittenRecords.load() << "records not written at exit";
    if (stopped)
        delete m_thread;
    else
        qCritical() << "print database thread did not stop in time; the program ends without it";
}

void PrintDb::init()
{
    if (m_writer)
        return;
    const PrintDbWriter::Limits limits{m_maxBytes, m_maxWaitingRecords, MaxWaitingBytes, m_lockRetryMs};
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("print database"));
    m_writer = new PrintDbWriter(m_databasePath, limits, m_counters);
    m_writer->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_writer, &QObject::deleteLater);
    m_thread->start();
    post([start = now()](PrintDbWriter *writer) { writer->open(start); });
    m_purgeTimer.start();
}

void PrintDb::post(std::function<void(PrintDbWriter *)> work, bool isRecord)
{
    if (!m_writer)
        return;
    if (isRecord)
        ++m_counters->unwrittenRecords;
    ++m_counters->unwritten;
    QMetaObject::invokeMethod(m_writer, [writer = m_writer, work = std::move(work)] { work(writer); });
}

bool PrintDb::waitForWritten(int timeoutMs)
{
    return waitUntil([this] { return m_counters->unwritten <= 0; }, timeoutMs);
}

bool PrintDb::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.hasExpired(timeoutMs))
            return false;
        QThread::msleep(5);
    }
    return true;
}

qint64 PrintDb::connectionPragma(const QString &name)
{
    qint64 value = -1;
    if (m_writer)
        QMetaObject::invokeMethod(
            m_writer, [&] { value = m_writer->pragmaValue(name); }, Qt::BlockingQueuedConnection);
    return value;
}

void PrintDb::purge()
{
    post([at = now()](PrintDbWriter *writer) { writer->purge(at); });
}

void PrintDb::insertTask(const QByteArray &message, PrintTask *task)
{
    if (!task)
        return;
    PrintRecord record;
    describeTask(record, task);
    record.message = logExcerpt(message, StoredMessageBytes);
    // The time it came, whenever the row is written.
    record.time = Global::timeText(now());
    postRecord(record);
}

void PrintDb::insertDocuments(PrintTask *task)
{
    if (!task)
        return;
    PrintRecord record;
    describeTask(record, task);
    record.isTask = false;
    for (const PrintDocument *document : task->documents()) {
        const Error error = document->error();
        record.documents.append({storedText(document->documentID()), error.statusText(), error.message()});
    }
    postRecord(record);
}

void PrintDb::postRecord(const PrintRecord &record)
{
    post([record](PrintDbWriter *writer) { writer->add(record); }, true);
}
