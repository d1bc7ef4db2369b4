#include "message_processor.h"

#include "configuration.h"
#include "general_config.h"
#include "load_monitor.h"
#include "print_task.h"
#include "printer_manager.h"
#include "printing_service.h"
#include "program_version.h"

#include <QAbstractNetworkCache>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QtDebug>

namespace {

const QLatin1String kCmd("cmd");
const QLatin1String kRequestID("requestID");
const QLatin1String kTask("task");
const QLatin1String kTaskID("taskID");
const QLatin1String kNotifyOnTaskFailure("notifyOnTaskFailure");

GeneralConfig *generalConfig()
{
    return Configuration::instance()->generalConfig();
}

} // namespace

// Every command but "print", in the order they are matched after it.
const MessageProcessor::Command MessageProcessor::s_commands[] = {
    {"getPrinters", &MessageProcessor::handleGetPrinters},
    {"getLocalPrinters", &MessageProcessor::handleGetLocalPrinters},
    {"getPrinterInfo", &MessageProcessor::handleGetPrinterInfo},
    {"getTaskStatus", &MessageProcessor::handleGetTaskStatus},
    {"printerConfig", &MessageProcessor::handlePrinterConfig},
    {"setPrinterConfig", &MessageProcessor::handleSetPrinterConfig},
    {"getPrinterConfig", &MessageProcessor::handleGetPrinterConfig},
    {"getComputerInfo", &MessageProcessor::handleGetComputerInfo},
    {"setGlobalConfig", &MessageProcessor::handleSetGlobalConfig},
    {"getGlobalConfig", &MessageProcessor::handleGetGlobalConfig},
    {"clearPrintJobs", &MessageProcessor::handleClearPrintJobs},
    {"clearCache", &MessageProcessor::handleClearCache},
    {"getAgentInfo", &MessageProcessor::handleGetAgentInfo},
    {"clearUnfinishedTask", &MessageProcessor::handleClearUnfinishedTask},
    {"exit", &MessageProcessor::handleExit},
};

MessageProcessor::MessageProcessor(PrintingService *service, const QString &scheme,
                                   const QString &host, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_scheme(scheme)
    , m_host(host)
{
    connect(this, &MessageProcessor::forceQuitCommand, service,
            &PrintingService::forceQuitCommand);
    connect(this, &MessageProcessor::showPrinterConfigCommand, service,
            &PrintingService::showPrinterConfigCommand);
    connect(this, &MessageProcessor::asyProcess, this, &MessageProcessor::process);
}

QString MessageProcessor::process(const QString &message)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qWarning().noquote() << "parse JSON data failed" << parseError.errorString() << message;
        sendMessage(makeResponse(Error::InvalidJson, QJsonObject()));
        return QString();
    }

    QJsonObject request = document.object();
    const QJsonValue requestID = request.value(kRequestID);
    const QString result = requestID.isString() ? requestID.toString() : QString();

    const QJsonValue cmd = request.value(kCmd);
    if (!cmd.isString()) {
        qWarning().noquote() << "Command not found" << message;
        sendMessage(makeResponse(Error::InvalidCommand, request));
        return result;
    }

    const QString command = cmd.toString();
    if (command == QLatin1String("print")) {
        handlePrint(message, request);
        return result;
    }
    for (const Command &entry : s_commands) {
        if (command == QLatin1String(entry.name)) {
            sendMessage((this->*entry.handler)(request));
            return result;
        }
    }
    sendMessage(makeResponse(Error::InvalidCommand, request));
    return result;
}

void MessageProcessor::sendMessage(const QJsonObject &message)
{
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    qDebug().noquote() << "result message" << text;
    emit resulted(text);
}

QJsonObject MessageProcessor::makeResponse(Error::Code code, const QJsonObject &request)
{
    QJsonObject response;
    if (request.contains(kCmd))
        response.insert(kCmd, request.value(kCmd));
    if (request.contains(kRequestID))
        response.insert(kRequestID, request.value(kRequestID));
    const QJsonObject task = request.value(kTask).toObject();
    if (task.contains(kTaskID))
        response.insert(kTaskID, task.value(kTaskID));
    const Error error(code);
    response.insert(QStringLiteral("status"), error.statusText());
    response.insert(QStringLiteral("msg"), error.message());
    return response;
}

void MessageProcessor::handlePrint(const QString &message, QJsonObject &request)
{
    auto [error, task] = m_service->handlePrintTaskJson(message, request);
    if (error.code() != Error::NoError || !task) {
        sendMessage(makeResponse(error.code(), request));
        return;
    }
    task->setRequestScheme(m_scheme);
    task->setRequestHost(m_host);
    connect(task, &PrintTask::sendMessage, this, &MessageProcessor::sendMessage);
    task->start();
    task->addToQueue();
}

QJsonObject MessageProcessor::handleGetTaskStatus(const QJsonObject &request)
{
    const QJsonValue ids = request.value(kTaskID);
    if (!ids.isArray())
        return makeResponse(Error::TaskNotFound, request);

    QJsonArray statuses;
    const QJsonArray idList = ids.toArray();
    for (const QJsonValue &id : idList) {
        if (PrintTask *task = m_service->printerManager()->findTaskInAllPrinters(id.toString()))
            statuses.append(task->generateStatus());
    }
    QJsonObject response = makeResponse(Error::NoError, request);
    response.insert(QStringLiteral("printStatus"), statuses);
    return response;
}

QJsonObject MessageProcessor::handleGetComputerInfo(const QJsonObject &request)
{
    const LoadMonitor::LoadInfo &load = m_service->loadMonitor()->getLoadInfo();
    QJsonObject response = makeResponse(Error::NoError, request);
    response.insert(QStringLiteral("computerInfo"),
                    QJsonObject{{QStringLiteral("cpu"), load.cpu},
                                {QStringLiteral("memory"), load.memory}});
    return response;
}

QJsonObject MessageProcessor::handleSetGlobalConfig(const QJsonObject &request)
{
    if (request.contains(kNotifyOnTaskFailure))
        generalConfig()->setSuspendPrintQueueOnTaskFailure(
            request.value(kNotifyOnTaskFailure).toBool());
    return makeResponse(Error::NoError, request);
}

QJsonObject MessageProcessor::handleGetGlobalConfig(const QJsonObject &request)
{
    QJsonObject response = makeResponse(Error::NoError, request);
    response.insert(kNotifyOnTaskFailure, generalConfig()->suspendPrintQueueOnTaskFailure());
    return response;
}

QJsonObject MessageProcessor::handleClearCache(const QJsonObject &request)
{
    QNetworkAccessManager *manager = m_service->networkAccessManager();
    if (manager && manager->cache())
        manager->cache()->clear();
    return makeResponse(Error::NoError, request);
}

QJsonObject MessageProcessor::handleGetAgentInfo(const QJsonObject &request)
{
    QJsonObject response = makeResponse(Error::NoError, request);
    response.insert(QStringLiteral("version"), programVersion());
    return response;
}

// The shell quits through a queued connection, so this reply still leaves.
QJsonObject MessageProcessor::handleExit(const QJsonObject &request)
{
    emit forceQuitCommand();
    return makeResponse(Error::NoError, request);
}

// Printer commands: not answered yet.

QJsonObject MessageProcessor::handleGetPrinters(const QJsonObject &request) { return makeResponse(Error::InvalidCommand, request); }

QJsonObject MessageProcessor::handleGetLocalPrinters(const QJsonObject &request) { return makeResponse(Error::InvalidCommand, request); }

QJsonObject MessageProcessor::handleGetPrinterInfo(const QJsonObject &request) { return makeResponse(Error::InvalidCommand, request); }

QJsonObject MessageProcessor::handlePrinterConfig(const QJsonObject &request) { return makeResponse(Error::InvalidCommand, request); }

QJsonObject MessageProcessor::handleSetPrinterConfig(const QJsonObject &request) { return makeResponse(Error::InvalidCommand, request); }

QJsonObject MessageProcessor::handleGetPrinterConfig(const QJsonObject &request) { return makeResponse(Error::InvalidCommand, request); }

QJsonObject MessageProcessor::handleClearPrintJobs(const QJsonObject &request) { return makeResponse(Error::InvalidCommand, request); }

QJsonObject MessageProcessor::handleClearUnfinishedTask(const QJsonObject &request) { return makeResponse(Error::InvalidCommand, request); }
