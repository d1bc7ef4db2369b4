/*
 * Turns finished print tasks, task errors, added content and bug messages into upload records, and
 * passes each record to the processor of its kind. The manager creates five processors with the
 * machine ID and its 1000-bucket hash code, and deletes them when it is destroyed. Printed and
 * previewed tasks go through addUploadTask: one record per document, with the template URL taken
 * from the request when the document has none. Errors give one record per document with the task's
 * error, and added content is sent only from machines within the configured bucket threshold.
 */
#include "upload_processor_manager.h"

#include "configuration.h"
#include "general_config.h"
#include "global.h"
#include "log_excerpt.h"
#include "print_document.h"
#include "print_task.h"
#include "qop_client.h"
#include "template_url_converter.h"
#include "upload_processor.h"

#include <QJsonDocument>
#include <QUrl>
#include <QtDebug>

namespace {

// Sent as the driver version and firmware, which are not looked up here.
QString unknown()
{
    return QStringLiteral("unknow");
}

// The rewritten template URL of the document's first template content.
QString templateUrlOf(const PrintTask::DocumentData &document)
{
    // Contents without a text templateURL are passed over; when none has one, the record gets an
    // empty URL.
    for (const QJsonObject &content : document.contents) {
        const QJsonValue url = content.value(QLatin1String("templateURL"));
        if (url.isString())
            return TemplateUrlConverter::instance()->convert(QUrl(url.toString(), QUrl::TolerantMode)).toString();
    }
    return {};
}

} // namespace

UploadProcessorManager::UploadProcessorManager(QObject *parent)
    : QObject(parent)
{
    // Registered so that UploadBugMessage can be carried by value through queued signals and
    // QVariant.
    qRegisterMetaType<UploadBugMessage>();
    const QString machineId = Global::machineId();
    const int hashCode = Global::machineBucket1000();
    qInfo() << "Current machine ID:" << machineId << "hash code 1000 :" << hashCode;
    m_print = new UploadDocumentPrintProcessor(machineId, hashCode);
    m_preview = new UploadDocumentPreviewProcessor(machineId, hashCode);
    m_error = new UploadDocumentErrorProcessor(machineId, hashCode);
    m_add = new UploadDocumentAddProcessor(machineId, hashCode);
    m_bug = new UploadBugProcessor(machineId, hashCode);
}

UploadProcessorManager::~UploadProcessorManager()
{
    delete m_print;
    delete m_preview;
    delete m_error;
    delete m_add;
    delete m_bug;
}

void UploadProcessorManager::addUploadTask(PrintTask *task, UploadProcessor *processor)
{
    if (!task || !processor)
        return;
    // Documents and requested entries are matched by index; a document past the end of the
    // requested list keeps whatever URL it has.
    const QVector<PrintDocument *> documents = task->documents();
    const QVector<PrintTask::DocumentData> requested = task->getTaskData().documents;
    qDebug() << "task " << logExcerpt(task->taskID()) << documents.size();
    for (int i = 0; i < documents.size(); ++i) {
        const PrintDocument *document = documents.at(i);
        UploadDocumentRecord record;
        record.taskId = task->taskID();
        record.documentId = document->documentID();
        record.waybillCode = document->waybillCode();
        // The document knows the template its waybill code came from once its
        // contents are read; before that the request's first one stands in.
        record.templateURL = document->templateUrl();
        if (record.templateURL.isEmpty() && i < requested.size())
            record.templateURL = templateUrlOf(requested.at(i));
        record.cpCode = document->cpCode();
        record.receiveTime = Global::timeText(task->receiveTime());
        // The print time is the moment of upload.
        record.printTime = Global::timeText(QDateTime::currentDateTime());
        record.printer = task->printerName();
        record.feature.insert(QStringLiteral("verfiyResult"), QString::number(document->verifyResult()));
        record.printDataType = task->printDataType();

        // The report switch is read again for each document, so a settings change applies from the
        // next record.
        processor->client()->setEnabled(Configuration::instance()->generalConfig()->enableReportPrint());
        processor->upload(&record);
    }
}

void UploadProcessorManager::uploadPrintTask(PrintTask *task)
{
    qDebug() << "add task printed";
    addUploadTask(task, m_print);
}

void UploadProcessorManager::uploadPreviewTask(PrintTask *task)
{
    qDebug() << "add preview task";
    addUploadTask(task, m_preview);
}

void UploadProcessorManager::uploadTaskError(PrintTask *task)
{
    if (!task)
        return;
    const QVector<PrintDocument *> documents = task->documents();
    qDebug() << "add document error : " << logExcerpt(task->taskID()) << "effect document" << documents.size();
    // One error, read once, is reported for every document of the task.
    const Error error = task->error();
    for (const PrintDocument *document : documents) {
        UploadErrorRecord record;
        record.taskId = task->taskID();
        record.waybillCode = document->waybillCode();
        record.cpCode = document->cpCode();
        record.errorCode = error.code();
        record.error = error.message();
        record.errorDetail = error.detail();
        record.printer = task->printerName();
        record.state = task->stateBeforeError();
        record.driverVersion = unknown();
        record.firmware = unknown();
        record.printDataType = task->printDataType();
        m_error->upload(&record);
    }
}

void UploadProcessorManager::uploadBugMessage(UploadBugMessage message)
{
    m_bug->upload(&message);
}

void UploadProcessorManager::uploadAddMessage(PrintTask *task)
{
    // Only machines whose bucket does not exceed the threshold report: bucket 15 with threshold 20
    // reports, bucket 25 does not.
    if (!task || Global::machineBucket100() > Configuration::instance()->generalConfig()->customThreshold())
        return;
    const QVector<PrintDocument *> documents = task->documents();
    const QVector<PrintTask::DocumentData> requested = task->getTaskData().documents;
    for (int i = 0; i < documents.size(); ++i) {
        const PrintDocument *document = documents.at(i);
        // Skipped: documents without a waybill code, documents without a request entry, and
        // documents whose request had one content or none.
        if (document->waybillCode().isEmpty() || i >= requested.size() || requested.at(i).contents.size() <= 1)
            continue;
        UploadAddRecord record;
        record.waybillCode = document->waybillCode();
        record.cpCode = document->cpCode();
        record.callTime = Global::timeText(QDateTime::currentDateTime());
        const QByteArray json = QJsonDocument(task->getAddContent(i)).toJson(QJsonDocument::Indented);
        // The newlines of the indented JSON become spaces, so the content is one line; the
        // indentation spaces stay.
        record.addContent = QString::fromUtf8(json).replace(QLatin1Char('\n'), QLatin1Char(' '));
        m_add->upload(&record);
    }
}
