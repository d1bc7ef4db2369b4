#include "print_db.h"

#include "global.h"
#include "log_excerpt.h"
#include "print_db_writer.h"
#include "print_document.h"
#include "print_task.h"

#include <QElapsedTimer>
#include <QtDebug>

PrintDb::PrintDb(PrintingService *service, const QString &databasePath)
    : m_databasePath(databasePath)
    , m_service(service)
{
    m_thread.setObjectName(QStringLiteral("print database"));
    m_purgeTimer.setInterval(PurgeIntervalMs);
    connect(&m_purgeTimer, &QTimer::timeout, this, &PrintDb::purge);
}

PrintDb::~PrintDb()
{
    if (!m_writer)
        return;
    waitForWritten(ExitWaitMs);
    m_thread.quit();
    m_thread.wait();
}

void PrintDb::init()
{
    if (m_writer)
        return;
    const PrintDbWriter::Limits limits{m_maxBytes, m_maxWaitingRecords, MaxWaitingBytes, m_lockRetryMs};
    m_writer = new PrintDbWriter(m_databasePath, limits, &m_unwritten);
    m_writer->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_writer, &QObject::deleteLater);
    m_thread.start();
    post([start = now()](PrintDbWriter *writer) { writer->open(start); });
    m_purgeTimer.start();
}

void PrintDb::post(std::function<void(PrintDbWriter *)> work)
{
    if (!m_writer)
        return;
    ++m_unwritten;
    QMetaObject::invokeMethod(m_writer, [writer = m_writer, work = std::move(work)] { work(writer); });
}

bool PrintDb::waitForWritten(int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (m_unwritten > 0) {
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

void PrintDb::insertTask(const QString &message, PrintTask *task)
{
    if (!task)
        return;
    PrintRecord record;
    record.taskID = task->taskID();
    record.message = logExcerpt(message, StoredMessageBytes);
    // The time it came, whenever the row is written.
    record.time = Global::timeText(now());
    post([record](PrintDbWriter *writer) { writer->add(record); });
}

void PrintDb::insertDocuments(PrintTask *task)
{
    if (!task)
        return;
    PrintRecord record;
    record.taskID = task->taskID();
    record.isTask = false;
    for (const PrintDocument *document : task->documents()) {
        const Error error = document->error();
        record.documents.append({document->documentID(), error.statusText(), error.message()});
    }
    post([record](PrintDbWriter *writer) { writer->add(record); });
}
