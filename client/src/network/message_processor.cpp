#include "message_processor.h"

#include "configuration.h"
#include "general_config.h"
#include "json_envelope_reader.h"
#include "load_monitor.h"
#include "log_excerpt.h"
#include "print_task.h"
#include "print_task_preprocessor.h"
#include "printer/printer.h"
#include "printer_info_ex.h"
#include "printer_manager.h"
#include "printing_service.h"
#include "program_version.h"
#include "protocol_keys.h"
#include "spooler.h"

#include <QAbstractNetworkCache>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSet>
#include <QtDebug>

#include <atomic>

using namespace ProtocolKeys;

namespace {

const char kPrinterMissing[] = "Parse json data but can't find printer.";
// The deepest nesting the JSON parser reads.
const int kMaxJsonDepth = 1024;

GeneralConfig *generalConfig()
{
    return Configuration::instance()->generalConfig();
}

// What a reply needs of its request: the envelope's keys.
QJsonObject envelopeOf(const QJsonObject &request)
{
    QJsonObject envelope;
    for (const QLatin1String &key : {kCmd, kRequestID}) {
        if (request.contains(key))
            envelope.insert(key, request.value(key));
    }
    const QJsonObject task = request.value(kTask).toObject();
    if (task.contains(kTaskID))
        envelope.insert(kTask, QJsonObject{{kTaskID, task.value(kTaskID)}});
    return envelope;
}

qint64 textBytes(const QJsonObject &object)
{
    qint64 bytes = 0;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        bytes += it.key().size() * qint64(sizeof(QChar));
        if (it.value().isString())
            bytes += it.value().toString().size() * qint64(sizeof(QChar));
        else if (it.value().isObject())
            bytes += textBytes(it.value().toObject());
    }
    return bytes;
}

// A request ID whose JSON text is longer is echoed from text made where
// the request is parsed, and an error answer leaves it out.
constexpr qint64 MaxEchoedBytes = 64 * 1024;

// A stand-in for a large request ID, unlike any a page sends by chance.
QString echoStandIn()
{
    static std::atomic<quint64> made{0};
    return QStringLiteral("\u0001echo-%1").arg(++made);
}

// The members of an object's JSON text, without its braces.
QByteArray membersText(const QJsonObject &object)
{
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// The requests of all pages that wait for the printers, in bytes of their
// text: they are kept whole.
qint64 s_waitingRequestBytes = 0;
constexpr qint64 WaitingRequestByteLimit = 64 * 1024 * 1024;
// A kept request holds its parsed form, which takes up to twice as much as
// its UTF-8 text, and a print also that text.
qint64 waitingRequestBytes(qint64 textBytes)
{
    return textBytes * 3;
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
    m_defaultPrinterPoll.setInterval(Spooler::AnswerPollMs);
    // Looks again at each tick, not at each look's end: a spooler that is
    // away ends a look at once.
    connect(&m_defaultPrinterPoll, &QTimer::timeout, this, [this] { handleWaitingRequests(true); });
    connect(service->printerManager(), &PrinterManager::defaultPrinterLookedUp, this,
            [this] { handleWaitingRequests(false); });
    connect(service->printerManager(), &PrinterManager::printersKnown, this,
            [this] { handleWaitingRequests(false); });
}

MessageProcessor::~MessageProcessor()
{
    for (const WaitingRequest &waiting : qAsConst(m_waiting))
        s_waitingRequestBytes -= waiting.bytes;
}

QString MessageProcessor::process(const QString &message)
{
    return processUtf8(message.toUtf8());
}

MessageProcessor::ParsedRequest MessageProcessor::parse(const QByteArray &json)
{
    ParsedRequest parsed;
    parsed.textBytes = json.size();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        parsed.invalidReply = invalidJsonResponse(json, parseError);
        parsed.parseFailure = parseError.errorString();
        parsed.excerpt = logExcerpt(json);
        return parsed;
    }
    parsed.request = document.object();
    const QJsonValue cmd = parsed.request.value(kCmd);
    if (!cmd.isString())
        parsed.excerpt = logExcerpt(json);
    else if (cmd.toString() == QLatin1String("print"))
        parsed.printText = json;
    // Its answer takes the text written here: copying and writing it where
    // pages are answered holds every page for as long as it takes.
    const QJsonValue requestID = parsed.request.value(kRequestID);
    if (json.size() > MaxEchoedBytes && parsed.printText.isNull() && requestID.isString()) {
        const QString id = requestID.toString();
        if (id.size() > MaxEchoedBytes / 6) {
            const QByteArray text = QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact);
            if (text.size() - 2 > MaxEchoedBytes) {
                parsed.echoText = text.mid(1, text.size() - 2);
                parsed.echoStandIn = echoStandIn();
                parsed.request.insert(kRequestID, parsed.echoStandIn);
            }
        }
    }
    return parsed;
}

QString MessageProcessor::processUtf8(const QByteArray &json)
{
    return processParsed(parse(json));
}

QString MessageProcessor::processParsed(ParsedRequest parsed)
{
    if (!parsed.invalidReply.isEmpty()) {
        qWarning().noquote() << "parse JSON data failed" << parsed.parseFailure << parsed.excerpt;
        sendMessage(parsed.invalidReply);
        return QString();
    }
    QJsonObject request = std::move(parsed.request);
    if (!parsed.echoStandIn.isEmpty())
        m_echoes.insert(parsed.echoStandIn, std::move(parsed.echoText));
    const QJsonValue requestID = request.value(kRequestID);
    const QString result = requestID.isString() ? requestID.toString() : QString();

    const QJsonValue cmd = request.value(kCmd);
    if (!cmd.isString()) {
        qWarning().noquote() << "Command not found" << parsed.excerpt;
        sendMessage(makeResponse(Error::InvalidCommand, request));
        return result;
    }

    const QString command = cmd.toString();
    if (command == QLatin1String("print")) {
        emit commandReceived();
        // Only a print keeps its text.
        handlePrint(std::move(parsed.printText), request);
        return result;
    }
    const Handler handler = handlerOf(command);
    if (!handler) {
        sendMessage(makeResponse(Error::InvalidCommand, request));
        return result;
    }
    emit commandReceived();
    if (!waitsForPrinters(QByteArray(), request, false, parsed.textBytes))
        answer(handler, request);
    return result;
}

MessageProcessor::Handler MessageProcessor::handlerOf(const QString &command)
{
    for (const Command &entry : s_commands) {
        if (command == QLatin1String(entry.name))
            return entry.handler;
    }
    return nullptr;
}

void MessageProcessor::answer(Handler handler, const QJsonObject &request)
{
    // Empty: the reply follows once the spooler has answered.
    const QJsonObject reply = (this->*handler)(request);
    if (!reply.isEmpty())
        sendMessage(reply);
}

void MessageProcessor::sendMessage(const QJsonObject &message)
{
    if (echoOf(message)) {
        sendSpliced(message, {});
        return;
    }
    const QByteArray utf8 = QJsonDocument(message).toJson(QJsonDocument::Compact);
    if (fitsAnswerRoom(message, utf8.size()))
        emitAnswer(utf8);
}

void MessageProcessor::sendWithText(const QJsonObject &answer, QLatin1String key,
                                    const PrinterListText::Text &value)
{
    sendSpliced(answer, {{key, value.json.toUtf8()}});
}

// The text is written as QJsonDocument writes an object: its keys sorted,
// compact.
void MessageProcessor::sendSpliced(const QJsonObject &answer, QMap<QString, QByteArray> texts)
{
    if (const QByteArray *echo = echoOf(answer))
        texts.insert(kRequestID, *echo);
    // Shared, not copied, until the text is put together.
    QList<QByteArray> pieces;
    const auto addMember = [&pieces](const QByteArray &text) {
        if (!pieces.isEmpty())
            pieces.append(QByteArrayLiteral(","));
        pieces.append(text);
    };
    QJsonObject between;
    const auto endBetween = [&] {
        if (!between.isEmpty())
            addMember(membersText(between));
        between = QJsonObject();
    };
    auto text = texts.constBegin();
    for (auto it = answer.constBegin(); it != answer.constEnd() || text != texts.constEnd();) {
        if (text != texts.constEnd() && (it == answer.constEnd() || text.key() <= it.key())) {
            endBetween();
            addMember('"' + text.key().toUtf8() + "\":");
            pieces.append(text.value());
            if (it != answer.constEnd() && it.key() == text.key())
                ++it;
            ++text;
        } else {
            between.insert(it.key(), it.value());
            ++it;
        }
    }
    endBetween();
    qint64 bytes = 2;
    for (const QByteArray &piece : qAsConst(pieces))
        bytes += piece.size();
    if (!fitsAnswerRoom(answer, bytes))
        return;
    QByteArray utf8;
    utf8.reserve(int(bytes));
    utf8 += '{';
    for (const QByteArray &piece : qAsConst(pieces))
        utf8 += piece;
    utf8 += '}';
    forgetEcho(answer);
    emitAnswer(utf8);
}

const QByteArray *MessageProcessor::echoOf(const QJsonObject &answer) const
{
    if (m_echoes.isEmpty())
        return nullptr;
    const QJsonValue id = answer.value(kRequestID);
    if (!id.isString())
        return nullptr;
    const auto found = m_echoes.constFind(id.toString());
    return found == m_echoes.constEnd() ? nullptr : &found.value();
}

// Once the request is answered.
void MessageProcessor::forgetEcho(const QJsonObject &answer)
{
    if (echoOf(answer))
        m_echoes.remove(answer.value(kRequestID).toString());
}

bool MessageProcessor::fitsAnswerRoom(const QJsonObject &answer, qint64 bytes)
{
    const qint64 room = answerRoom();
    if (bytes <= room)
        return true;
    refuseAnswer(answer, bytes, room);
    return false;
}

void MessageProcessor::emitAnswer(const QByteArray &text)
{
    qDebug().noquote() << "result message" << logExcerpt(text);
    emit resulted(text);
}

qint64 MessageProcessor::answerRoom() const
{
    return m_answerRoom ? qMin(m_answerRoom(), MaxAnswerBytes) : MaxAnswerBytes;
}

// The error answer echoes the envelope unless that alone is large: the
// page is still told, and what waits for it stays near the bound.
void MessageProcessor::refuseAnswer(const QJsonObject &answer, qint64 bytes, qint64 room)
{
    QJsonObject envelope = envelopeOf(answer);
    // An answer's task ID is its own key; a request's is inside its task.
    const QJsonValue taskID = answer.value(kTaskID);
    if (taskID.isString())
        envelope.insert(kTask, QJsonObject{{kTaskID, taskID}});
    if (echoOf(answer) || textBytes(envelope) > MaxEchoedBytes)
        envelope = QJsonObject();
    forgetEcho(answer);
    const qint64 waiting = MaxAnswerBytes - qMax<qint64>(room, 0);
    const QString bound = QStringLiteral("the %1 bytes (16 MiB) that may wait to be sent to a page")
                              .arg(MaxAnswerBytes);
    QString detail = QStringLiteral("The answer of %1 bytes is more than %2").arg(bytes).arg(bound);
    if (waiting > 0)
        detail += QStringLiteral(", of which %1 bytes wait already").arg(waiting);
    Error error(Error::TaskQueueOverflow);
    error.setDetail(detail + QLatin1Char('.'));
    qWarning().noquote() << "Answer of" << bytes << "bytes not sent:" << error.detail();
    const QJsonObject refused = makeFailure(error, envelope);
    emit resulted(QJsonDocument(refused).toJson(QJsonDocument::Compact));
    // Within the 123 bytes of a close frame's reason.
    emit answerRefused(QStringLiteral("An answer of %1 bytes is more than may wait to be sent (16 MiB)").arg(bytes));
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

// Broken text is answered without the request's keys. Text nested too deep
// is otherwise sound: its "cmd" and "requestID" are echoed, so that the page
// knows which request failed, with the cause.
QJsonObject MessageProcessor::invalidJsonResponse(const QByteArray &json, const QJsonParseError &parseError)
{
    if (parseError.error != QJsonParseError::DeepNesting)
        return makeResponse(Error::InvalidJson, QJsonObject());
    QJsonObject response = makeResponse(Error::InvalidJson, JsonEnvelopeReader::read(json, {kCmd, kRequestID}));
    response.insert(QStringLiteral("detail"), QStringLiteral("The request is nested deeper than %1 levels").arg(kMaxJsonDepth));
    return response;
}

QJsonObject MessageProcessor::makeFailure(const Error &error, const QJsonObject &request)
{
    QJsonObject response = makeResponse(error.code(), request);
    if (!error.detail().isEmpty())
        response.insert(QStringLiteral("detail"), error.detail());
    return response;
}

bool MessageProcessor::waitsForPrinters(const QByteArray &message, const QJsonObject &request, bool print,
                                        qint64 textBytes)
{
    // A print naming a printer still waits behind the page's earlier ones:
    // they go to the printers in the order the page sent them.
    const bool behindPrint = print && m_waitingPrints > 0;
    if (!behindPrint && !mustWait(request, print))
        return false;
    const qint64 bytes = waitingRequestBytes(textBytes);
    if (s_waitingRequestBytes + bytes > WaitingRequestByteLimit) {
        if (!behindPrint)
            return false;
        // Started now it would overtake the page's prints that wait.
        Error refused(Error::TaskQueueOverflow);
        refused.setDetail(QT_TRANSLATE_NOOP("QObject", "prints waiting for the default printer hold %1 MiB; this "
                                                       "page's earlier prints wait, send this one again later"),
                          {QString::number(WaitingRequestByteLimit / (1024 * 1024))});
        sendMessage(makeFailure(refused, request));
        return true;
    }
    s_waitingRequestBytes += bytes;
    m_waiting.append({print, message, request, bytes, QElapsedTimer()});
    m_waiting.last().waited.start();
    m_waitingPrints += print ? 1 : 0;
    // Not started again by each request: a page asking often would put off
    // the end of every wait.
    if (!m_defaultPrinterPoll.isActive())
        m_defaultPrinterPoll.start();
    return true;
}

bool MessageProcessor::mustWait(const QJsonObject &request, bool print) const
{
    if (namesPrinter(request, print))
        return !m_service->printerManager()->arePrintersKnown();
    return print && !defaultPrinterReady();
}

void MessageProcessor::handleWaitingRequests(bool lookAgain)
{
    PrinterManager *manager = m_service->printerManager();
    const bool known = manager->isDefaultPrinterKnown();
    QList<WaitingRequest> ready;
    // In the order they came: a print still waiting holds back the prints
    // behind it.
    bool printHeld = false;
    bool defaultAwaited = false;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        const bool held = (it->print && printHeld)
                          || (mustWait(it->request, it->print) && !it->waited.hasExpired(Spooler::printWaitMs()));
        if (held) {
            printHeld = printHeld || it->print;
            defaultAwaited = defaultAwaited || (it->print && !namesPrinter(it->request, true));
            ++it;
            continue;
        }
        s_waitingRequestBytes -= it->bytes;
        m_waitingPrints -= it->print ? 1 : 0;
        ready.append(std::move(*it));
        it = m_waiting.erase(it);
    }
    if (m_waiting.isEmpty())
        m_defaultPrinterPoll.stop();
    else if (lookAgain && defaultAwaited)
        manager->lookUpDefaultPrinter();
    for (WaitingRequest &waiting : ready) {
        if (!waiting.print) {
            if (const Handler handler = handlerOf(waiting.request.value(kCmd).toString()))
                answer(handler, waiting.request);
            continue;
        }
        // A default the client did not take up in time fails as any printer
        // it does not have.
        if (known || namesPrinter(waiting.request, true)) {
            startPrint(waiting.message, waiting.request);
            continue;
        }
        Error error(Error::InvalidPrinter);
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "the default printer is not known: %1"),
                        {QStringLiteral("the print spooler did not answer within %1 ms").arg(Spooler::printWaitMs())});
        qWarning() << "A print naming no printer fails:" << error.detail();
        sendMessage(makeFailure(error, waiting.request));
    }
}

// The default is known, and is one of the client's printers unless the
// spooler names none: early in a start the spooler names it before the
// client has listed and set up its printers.
bool MessageProcessor::defaultPrinterReady() const
{
    PrinterManager *manager = m_service->printerManager();
    if (!manager->isDefaultPrinterKnown())
        return false;
    const QString name = manager->defaultPrinterName();
    return name.isEmpty() || manager->findPrinter(name);
}

// A print names one in its task, another command in its own "printer".
bool MessageProcessor::namesPrinter(const QJsonObject &request, bool print)
{
    if (!print)
        return request.contains(kPrinter);
    return !request.value(kTask).toObject().value(kPrinter).toString().isEmpty();
}

void MessageProcessor::handlePrint(const QByteArray &message, QJsonObject &request)
{
    // A print lacking what every print needs is refused at once, not after
    // a wait for a printer it would never use.
    const Error malformed = PrintTaskPreprocessor::checkRequiredParts(request);
    if (malformed.code() != Error::NoError) {
        sendMessage(makeResponse(malformed.code(), request));
        return;
    }
    if (!waitsForPrinters(message, request, true, message.size()))
        startPrint(message, request);
}

void MessageProcessor::startPrint(const QByteArray &message, QJsonObject &request)
{
    auto [error, task] = m_service->handlePrintTaskJson(message, request, m_site);
    if (error.code() != Error::NoError || !task) {
        sendMessage(makeFailure(error, request));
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

    // Each known task once, however often the request names it, and none
    // built when theirs cannot be sent: what the answer takes is bounded by
    // what the site holds and by the room of the page's connection. Only
    // the look-ups, as cheap as parsing, follow the request's length.
    QList<PrintTask *> tasks;
    QSet<PrintTask *> named;
    const qint64 room = answerRoom();
    qint64 bytes = 0;
    const QJsonArray idList = ids.toArray();
    for (const QJsonValue &id : idList) {
        PrintTask *task = m_service->printerManager()->findTaskInAllPrinters({m_site, id.toString()});
        if (!task || named.contains(task))
            continue;
        named.insert(task);
        bytes += task->statusBytes();
        if (bytes > room) {
            refuseAnswer(request, bytes, room);
            return QJsonObject();
        }
        tasks.append(task);
    }
    QJsonArray statuses;
    for (PrintTask *task : qAsConst(tasks))
        statuses.append(task->generateStatus());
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

// Printer commands.

// The lists are copied as the printer manager keeps them ready.
QJsonObject MessageProcessor::handleGetPrinters(const QJsonObject &request)
{
    PrinterManager *manager = m_service->printerManager();
    QJsonObject response = makeResponse(Error::NoError, request);
    response.insert(QStringLiteral("defaultPrinter"), manager->hasPrinters() ? manager->defaultPrinterName() : QString());
    sendWithText(response, QLatin1String("printers"), manager->listText().all());
    return QJsonObject();
}

// Printers of LAN peers and shares of other computers are left out.
QJsonObject MessageProcessor::handleGetLocalPrinters(const QJsonObject &request)
{
    sendWithText(makeResponse(Error::NoError, request), QLatin1String("printers"),
                 m_service->printerManager()->listText().local());
    return QJsonObject();
}

// Any name succeeds: a printer neither the client nor the spooler knows
// simply has no tasks and no jobs.
QJsonObject MessageProcessor::handleGetPrinterInfo(const QJsonObject &request)
{
    if (!request.contains(kPrinter))
        return makeResponse(Error::InvalidPrinter, request);
    const QString name = request.value(kPrinter).toString();
    const Printer *printer = m_service->printerManager()->findPrinter(name);
    const int memoryTaskNum = printer ? printer->taskCount() : 0;
    return answerFromSpooler(request, name, [name, memoryTaskNum](QJsonObject &response) -> Error {
        PrinterInfoEx spoolerPrinter(name);
        int jobs = 0;
        if (spoolerPrinter.isValid())
            jobs = spoolerPrinter.jobCount();
        // No number read is no number to give.
        if ((!spoolerPrinter.isValid() || jobs < 0) && Spooler::lastErrorIsUnanswered())
            return Error::spoolerAway(Spooler::lastError());
        const QJsonObject info{{QStringLiteral("memoryTaskNum"), memoryTaskNum},
                               {QStringLiteral("printerTaskNum"), jobs}};
        response.insert(QStringLiteral("printerInfo"), info);
        response.insert(kPrinter, name);
        return Error();
    });
}

QJsonObject MessageProcessor::answerFromSpooler(const QJsonObject &request, const QString &keptText,
                                                const std::function<Error(QJsonObject &response)> &ask)
{
    const QJsonObject envelope = envelopeOf(request);
    const QByteArray *echo = echoOf(request);
    const qint64 kept = textBytes(envelope) + keptText.size() * qint64(sizeof(QChar)) + (echo ? echo->size() : 0);
    const bool started = m_service->printerManager()->callSpoolerForPage(
        this, kept, [this, envelope, ask]() -> std::function<void()> {
            // A failure left on this thread by an earlier call is not this one's.
            Spooler::setLastError(QString());
            QJsonObject extra;
            const Error error = ask(extra);
            return [this, envelope, error, extra] {
                QJsonObject response = makeFailure(error, envelope);
                for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
                    response.insert(it.key(), it.value());
                sendMessage(response);
            };
        });
    if (started)
        return QJsonObject();
    Error refused(Error::TaskQueueOverflow);
    refused.setDetail(QT_TRANSLATE_NOOP("QObject", "too many requests wait for the print spooler; ask again later"),
                      {});
    return makeFailure(refused, request);
}

// The shell opens the printer's settings once this request is answered.
QJsonObject MessageProcessor::handlePrinterConfig(const QJsonObject &request)
{
    PrinterManager *manager = m_service->printerManager();
    QString name = request.value(kPrinter).toString();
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
    Printer *printer = m_service->printerManager()->findPrinter(config.value(kName).toString());
    if (!printer)
        return makeResponse(Error::InvalidPrinter, request);

    if (config.contains(kNeedTopLogo))
        printer->setNeedTopLogo(config.value(kNeedTopLogo).toBool());
    if (config.contains(kNeedBottomLogo))
        printer->setNeedBottomLogo(config.value(kNeedBottomLogo).toBool());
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
    if (paperSize.contains(kWidth) && paperSize.contains(kHeight)) {
        const double width = paperSize.value(kWidth).toDouble();
        const double height = paperSize.value(kHeight).toDouble();
        if (width <= 0 || height <= 0)
            return makeResponse(Error::InvalidPaperSize, request);
        qInfo() << "Change paper size to" << width << "*" << height;
        printer->sync();
        // A driver printer's paper is the spooler's. Driver printers live
        // as long as the manager, which waits for its spooler calls.
        if (printer->kind() == Printer::DriverKind) {
            return answerFromSpooler(request, QString(), [printer, width, height](QJsonObject &) -> Error {
                if (!printer->setPaperSize(QSizeF(width, height)) && Spooler::lastErrorIsUnanswered())
                    return Error::spoolerAway(Spooler::lastError());
                return Error();
            });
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
    const auto paper = [](const QSizeF &size) {
        return QJsonObject{{kWidth, size.width()}, {kHeight, size.height()}};
    };
    // A driver printer's paper is the spooler's.
    if (printer->kind() == Printer::DriverKind) {
        return answerFromSpooler(request, QString(), [printer, config, paper](QJsonObject &response) -> Error {
            const QSizeF size = printer->getPaperSize();
            if (size.width() < 0 && Spooler::lastErrorIsUnanswered())
                return Error::spoolerAway(Spooler::lastError());
            QJsonObject withPaper = config;
            withPaper.insert(kPaperSize, paper(size));
            response.insert(kPrinter, withPaper);
            return Error();
        });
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
    return answerFromSpooler(request, name, [name](QJsonObject &response) -> Error {
        PrinterInfoEx spoolerPrinter(name);
        if (!spoolerPrinter.isValid())
            return Spooler::lastErrorIsUnanswered() ? Error::spoolerAway(Spooler::lastError())
                                                    : Error(Error::InvalidPrinter);
        const int jobs = spoolerPrinter.clearJobs();
        if (jobs < 0 && Spooler::lastErrorIsUnanswered())
            return Error::spoolerAway(Spooler::lastError());
        response.insert(QStringLiteral("jobCount"), jobs);
        response.insert(kPrinter, name);
        return Error();
    });
}

// Only the page's own site's tasks; the task in progress stays.
QJsonObject MessageProcessor::handleClearUnfinishedTask(const QJsonObject &request)
{
    Printer *printer = requestedPrinter(request);
    if (!printer)
        return makeResponse(Error::InvalidPrinter, request);
    printer->deleteUnfinishedTasks(m_site);
    QJsonObject response = makeResponse(Error::NoError, request);
    response.insert(kPrinter, request.value(kPrinter).toString());
    return response;
}

Printer *MessageProcessor::requestedPrinter(const QJsonObject &request) const
{
    const QString name = request.value(kPrinter).toString();
    if (name.isEmpty()) {
        qCritical() << kPrinterMissing;
        return nullptr;
    }
    return m_service->printerManager()->findPrinter(name);
}
