/*
 * Keeps one peer link in three states: open() moves Down to Opening on a fresh socket, onConnected
 * reaches Connected, and onDisConnected, directly or through abandon, returns to Down and
 * schedules the next open while printers are bound. Four timers drive it: one bounds an open, one
 * reopens, one pings and one waits for the pong. Replies go to the handler for their cmd or else
 * to the task their taskID names.
 */
#include "remote_connection.h"

#include "error.h"
#include "log_excerpt.h"
#include "print_task.h"
#include "printer/printer_with_remote.h"
#include "remote_message_processor.h"

#include <QWebSocket>
#include <QtDebug>

#include <algorithm>

namespace {

// Zero means url() uses PeerPort. These values are process-wide; a change reaches only timers
// started and connections made after it.
quint16 portOverride = 0;
int firstReopenMs = 2000;
int maxReopenMs = 60000;
int openTimeoutMs = 10000;
int pingMs = 30000;
int pongTimeoutMs = 60000;

} // namespace

RemoteConnection::RemoteConnection(const QString &host)
    : m_host(host)
    , m_nextReopenMs(firstReopenMs)
{
    m_handlers.insert(QStringLiteral("getLocalPrinters"),
                      [this](const QJsonObject &reply) { onGetLocalPrinters(reply); });

    m_openTimer.setSingleShot(true);
    // An open that hangs (a peer that accepts but never answers the
    // handshake) is given up.
    connect(&m_openTimer, &QTimer::timeout, this, &RemoteConnection::abandon);
    m_reopenTimer.setSingleShot(true);
    connect(&m_reopenTimer, &QTimer::timeout, this, &RemoteConnection::open);
    connect(&m_pingTimer, &QTimer::timeout, this, &RemoteConnection::onPingTimer);
    m_pongTimer.setSingleShot(true);
    connect(&m_pongTimer, &QTimer::timeout, this, [this] {
        qWarning() << url() << "no pong from the peer, dropping the link.";
        abandon();
    });
    connect(this, &RemoteConnection::updatePrinters, this, &RemoteConnection::tryGetPrinters);

    // Last, so every timer is wired before open() starts the open timer; an empty host leaves the
    // link Down.
    open();
}

RemoteConnection::~RemoteConnection()
{
    // Cut off before the abort so its disconnected signal does not run onDisConnected, which would
    // schedule a reopen, emit error and fail tasks during destruction. The socket is a child and
    // goes with this object.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void RemoteConnection::addPrinter(PrinterWithRemote *printer)
{
    m_printers.insert(printer->printerName(), printer);
    // scheduleReopen skips an empty map, so a link lost while no printer was bound has no reopen
    // pending; the first printer bound starts one.
    if (m_state == Down && !m_reopenTimer.isActive())
        scheduleReopen();
}

void RemoteConnection::removePrinter(PrinterWithRemote *printer)
{
    for (auto it = m_printers.begin(); it != m_printers.end();) {
        if (it.value() == printer)
            it = m_printers.erase(it);
        else
            ++it;
    }
    // Nobody waits for the peer any more, so a pending reopen is cancelled; an open link stays
    // open.
    if (m_printers.isEmpty())
        m_reopenTimer.stop();
}

int RemoteConnection::reopenDelayMs() const
{
    return m_reopenTimer.isActive() ? m_reopenTimer.interval() : -1;
}

// A peer that starts again says hello before it listens: a hello that
// finds it not listening yet leaves the next try 2 s away, not a minute.
// Hellos one after another open one link at a time, spaced by the gap.
void RemoteConnection::peerHeard()
{
    if (m_state != Down || !m_reopenTimer.isActive())
        return;
    m_nextReopenMs = firstReopenMs;
    // Example with the 1000 ms gap: a last open 300 ms ago gives a delay of 700 ms, one 1500 ms
    // ago gives 0, and a link never opened counts as a full gap ago. A delay longer than the time
    // left changes nothing.
    const qint64 sinceOpen = m_sinceOpen.isValid() ? m_sinceOpen.elapsed() : HeardReopenGapMs;
    const int delay = int(std::max<qint64>(0, HeardReopenGapMs - sinceOpen));
    if (delay < m_reopenTimer.remainingTime())
        m_reopenTimer.start(delay);
}

qint64 RemoteConnection::sendTextMessage(const QString &message)
{
    if (m_state != Connected)
        return 0;
    return m_socket->sendTextMessage(message);
}

void RemoteConnection::sendJson(const QJsonObject &object)
{
    sendTextMessage(QString::fromUtf8(RemoteMessageProcessor::toByteArray(object)));
}

void RemoteConnection::setPortForTests(quint16 port)
{
    portOverride = port;
}

void RemoteConnection::setTimingsForTests(int firstReopen, int maxReopen, int openTimeout)
{
    firstReopenMs = firstReopen;
    maxReopenMs = maxReopen;
    openTimeoutMs = openTimeout;
}

void RemoteConnection::setKeepAliveForTests(int ping, int pongTimeout)
{
    pingMs = ping;
    pongTimeoutMs = pongTimeout;
}

void RemoteConnection::tryGetPrinters()
{
    sendJson(RemoteMessageProcessor::createGetPrintersRequest());
}

QString RemoteConnection::url() const
{
    return QStringLiteral("ws://%1:%2").arg(m_host).arg(portOverride ? portOverride : PeerPort);
}

// A printer name without an address leaves the host empty: such a link
// cannot reach anybody and stays down without opening a socket.
void RemoteConnection::open()
{
    if (m_host.isEmpty() || m_state != Down)
        return;
    // The old socket is cut off before the abort so its disconnected signal cannot reach
    // onDisConnected and mark the new link down.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    m_socket->setMaxAllowedIncomingFrameSize(MaxIncomingMessageSize);
    m_socket->setMaxAllowedIncomingMessageSize(MaxIncomingMessageSize);
    connect(m_socket, &QWebSocket::connected, this, &RemoteConnection::onConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &RemoteConnection::onDisConnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this,
            &RemoteConnection::textMessageReceived);
    connect(m_socket, &QWebSocket::pong, this, [this] { m_pongTimer.stop(); });
    m_state = Opening;
    m_sinceOpen.start();
    m_openTimer.start(openTimeoutMs);
    m_socket->open(QUrl(url()));
}

void RemoteConnection::onConnected()
{
    qInfo() << m_socket->requestUrl() << "connected.";
    m_openTimer.stop();
    m_state = Connected;
    m_connected = true;
    m_nextReopenMs = firstReopenMs;
    m_pingTimer.start(pingMs);
    // Asked on every connect, which is why a listing that finds the link Opening only waits for
    // getPrinters.
    sendJson(RemoteMessageProcessor::createGetPrintersRequest());
}

void RemoteConnection::onDisConnected()
{
    if (m_state == Down)
        return;
    qWarning() << url() << "disConnected.";
    m_openTimer.stop();
    m_pingTimer.stop();
    m_pongTimer.stop();
    m_state = Down;
    m_connected = false;
    // Before error is emitted: a listener may release this connection, and release only deletes it
    // later, so the tasks below still fail.
    scheduleReopen();
    emit error();
    failWaitingTasks();
}

// The tasks the peer took have failed above with a cause of their own.
void RemoteConnection::failWaitingTasks()
{
    const QList<PrinterWithRemote *> printers = m_printers.values();
    for (PrinterWithRemote *printer : printers) {
        Error gone(Error::InvalidPrinter);
        gone.setDetail(QT_TRANSLATE_NOOP("QObject", "the peer of printer %1 went away before the task was sent"),
                       {printer->printerName()});
        printer->failWaitingTasks(gone);
    }
}

void RemoteConnection::abandon()
{
    // Cut off after onDisConnected so the socket's own late disconnected signal does not report
    // the loss twice.
    QWebSocket *socket = m_socket;
    onDisConnected();
    socket->disconnect(this);
    socket->abort();
}

// The pong deadline runs from the first unanswered ping; with nothing
// waiting there is nobody to tell, so the link is left alone.
void RemoteConnection::onPingTimer()
{
    if (!hasWaitingTasks()) {
        m_pongTimer.stop();
        return;
    }
    // Example with 30 s pings and a 60 s wait: an unanswered ping at 30 s sets the deadline at 90
    // s, later pings leave it running, and a pong stops it so the next ping starts a fresh one.
    if (!m_pongTimer.isActive())
        m_pongTimer.start(pongTimeoutMs);
    m_socket->ping();
}

bool RemoteConnection::hasWaitingTasks() const
{
    return std::any_of(m_printers.cbegin(), m_printers.cend(),
                       [](const PrinterWithRemote *printer) { return !printer->unfinishedTasks().isEmpty(); });
}

void RemoteConnection::scheduleReopen()
{
    if (m_printers.isEmpty() || m_host.isEmpty())
        return;
    // The waits run 2, 4, 8, 16, 32 s, then 60 s each time; the cap keeps the doubling bounded.
    m_reopenTimer.start(m_nextReopenMs);
    m_nextReopenMs = std::min(m_nextReopenMs * 2, maxReopenMs);
}

void RemoteConnection::textMessageReceived(const QString &message)
{
    qDebug().noquote() << url() << "received :" << logExcerpt(message);
    const QJsonObject object = RemoteMessageProcessor::toJsonObject(message);
    // Unparsable text, a JSON array and a literal {} all give an empty object and are dropped.
    if (object.isEmpty()) {
        qWarning().noquote() << "Failed to parse data :" << logExcerpt(message);
        return;
    }
    const auto handler = m_handlers.constFind(object.value(QLatin1String("cmd")).toString());
    if (handler != m_handlers.constEnd())
        handler.value()(object);
    else
        routeToTask(object);
}

void RemoteConnection::routeToTask(const QJsonObject &object)
{
    if (!object.contains(QLatin1String("taskID")))
        return;
    const QString taskID = object.value(QLatin1String("taskID")).toString();
    for (PrinterWithRemote *printer : qAsConst(m_printers)) {
        if (PrintTask *task = printer->findTask(taskID)) {
            emit task->receiveTaskData(object);
            return;
        }
    }
}

void RemoteConnection::onGetLocalPrinters(const QJsonObject &reply)
{
    const RemoteMessageProcessor::PrinterList list = RemoteMessageProcessor::parsePrinters(reply);
    QStringList names;
    // A failed reply still emits, with an empty list, so a listing waiting on getPrinters is
    // answered.
    if (list.ok) {
        for (const QString &name : list.names)
            names.append(RemoteMessageProcessor::remotePrinterName(m_host, name));
    }
    emit getPrinters(names);
}
