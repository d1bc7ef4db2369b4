/*
 * Base behaviour of a print task. It builds its PrintDocument objects from the request and answers
 * status and result messages in JSON. It also accounts for the memory it keeps once finished.
 * cleanUp hands the task to FinishedTaskLedger, which reads keptBytes and heldRequestBytes and may
 * later call letRequestGo; from then on canRestart is false. The destructor removes the task from
 * the ledger and deletes its documents, which the task owns.
 */
#include "print_task.h"

#include "finished_task_ledger.h"
#include "log_excerpt.h"
#include "print_document.h"
#include "printer/printer.h"
#include "process_stats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtDebug>

namespace {

// Sums the compact JSON size of every decrypted and raw content of every document. For example,
// one document with contents of 100 and 150 bytes and one raw content of 300 gives 550. Every
// content is serialised again on each call.
qint64 requestBytes(const PrintTask::TaskData &data)
{
    qint64 bytes = 0;
    for (const PrintTask::DocumentData &document : data.documents) {
        for (const QVector<QJsonObject> *contents : {&document.contents, &document.rawContents}) {
            for (const QJsonObject &content : *contents)
                bytes += QJsonDocument(content).toJson(QJsonDocument::Compact).size();
        }
    }
    return bytes;
}

qint64 stringBytes(const QString &text)
{
    // Two bytes per UTF-16 unit, the size of a QChar: a 10-character ID counts 20.
    return qint64(text.size()) * qint64(sizeof(QChar));
}

// The detail's arguments, kept beside it for translation, are no longer
// than the detail they fill in.
qint64 errorBytes(const Error &error)
{
    // A message of 5 units and a detail of 20 give 10 + 2 × 40 = 90.
    return stringBytes(error.message()) + 2 * stringBytes(error.detail());
}

} // namespace

PrintTask::PrintTask(const TaskData &taskData, PrintingService *service, Printer *printer)
    : m_taskData(taskData)
    , m_service(service)
    , m_printer(printer)
    , m_receiveTime(QDateTime::currentDateTime())
    , m_printDataType(printer->printDataType())
{
}

PrintTask::~PrintTask()
{
    FinishedTaskLedger::instance().forget(this);
    qDeleteAll(m_documents);
}

void PrintTask::start()
{
    // cleanUp passes this working set to releaseFreeMemoryAfterTask once the task is done.
    m_residentAtStart = ProcessStats::workingSetBytes();
    // Queued: the failure step runs only after the render thread is done.
    connect(this, &PrintTask::continueTriggerError, this, &PrintTask::continueFailedTask,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    for (const DocumentData &data : qAsConst(m_taskData.documents)) {
        auto *document = new PrintDocument(data.documentID);
        document->setVerifyResult(data.verifyResult);
        // Only the decrypted contents become document contents; rawContents stay in the task data.
        for (const QJsonObject &content : data.contents)
            document->addContent(content); // a rejected content leaves code 17 on the document
        m_documents.append(document);
    }
    dump();
}

QJsonObject PrintTask::generateStatus()
{
    return QJsonObject{{QStringLiteral("taskID"), m_taskData.taskID},
                       {QStringLiteral("detailStatus"), documentStatuses()}};
}

// Each string counted as one byte per UTF-16 unit, which UTF-8 never
// takes less of.
qint64 PrintTask::statusBytes() const
{
    static const qint64 taskSyntax = QLatin1String(R"({"detailStatus":[],"taskID":""})").size();
    static const qint64 documentSyntax =
        QLatin1String(R"({"detail":"","documentID":"","msg":"","printer":"","status":""},)").size();
    // One comma fewer than documents.
    qint64 bytes = taskSyntax + m_taskData.taskID.size() - (m_documents.isEmpty() ? 0 : 1);
    // Computed once, since it does not depend on the document.
    const QString held = heldDetail();
    for (const PrintDocument *document : m_documents) {
        const Error error = document->error();
        // generateDocumentStatus sends either the error's detail or the held detail, so taking the
        // longer of the two keeps the sum an upper bound.
        bytes += documentSyntax + document->documentID().size() + error.statusText().size()
                 + error.message().size() + qMax(error.detail().size(), held.size()) + m_taskData.printer.size();
    }
    return bytes;
}

QString PrintTask::heldDetail() const
{
    // Only a task still in progress, without a recorded failure and with a printer, asks the
    // printer; any other task gets an empty string.
    return isInProgress() && m_error.code() == Error::NoError && m_printer ? m_printer->heldDetail(this) : QString();
}

QString PrintTask::detailOf(const Error &error) const
{
    // A document going well with no detail of its own shows the queue's held text. A failed
    // document keeps its own detail, even an empty one.
    return error.code() == Error::NoError && error.detail().isEmpty() ? heldDetail() : error.detail();
}

QJsonArray PrintTask::documentStatuses() const
{
    QJsonArray statuses;
    for (const PrintDocument *document : m_documents)
        statuses.append(generateDocumentStatus(document));
    return statuses;
}

QJsonObject PrintTask::generateDocumentStatus(const PrintDocument *document) const
{
    const Error error = document->error();
    return QJsonObject{{QStringLiteral("documentID"), document->documentID()},
                       {QStringLiteral("status"), error.statusText()},
                       {QStringLiteral("msg"), error.message()},
                       {QStringLiteral("detail"), detailOf(error)},
                       {QStringLiteral("printer"), m_taskData.printer}};
}

QJsonObject PrintTask::printResultMessage() const
{
    const TaskData data = getTaskData();
    return QJsonObject{{QStringLiteral("cmd"), QStringLiteral("notifyPrintResult")},
                       {QStringLiteral("requestID"), data.requestID},
                       {QStringLiteral("taskID"), data.taskID},
                       {QStringLiteral("printer"), printerName()}};
}

void PrintTask::addFailure(QJsonObject &message) const
{
    const Error error = this->error();
    message.insert(QStringLiteral("taskStatus"), QStringLiteral("failed"));
    message.insert(QStringLiteral("msg"), error.message());
    // The code goes out as its integer value.
    message.insert(QStringLiteral("errorCode"), int(error.code()));
}

QJsonObject PrintTask::buildPrintResponse() const
{
    const Error error = this->error();
    const TaskData data = getTaskData();
    QJsonObject response{{QStringLiteral("cmd"), QStringLiteral("print")},
                         {QStringLiteral("requestID"), data.requestID},
                         {QStringLiteral("taskID"), data.taskID},
                         {QStringLiteral("status"), error.statusText()},
                         {QStringLiteral("msg"), error.message()}};
    const QString detail = detailOf(error);
    // The key is left out when empty, unlike in generateDocumentStatus, which always writes it.
    if (!detail.isEmpty())
        response.insert(QStringLiteral("detail"), detail);
    return response;
}

bool PrintTask::isInProgress() const
{
    // ErrorRecorded still counts as in progress: the failure is recorded but its step has not run
    // yet.
    return m_state != Rendered && m_state != Printed && m_state != Failed;
}

QJsonObject PrintTask::getAddContent(int documentIndex) const
{
    // Checked against the request's documents, not m_documents. An index out of range logs a
    // message and yields an empty object.
    if (documentIndex < 0 || documentIndex >= m_taskData.documents.size()) {
        qInfo() << "error documentIndex in print_task";
        return {};
    }
    const QVector<QJsonObject> &contents = m_taskData.documents.at(documentIndex).contents;
    return contents.size() > 1 ? contents.at(1) : QJsonObject();
}

void PrintTask::cleanUp()
{
    for (PrintDocument *document : qAsConst(m_documents))
        document->clear();
    // A restart reprints from the request; a preview's restart would show
    // nobody anything, so its request, often the largest part, goes now.
    if (m_taskData.preview)
        letRequestGo();
    // Admitted after a preview's request is dropped, so the ledger counts that request as 0 and
    // never files it in a request order.
    FinishedTaskLedger::instance().admit(this);
    // Pictures and pages of a large task leave holes the allocator keeps.
    ProcessStats::releaseFreeMemoryAfterTask(m_residentAtStart);
}

qint64 PrintTask::keptBytes() const
{
    const TaskData &data = m_taskData;
    // The object's own size, each string at two bytes per unit, and the printing config at its
    // compact JSON size.
    qint64 bytes = sizeof(*this) + stringBytes(data.requestID) + stringBytes(data.version)
                   + stringBytes(data.taskID) + stringBytes(data.printer)
                   + QJsonDocument(data.printingConfig).toJson(QJsonDocument::Compact).size()
                   + stringBytes(m_requestScheme) + stringBytes(m_requestHost) + stringBytes(m_taskData.site.text()) + stringBytes(m_jobTitle) + errorBytes(m_error);
    // The document records share their IDs with the documents.
    for (const PrintDocument *document : m_documents) {
        bytes += stringBytes(document->documentID()) + stringBytes(document->waybillCode())
                 + stringBytes(document->templateUrl()) + stringBytes(document->cpCode())
                 + errorBytes(document->error());
        for (const QString &id : document->templateIds())
            bytes += stringBytes(id);
    }
    return bytes;
}

qint64 PrintTask::heldRequestBytes() const
{
    // Once the request has gone, nothing is serialised again.
    return m_requestDropped ? 0 : requestBytes(m_taskData);
}

void PrintTask::letRequestGo()
{
    for (DocumentData &data : m_taskData.documents) {
        // Empty vectors release the contents. The flag then makes heldRequestBytes return 0 and
        // canRestart return false.
        data.contents = {};
        data.rawContents = {};
    }
    m_requestDropped = true;
}

bool PrintTask::canRestart() const
{
    return !m_requestDropped;
}

void PrintTask::addToQueue()
{
    m_printer->addTask(this);
}

// The page has had no answer yet from a task that runs elsewhere.
void PrintTask::answerRemoved(const Error &error)
{
    // The task's error is set first; then each document without an error of its own takes the same
    // one, so every document status shows the cause.
    setError(error);
    for (PrintDocument *document : qAsConst(m_documents)) {
        if (document->error().code() == Error::NoError)
            document->setError(error);
    }
    // Failed is set directly, skipping ErrorRecorded, and the reply goes out at once.
    m_state = Failed;
    emit sendMessage(buildPrintResponse());
}

void PrintTask::onPrinted()
{
    qWarning() << "On default printed for task :" << logExcerpt(m_taskData.taskID) << elapsedMs() << "ms";
}

void PrintTask::onPrinterError(Error::Code code)
{
    qWarning() << "On default printed error for task :" << logExcerpt(m_taskData.taskID) << code;
}

void PrintTask::continueFailedTask()
{
    // ErrorRecorded makes the subclass's transit run its failure step. This slot is reached
    // through the queued connection made in start.
    m_state = ErrorRecorded;
    transit();
}

void PrintTask::dump() const
{
    for (const PrintDocument *document : m_documents) {
        qInfo() << "Receive print task:"
                << "taskID :" << logExcerpt(m_taskData.taskID) << "documentID :" << logExcerpt(document->documentID())
                << "waybillCode :" << logExcerpt(document->waybillCode());
    }
}
