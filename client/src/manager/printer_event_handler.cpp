/*
 * Tracks the jobs of one spooler queue from batches of notifications. Each entry updates a record
 * keyed by job id. Status words become signals, each guarded by its own flag in the record, so a
 * condition is reported once per job. Records of jobs seen deleted are purged after a hold time
 * measured with a clock that can be swapped. The printer name follows rename notifications, and
 * the name given at construction is passed to the base class's begin.
 */
#include "printer_event_handler.h"

#include "error.h"

#include <QDateTime>
#include <QtDebug>

PrinterEventHandler::PrinterEventHandler(const QString &printerName, SpoolerJobSource *source, QObject *parent)
    : NotifyEventHandler(0, source, parent)
    , m_printerName(printerName)
    , m_clock([] { return quint32(QDateTime::currentSecsSinceEpoch()); })
{
    begin(printerName);
}

void PrinterEventHandler::processNotifyInfo(const QVector<SpoolerNotifyData> &info)
{
    for (const SpoolerNotifyData &data : info)
        processNotifyData(data);
    const quint32 now = m_clock();
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        // Unsigned subtraction keeps the age right even if the 32-bit clock wraps between
        // deletedAt and now. Example: 5 pages printed give holdSeconds 15, so a job deleted at
        // 1000 goes on the first batch at or after 1015.
        if (it->deletedSeen && now - it->deletedAt >= quint32(it->holdSeconds))
            it = m_jobs.erase(it);
        else
            ++it;
    }
}

void PrinterEventHandler::processNotifyData(const SpoolerNotifyData &data)
{
    switch (data.type) {
    case SpoolerNotifyData::JobNotifyType: {
        // operator[] makes a default record for an unknown id, so any job field, even an unhandled
        // one, starts tracking that job.
        JobInfo &job = m_jobs[data.id];
        switch (data.field) {
        case SpoolerNotifyData::JobStatusField:
            qInfo() << name() << "Received job notification for" << data.id << "with field" << Qt::hex
                    << Qt::showbase << data.field << "status =" << data.value;
            processJobStatus(data.id, data.value);
            break;
        case SpoolerNotifyData::JobDocumentField:
            job.document = data.text;
            break;
        case SpoolerNotifyData::JobPagesPrintedField:
            job.pagesPrinted = int(data.value);
            // The hold time grows with the pages printed: one second per page plus ten.
            job.holdSeconds = int(data.value) + 10;
            break;
        default:
            qInfo() << name() << "Received job notification for" << data.id << "with field" << Qt::hex
                    << Qt::showbase << data.field;
        }
        break;
    }
    case SpoolerNotifyData::PrinterNotifyType:
        if (data.field == SpoolerNotifyData::PrinterNameField) {
            qDebug() << "Printer name changed to" << data.text << "for" << m_printerName;
            const QString oldName = m_printerName;
            // The signal goes out before the member changes, so slots that call name() still see
            // the old name.
            emit renamed(oldName, data.text);
            m_printerName = data.text;
        } else {
            qDebug() << name() << "Received job notification with field" << data.field;
        }
        break;
    default:
        qInfo() << name() << "Unknown notify data type" << data.type;
    }
}

void PrinterEventHandler::processJobStatus(quint32 jobId, quint32 status)
{
    JobInfo &job = m_jobs[jobId];
    // Each block tests one status bit against its own flag; several bits in one status word give
    // several signals, in this order.
    if ((status & JobStatusRestart) && !job.restartReported) {
        job.restartReported = true;
        qInfo() << "Print document" << qUtf8Printable(describe(jobId, job)) << "was restarted at" << m_printerName;
        emit printJobError(m_printerName, job.document, Error::PrintJobRestarted);
    }
    if ((status & JobStatusPrinted) && !job.printedReported) {
        job.printedReported = true;
        qInfo() << "The total number of pages printed is" << job.pagesPrinted;
        emit printed(m_printerName, job.document);
    }
    if (status & JobStatusError)
        reportProblem(jobId, job, &JobInfo::errorReported, Error::PrintJobError, "was error at", status);
    // Cancelled, or gone from the spooler, before it was printed: a finished
    // job shows the printed bit first, so the task was not printed. An error
    // reported already says why.
    const bool gone = (status & JobStatusDeleting) || ((status & JobStatusDeleted) && !job.errorReported);
    if (gone && !job.printedReported && !job.cancelReported) {
        job.cancelReported = true;
        qInfo() << "Print document" << qUtf8Printable(describe(jobId, job)) << "was deleted at" << m_printerName;
        emit printJobError(m_printerName, job.document, Error::PrintJobDelete);
    }
    // Only the first deleted status stamps the time, so later repeats do not push the purge back.
    if ((status & JobStatusDeleted) && !job.deletedSeen) {
        job.deletedSeen = true;
        job.deletedAt = m_clock();
    }
    if (status & JobStatusUserIntervention)
        reportProblem(jobId, job, &JobInfo::interventionReported, Error::PrintJobUserIntervention,
                      "was user intervention at", status);
    if (status & JobStatusBlockedDevq)
        reportProblem(jobId, job, &JobInfo::blockedReported, Error::PrintJobBlocked, "was b at", status);
}

QString PrinterEventHandler::describe(quint32 jobId, const JobInfo &job)
{
    if (job.document.isEmpty())
        return QStringLiteral("of job %1").arg(jobId);
    return QLatin1Char('"') + job.document + QLatin1Char('"');
}

// The member pointer picks which flag of the record guards this kind of problem, so one body
// serves error, intervention and blocked reports.
void PrinterEventHandler::reportProblem(quint32 jobId, JobInfo &job, bool JobInfo::*reported, int code,
                                        const char *what, quint32 status)
{
    if (job.*reported)
        return;
    job.*reported = true;
    qCritical() << "Print document" << qUtf8Printable(describe(jobId, job)) << what << m_printerName
                << ", current status is" << Qt::hex << Qt::showbase << status;
    emit printJobError(m_printerName, job.document, code);
}
