/*
 * Builds the JSON for each kind of upload record and queues it in a gateway client that the
 * processor owns, with the client's type set to the processor's type word. upload asks the
 * subclass's buildJson for the record's own keys, then adds the keys every record carries (machine
 * ID, system, architecture, client version, hash code) and hands the object to addData. Each
 * buildJson casts the record to its own kind and returns an empty object for a null pointer or
 * another kind. Text values pass through cut, which hands MaxValueBytes to logExcerpt.
 */
#include "upload_processor.h"

#include "global.h"
#include "log_excerpt.h"
#include "program_version.h"
#include "qop_client.h"

#include <QDateTime>

namespace {

// Pages choose the IDs and texts: each keeps its head, as the print
// database keeps a request's.
QString cut(const QString &text)
{
    return logExcerpt(text, UploadProcessor::MaxValueBytes);
}

} // namespace

// The client is created and deleted here; copying is disabled, so the client has one owner.
UploadProcessor::UploadProcessor(const QString &type, const QString &machineId, int hashCode)
    : m_machineId(machineId)
    , m_hashCode(hashCode)
    , m_client(new QopClient)
{
    m_client->setType(type);
}

UploadProcessor::~UploadProcessor()
{
    delete m_client;
}

// The common keys go in after the record's own keys and replace any of the same name. A record of
// the wrong kind is still queued, with the common keys only.
void UploadProcessor::upload(const UploadRecord *record)
{
    QJsonObject json = buildJson(record);
    json.insert(QStringLiteral("macAddr"), m_machineId);
    json.insert(QStringLiteral("system"), Global::osName());
    json.insert(QStringLiteral("architecture"), Global::cpuArchitecture());
    json.insert(QStringLiteral("clientVersion"), programVersion());
    json.insert(QStringLiteral("hashCode"), m_hashCode);
    m_client->addData(json);
}

QJsonObject UploadDocumentBaseProcessor::buildJson(const UploadRecord *record) const
{
    const auto *document = dynamic_cast<const UploadDocumentRecord *>(record);
    if (!document)
        return {};
    QString feature;
    // Each feature entry is appended as key:value; in the map's order, so verfiyResult 1 gives
    // "verfiyResult:1;". The joined text is cut as one value.
    for (auto it = document->feature.cbegin(); it != document->feature.cend(); ++it)
        feature += it.key() + QLatin1Char(':') + it.value() + QLatin1Char(';');
    // printDataType goes as it is, without cut.
    return {{QStringLiteral("taskId"), cut(document->taskId)},
            {QStringLiteral("documentId"), cut(document->documentId)},
            {QStringLiteral("waybillCode"), cut(document->waybillCode)},
            {QStringLiteral("templateURL"), cut(document->templateURL)},
            {QStringLiteral("cpCode"), cut(document->cpCode)},
            {QStringLiteral("receiveTime"), cut(document->receiveTime)},
            {QStringLiteral("printTime"), cut(document->printTime)},
            {QStringLiteral("printer"), cut(document->printer)},
            {QStringLiteral("makeAndModel"), cut(document->makeAndModel)},
            {QStringLiteral("feature"), cut(feature)},
            {QStringLiteral("printDataType"), document->printDataType}};
}

// Print and preview share the base buildJson and differ only in the type word given to the client.
UploadDocumentPrintProcessor::UploadDocumentPrintProcessor(const QString &machineId, int hashCode)
    : UploadDocumentBaseProcessor(QStringLiteral("waybillInfo"), machineId, hashCode)
{
}

UploadDocumentPreviewProcessor::UploadDocumentPreviewProcessor(const QString &machineId, int hashCode)
    : UploadDocumentBaseProcessor(QStringLiteral("previewInfo"), machineId, hashCode)
{
}

UploadDocumentErrorProcessor::UploadDocumentErrorProcessor(const QString &machineId, int hashCode)
    : UploadProcessor(QStringLiteral("printErrorInfo"), machineId, hashCode)
{
}

QJsonObject UploadDocumentErrorProcessor::buildJson(const UploadRecord *record) const
{
    const auto *error = dynamic_cast<const UploadErrorRecord *>(record);
    if (!error)
        return {};
    // The id joins the cut task ID and the machine ID, so task T1 on machine M gives T1_M. time is
    // when the record is built, not when the error happened.
    return {{QStringLiteral("id"), cut(error->taskId) + QLatin1Char('_') + machineId()},
            {QStringLiteral("waybillCode"), cut(error->waybillCode)},
            {QStringLiteral("cpCode"), cut(error->cpCode)},
            {QStringLiteral("time"), Global::timeText(QDateTime::currentDateTime())},
            {QStringLiteral("errorCode"), error->errorCode},
            {QStringLiteral("error"), cut(error->error)},
            {QStringLiteral("errorDetail"), cut(error->errorDetail)},
            {QStringLiteral("printer"), cut(error->printer)},
            {QStringLiteral("makeAndModel"), cut(error->makeAndModel)},
            {QStringLiteral("state"), error->state},
            {QStringLiteral("driverVersion"), cut(error->driverVersion)},
            {QStringLiteral("firmware"), cut(error->firmware)},
            {QStringLiteral("printDataType"), error->printDataType}};
}

UploadDocumentAddProcessor::UploadDocumentAddProcessor(const QString &machineId, int hashCode)
    : UploadProcessor(QStringLiteral("addContentInfo"), machineId, hashCode)
{
}

QJsonObject UploadDocumentAddProcessor::buildJson(const UploadRecord *record) const
{
    const auto *added = dynamic_cast<const UploadAddRecord *>(record);
    if (!added)
        return {};
    return {{QStringLiteral("waybillCode"), cut(added->waybillCode)},
            {QStringLiteral("cpCode"), cut(added->cpCode)},
            {QStringLiteral("callTime"), cut(added->callTime)},
            {QStringLiteral("addContent"), cut(added->addContent)}};
}

UploadBugProcessor::UploadBugProcessor(const QString &machineId, int hashCode)
    : UploadProcessor(QStringLiteral("reportBug"), machineId, hashCode)
{
}

QJsonObject UploadBugProcessor::buildJson(const UploadRecord *record) const
{
    const auto *bug = dynamic_cast<const UploadBugMessage *>(record);
    if (!bug)
        return {};
    // The whole description goes as the single data key.
    return {{QStringLiteral("data"), cut(bug->description)}};
}
