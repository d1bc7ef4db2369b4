#include "upload_processor.h"

#include "global.h"
#include "program_version.h"
#include "qop_client.h"

#include <QDateTime>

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
    for (auto it = document->feature.cbegin(); it != document->feature.cend(); ++it)
        feature += it.key() + QLatin1Char(':') + it.value() + QLatin1Char(';');
    return {{QStringLiteral("taskId"), document->taskId},
            {QStringLiteral("documentId"), document->documentId},
            {QStringLiteral("waybillCode"), document->waybillCode},
            {QStringLiteral("templateURL"), document->templateURL},
            {QStringLiteral("cpCode"), document->cpCode},
            {QStringLiteral("receiveTime"), document->receiveTime},
            {QStringLiteral("printTime"), document->printTime},
            {QStringLiteral("printer"), document->printer},
            {QStringLiteral("makeAndModel"), document->makeAndModel},
            {QStringLiteral("feature"), feature},
            {QStringLiteral("printDataType"), document->printDataType}};
}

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
    return {{QStringLiteral("id"), error->taskId + QLatin1Char('_') + machineId()},
            {QStringLiteral("waybillCode"), error->waybillCode},
            {QStringLiteral("cpCode"), error->cpCode},
            {QStringLiteral("time"), Global::timeText(QDateTime::currentDateTime())},
            {QStringLiteral("errorCode"), error->errorCode},
            {QStringLiteral("error"), error->error},
            {QStringLiteral("errorDetail"), error->errorDetail},
            {QStringLiteral("printer"), error->printer},
            {QStringLiteral("makeAndModel"), error->makeAndModel},
            {QStringLiteral("state"), error->state},
            {QStringLiteral("driverVersion"), error->driverVersion},
            {QStringLiteral("firmware"), error->firmware},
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
    return {{QStringLiteral("waybillCode"), added->waybillCode},
            {QStringLiteral("cpCode"), added->cpCode},
            {QStringLiteral("callTime"), added->callTime},
            {QStringLiteral("addContent"), added->addContent}};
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
    return {{QStringLiteral("data"), bug->description}};
}
