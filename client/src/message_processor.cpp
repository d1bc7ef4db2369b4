/*
 * Turns each JSON request text into one JSON reply, emitted as compact text through resulted.
 * process finds the command: "print" goes to the printing service, and every other command to a
 * handler in s_commands. A handler that can answer at once returns its reply. One that must ask
 * the spooler returns an empty object and answers later through answerFromSpooler, so replies may
 * leave out of request order. Print tasks send their own replies through this processor's
 * sendMessage.
 */
#include "message_processor.h"

#include "configuration.h"
#include "general_config.h"
#include "load_monitor.h"
#include "log_excerpt.h"
#include "print_task.h"
#include "printer/printer.h"
#include "printer_info_ex.h"
#include "printer_manager.h"
#include "printing_service.h"
#include "program_version.h"
#include "protocol_keys.h"

#include <QAbstractNetworkCache>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QtDebug>

using namespace ProtocolKeys;

namespace {

// Logged when a request names no printer, before the reply that says so.
const char kPrinterMissing[] = "Parse json data but can't find printer.";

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
    // The two shell actions are signalled to the service, not called, so the handlers only emit
    // and then reply.
    connect(this, &MessageProcessor::forceQuitCommand, service,
            &PrintingService::forceQuitCommand);
    connect(this, &MessageProcessor::showPrinterConfigCommand, service,
            &PrintingService::showPrinterConfigCommand);
    // Emitting asyProcess runs process through the signal system; the request ID that process
    // returns is then dropped.
    connect(this, &MessageProcessor::asyProcess, this, &MessageProcessor::process);
}

QString MessageProcessor::process(const QString &message)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qWarning().noquote() << "parse JSON data failed" << parseError.errorString() << logExcerpt(message);
        sendMessage(makeResponse(Error::InvalidJson, QJsonObject()));
        // The reply to unparsable text carries only status and msg, since no command or ID could
        // be read; an empty ID is returned.
        return QString();
    }

    QJsonObject request = document.object();
    const QJsonValue requestID = request.value(kRequestID);
    // The returned ID is empty unless requestID is a JSON string; a numeric ID still goes back in
    // the reply through makeResponse.
    const QString result = requestID.isString() ? requestID.toString() : QString();

    const QJsonValue cmd = request.value(kCmd);
    if (!cmd.isString()) {
        qWarning().noquote() << "Command not found" << logExcerpt(message);
        sendMessage(makeResponse(Error::InvalidCommand, request));
        return result;
    }

    const QString command = cmd.toString();
    if (command == QLatin1String("print")) {
        handlePrint(message, request);
        return result;
    }
    // Linear match against the table, in its order; the first equal name wins.
    for (const Command &entry : s_commands) {
        if (command == QLatin1String(entry.name)) {
            // Empty: the reply follows once the spooler has answered.
            const QJsonObject reply = (this->*entry.handler)(request);
            if (!reply.isEmpty())
                sendMessage(reply);
            return result;
        }
    }
    // A cmd string that matches no table entry and is not "print" gets the same reply as a missing
    // cmd.
    sendMessage(makeResponse(Error::InvalidCommand, request));
    return result;
}

void MessageProcessor::sendMessage(const QJsonObject &message)
{
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    qDebug().noquote() << "result message" << logExcerpt(text);
    emit resulted(text);
}

// Echoes cmd and requestID at the top level and taskID from inside the task object, each only when
// present. It then adds the status text and message of the code.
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
    // The service parses the task itself, so it gets the raw text as well as the parsed request.
    auto [error, task] = m_service->handlePrintTaskJson(message, request);
    if (error.code() != Error::NoError || !task) {
        sendMessage(makeResponse(error.code(), request));
        return;
    }
    task->setRequestScheme(m_scheme);
    task->setRequestHost(m_host);
    task->setSite(m_site);
    // Connected before start, so that whatever the task reports from start on goes out as a reply.
    connect(task, &PrintTask::sendMessage, this, &MessageProcessor::sendMessage);
    task->start();
    task->addToQueue();
}

QJsonObject MessageProcessor::handleGetTaskStatus(const QJsonObject &request)
{
    const QJsonValue ids = request.value(kTaskID);
    // taskID must be an array here. IDs that match no task are skipped, so ["a","b"] with only "a"
    // known gives one status.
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
    // Only a key that is present changes the setting; a non-boolean value sets it to false.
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

// Printer commands.

QJsonObject MessageProcessor::handleGetPrinters(const QJsonObject &request)
{
    PrinterManager *manager = m_service->printerManager();
    QJsonArray printers;
    const QList<Printer *> available = manager->availablePrinters();
    for (Printer *printer : available)
        printers.append(printerEntry(printer));
    QJsonObject response = makeResponse(Error::NoError, request);
    response.insert(QStringLiteral("printers"), printers);
    response.insert(QStringLiteral("defaultPrinter"),
                    printers.isEmpty() ? QString() : manager->defaultPrinterName());
    return response;
}

// Printers of LAN peers and shares of other computers are left out.
QJsonObject MessageProcessor::handleGetLocalPrinters(const QJsonObject &request)
{
    QJsonArray printers;
    const QList<Printer *> available = m_service->printerManager()->availablePrinters();
    for (Printer *printer : available) {
        // A name starting with two backslashes is a share on another computer.
        if (printer->isRemote() || printer->printerName().startsWith(QLatin1String("\\\\")))
            continue;
        printers.append(printerEntry(printer));
    }
    QJsonObject response = makeResponse(Error::NoError, request);
    response.insert(QStringLiteral("printers"), printers);
    return response;
}

// Any name succeeds: a printer neither the client nor the spooler knows
// simply has no tasks and no jobs.
QJsonObject MessageProcessor::handleGetPrinterInfo(const QJsonObject &request)
{
    if (!request.contains(kPrinter))
        return makeResponse(Error::InvalidPrinter, request);
    const QString name = request.value(kPrinter).toString();
    const Printer *printer = m_service->printerManager()->findPrinter(name);
    // The client's task count is read here, on the calling thread; only the spooler's job count
    // waits for the spooler.
    const int memoryTaskNum = printer ? printer->taskCount() : 0;
    answerFromSpooler(request, [name, memoryTaskNum](QJsonObject &response) {
        PrinterInfoEx spoolerPrinter(name);
        const QJsonObject info{{QStringLiteral("memoryTaskNum"), memoryTaskNum},
                               {QStringLiteral("printerTaskNum"), spoolerPrinter.isValid() ? spoolerPrinter.jobCount() : 0}};
        response.insert(QStringLiteral("printerInfo"), info);
        response.insert(kPrinter, name);
        return Error::NoError;
    });
    return QJsonObject();
}

void MessageProcessor::answerFromSpooler(const QJsonObject &request,
                                         const std::function<Error::Code(QJsonObject &response)> &ask)
{
    // callSpooler runs the outer function, which fills extra through ask. The function it returns
    // then builds the reply; request, code and extra are copied into it because it runs after this
    // call returns.
    m_service->printerManager()->callSpooler(this, [this, request, ask]() -> std::function<void()> {
        QJsonObject extra;
        const Error::Code code = ask(extra);
        return [this, request, code, extra] {
            QJsonObject response = makeResponse(code, request);
            // Keys that ask put in extra are added after makeResponse's, so a same-named key
            // replaces the standard one.
            for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
                response.insert(it.key(), it.value());
            sendMessage(response);
        };
    });
}

// The shell opens the printer's settings once this request is answered.
QJsonObject MessageProcessor::handlePrinterConfig(const QJsonObject &request)
{
    PrinterManager *manager = m_service->printerManager();
    QString name = request.value(kPrinter).toString();
    // An empty or missing printer name falls back to the default printer, which must still be
    // known to the manager.
    if (name.isEmpty())
        name = manager->defaultPrinterName();
    if (!manager->findPrinter(name))
        return makeResponse(Error::InvalidPrinter, request);
    emit showPrinterConfigCommand(name);
    return makeResponse(Error::NoError, request);
}

// Settings are applied as they come: a bad paper size leaves the ones
// before it changed.
QJsonObject MessageProcessor::handleSetPrinterConfig(const QJsonObject &request)
{
    if (!request.contains(kPrinter)) {
        qCritical() << kPrinterMissing;
        return makeResponse(Error::InvalidPrinter, request);
    }
    const QJsonObject config = request.value(kPrinter).toObject();
    // Unlike the other printer commands, printer here is an object and the name sits inside it.
    Printer *printer = m_service->printerManager()->findPrinter(config.value(kName).toString());
    if (!printer)
        return makeResponse(Error::InvalidPrinter, request);

    if (config.contains(kNeedTopLogo))
        printer->setNeedTopLogo(config.value(kNeedTopLogo).toBool());
    if (config.contains(kNeedBottomLogo))
        printer->setNeedBottomLogo(config.value(kNeedBottomLogo).toBool());
    // Each axis missing from the request keeps its current value, so sending only horizontalOffset
    // moves the printer only horizontally.
    QPointF offset = printer->offset();
    if (config.contains(kHorizontalOffset))
        offset.setX(config.value(kHorizontalOffset).toDouble());
    if (config.contains(kVerticalOffset))
        offset.setY(config.value(kVerticalOffset).toDouble());
    printer->setOffset(offset);
    if (config.contains(kForceNoPageMargins))
        printer->setForceNoPageMargins(config.value(kForceNoPageMargins).toBool());
    if (config.contains(kAutoPageSize))
        printer->setAutoPageSize(config.value(kAutoPageSize).toBool());
    if (config.contains(kOrientation))
        printer->setOrientation(config.value(kOrientation).toInt());
    if (config.contains(kAutoOrientation))
        printer->setAutoOrientation(config.value(kAutoOrientation).toBool());

    const QJsonObject paperSize = config.value(kPaperSize).toObject();
    // A paper size counts only when both width and height are given; one alone is ignored and the
    // other settings are synced below.
    if (paperSize.contains(kWidth) && paperSize.contains(kHeight)) {
        const double width = paperSize.value(kWidth).toDouble();
        const double height = paperSize.value(kHeight).toDouble();
        // Zero or negative sizes are refused here, after the settings above were already applied.
        if (width <= 0 || height <= 0)
            return makeResponse(Error::InvalidPaperSize, request);
        qInfo() << "Change paper size to" << width << "*" << height;
        // The other settings are synced before the paper size is handed to the spooler.
        printer->sync();
        // A driver printer's paper is the spooler's. Driver printers live
        // as long as the manager, which waits for its spooler calls.
        if (printer->kind() == Printer::DriverKind) {
            answerFromSpooler(request, [printer, width, height](QJsonObject &) {
                printer->setPaperSize(QSizeF(width, height));
                return Error::NoError;
            });
            // Empty: the reply is sent once the spooler has taken the paper size.
            return QJsonObject();
        }
        printer->setPaperSize(QSizeF(width, height));
        return makeResponse(Error::NoError, request);
    }

    printer->sync();
    return makeResponse(Error::NoError, request);
}

QJsonObject MessageProcessor::handleGetPrinterConfig(const QJsonObject &request)
{
    Printer *printer = requestedPrinter(request);
    if (!printer)
        return makeResponse(Error::InvalidPrinter, request);

    const QPointF offset = printer->offset();
    QJsonObject config{
        {kName, printer->printerName()},
        {kNeedTopLogo, printer->needTopLogo()},
        {kNeedBottomLogo, printer->needBottomLogo()},
        {kForceNoPageMargins, printer->forceNoPageMargins()},
        {kAutoPageSize, printer->autoPageSize()},
        {kOrientation, printer->orientation()},
        {kAutoOrientation, printer->autoOrientation()},
        {kHorizontalOffset, offset.x()},
        {kVerticalOffset, offset.y()}};
    // Builds the paper object from a size, for both the direct and the spooler path.
    const auto paper = [](const QSizeF &size) {
        return QJsonObject{{kWidth, size.width()}, {kHeight, size.height()}};
    };
    // A driver printer's paper is the spooler's.
    if (printer->kind() == Printer::DriverKind) {
        // config is copied into the callback, and the driver printer's paper size is read only
        // when the spooler is asked.
        answerFromSpooler(request, [printer, config, paper](QJsonObject &response) {
            QJsonObject withPaper = config;
            withPaper.insert(kPaperSize, paper(printer->getPaperSize()));
            response.insert(kPrinter, withPaper);
            return Error::NoError;
        });
        return QJsonObject();
    }
    config.insert(kPaperSize, paper(printer->getPaperSize()));
    QJsonObject response = makeResponse(Error::NoError, request);
    response.insert(kPrinter, config);
    return response;
}

// Any printer of the spooler, the client's own or not. The count includes
// the jobs kept because they were printing.
QJsonObject MessageProcessor::handleClearPrintJobs(const QJsonObject &request)
{
    const QString name = request.value(kPrinter).toString();
    // The name is not checked against the client's printers; an empty or unknown name fails inside
    // the spooler call as InvalidPrinter.
    answerFromSpooler(request, [name](QJsonObject &response) {
        PrinterInfoEx spoolerPrinter(name);
        if (!spoolerPrinter.isValid())
            return Error::InvalidPrinter;
        response.insert(QStringLiteral("jobCount"), spoolerPrinter.clearJobs());
        response.insert(kPrinter, name);
        return Error::NoError;
    });
    return QJsonObject();
}

// The task in progress stays; the queue refuses to delete it.
QJsonObject MessageProcessor::handleClearUnfinishedTask(const QJsonObject &request)
{
    Printer *printer = requestedPrinter(request);
    if (!printer)
        return makeResponse(Error::InvalidPrinter, request);
    // The reply names the printer as sent in the request, whatever the count of tasks removed.
    printer->deleteUnfinishedTasks();
    QJsonObject response = makeResponse(Error::NoError, request);
    response.insert(kPrinter, request.value(kPrinter).toString());
    return response;
}

Printer *MessageProcessor::requestedPrinter(const QJsonObject &request) const
{
    const QString name = request.value(kPrinter).toString();
    // Only an empty name is logged; a name that matches no printer returns null silently.
    if (name.isEmpty()) {
        qCritical() << kPrinterMissing;
        return nullptr;
    }
    return m_service->printerManager()->findPrinter(name);
}

QJsonObject MessageProcessor::printerEntry(const Printer *printer)
{
    // Every listed printer is reported with status "enable"; only its name and type vary.
    return {{kName, printer->printerName()},
            {QStringLiteral("status"), QStringLiteral("enable")},
            {QStringLiteral("type"), printer->printerType()}};
}
