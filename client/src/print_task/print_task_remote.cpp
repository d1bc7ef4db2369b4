/*
 * Forwards a page's print request to a LAN peer and follows the peer's replies. transit() sends
 * the request, watches the peer's connection for errors and starts a single-shot timer. Any reply
 * stops the timer; processReceivedTaskData maps the peer's status onto the task's state and relays
 * the reply unchanged. No answer in time, a failed send or a lost link before the peer has
 * rendered each go through failUnanswered. finishFailed then marks the task and its documents
 * failed and finishes the task.
 */
#include "print_task_remote.h"

#include "adapter/remote/remote_connection.h"
#include "adapter/remote/remote_message_processor.h"
#include "log_excerpt.h"
#include "print_document.h"
#include "printer/printer_with_remote.h"
#include "printing_service.h"

#include <QtDebug>

namespace {

// Shared by every task: setAnswerTimeoutForTests changes it for each transit() started afterwards.
int answerTimeoutMs = 30000;

// Codes of RemoteMessageProcessor::parseTaskStatus.
enum PeerStatus { Other = 0, Accepted = 1, Refused = 2, PeerRendered = 3, PeerPrinted = 4, PeerFailed = 5 };

} // namespace

PrintTaskRemote::PrintTaskRemote(const TaskData &taskData, PrintingService *service, Printer *printer)
    : PrintTask(taskData, service, printer)
{
    // The peer's replies for this task arrive through receiveTaskData.
    connect(this, &PrintTask::receiveTaskData, this, &PrintTaskRemote::processReceivedTaskData);
    m_answerTimer.setSingleShot(true);
    connect(&m_answerTimer, &QTimer::timeout, this,
            [this] { failUnanswered(QStringLiteral("no answer from the peer")); });
}

PrintTaskRemote::~PrintTaskRemote() = default;

void PrintTaskRemote::setAnswerTimeoutForTests(int ms)
{
    answerTimeoutMs = ms;
}

void PrintTaskRemote::fail(const Error &error)
{
    qCritical() << "Task" << logExcerpt(taskID()) << "get error" << error.code();
}

void PrintTaskRemote::render()
{
    qWarning() << "Task" << logExcerpt(taskID()) << "get rendered";
}

void PrintTaskRemote::transit()
{
    // Answered while its start was on its way (its printer or peer went):
    // the peer must not print what the page was told failed.
    if (taskState() != Received)
        return;
    QByteArray request =
        RemoteMessageProcessor::toByteArray(RemoteMessageProcessor::createPrintRequest(getTaskData()));
    // A write of 0 bytes means nothing reached the peer, so the task fails at once instead of
    // waiting out the timer.
    if (printer()->writeRawData(taskID(), request) == 0) {
        failUnanswered(QStringLiteral("not connected"));
        return;
    }
    if (auto *remote = qobject_cast<PrinterWithRemote *>(printer())) {
        // UniqueConnection keeps a second transit() on the same connection from adding a second
        // handler.
        if (RemoteConnection *connection = remote->connection())
            connect(connection, &RemoteConnection::error, this, &PrintTaskRemote::onConnectionLost,
                    Qt::UniqueConnection);
    }
    // Armed only after the request is written. The first reply stops it for good
    // (processReceivedTaskData), so it bounds only the wait for that reply.
    m_answerTimer.start(answerTimeoutMs);
}

void PrintTaskRemote::answerRemoved(const Error &error)
{
    stopWaitingForPeer();
    PrintTask::answerRemoved(error);
}

void PrintTaskRemote::stopWaitingForPeer()
{
    m_answerTimer.stop();
    if (auto *remote = qobject_cast<PrinterWithRemote *>(printer())) {
        if (RemoteConnection *connection = remote->connection())
            disconnect(connection, &RemoteConnection::error, this, &PrintTaskRemote::onConnectionLost);
    }
}

void PrintTaskRemote::processReceivedTaskData(const QJsonObject &reply)
{
    m_answerTimer.stop();
    switch (RemoteMessageProcessor::parseTaskStatus(reply)) {
    case Accepted:
        setTaskState(DownloadingResources);
        emit printer()->finishDownload(this);
        break;
    case PeerRendered:
        setTaskState(Rendered);
        emit printer()->finishRender(this);
        break;
    case PeerPrinted:
        setTaskState(Printed);
        service()->finish(this);
        break;
    case Refused:
    case PeerFailed:
        // The peer's own code and text reach the page in its message.
        finishFailed(Error(Error::SyntaxError));
        break;
    default:
        break;
    }
    // Set for every reply, even an unrecognised status. After that, a later failure is reported as
    // a print result rather than a response to the request.
    m_relayed = true;
    emit sendMessage(reply);
}

void PrintTaskRemote::onConnectionLost()
{
    // A lost link after the peer has rendered leaves the task as it stands.
    if (taskState() < Rendered)
        failUnanswered(QStringLiteral("disconnected from the peer"));
}

void PrintTaskRemote::failUnanswered(const QString &cause)
{
    qWarning() << "Task" << logExcerpt(taskID()) << "failed:" << logExcerpt(cause);
    stopWaitingForPeer();
    Error error(Error::SyntaxError);
    error.setDetail(cause);
    finishFailed(error);

    // The page hears of it in the form it expects at this point: the answer
    // to its request, or the result of a request the peer took.
    QJsonObject message;
    // Once the page has seen a peer message, it gets a result carrying this failure and the
    // document statuses; before that, it gets the answer to its request.
    if (m_relayed) {
        message = printResultMessage();
        addFailure(message);
        message.insert(QStringLiteral("printStatus"), documentStatuses());
    } else {
        message = buildPrintResponse();
    }
    message.insert(QStringLiteral("msg"), cause);
    emit sendMessage(message);
}

void PrintTaskRemote::finishFailed(const Error &error)
{
    setError(error);
    for (PrintDocument *document : documents()) {
        // A document that already carries an error keeps it; only error-free ones become
        // CanceledDocument.
        if (document->error().code() == Error::NoError)
            document->setError(Error(Error::CanceledDocument));
    }
    setTaskState(Failed);
    service()->finish(this);
    emit printer()->finishTask(this);
}
