#include "web_socket_worker.h"

#include "configuration.h"
#include "budget_party.h"
#include "connection_shares.h"
#include "log_excerpt.h"
#include "message_processor.h"
#include "message_text_pool.h"
#include "page_write_watch.h"
#include "printing_service.h"
#include "process_stats.h"
#include "site.h"
#include "web_socket_config.h"
#include "web_socket_frame_reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTcpSocket>
#include <QtConcurrent>
#include <QUrl>
#include <QWebSocket>
#include <QtDebug>

namespace {

// Whether a request is being parsed apart, or its parse waits to be handled.
bool parseBusy = false;

// Connections whose next request waits for that, first come first.
QList<QPointer<WebSocketWorker>> &waitingToParse()
{
    static QList<QPointer<WebSocketWorker>> waiting;
    return waiting;
}

// What a message is sent in, at most, a frame each: as the QWebSocket
// sends.
constexpr qint64 OutgoingFrameBytes = 512 * 1024;
// A frame up to this size leaves in one write with its header.
constexpr qint64 JoinedFrameBytes = 64 * 1024;

QByteArray frameHeader(bool first, bool final, qint64 length)
{
    constexpr char TextOpCode = 0x1;
    QByteArray header;
    header.append(char((final ? 0x80 : 0) | (first ? TextOpCode : 0)));
    if (length < 126) {
        header.append(char(length));
    } else if (length <= 0xFFFF) {
        header.append(char(126)).append(char(length >> 8)).append(char(length & 0xFF));
    } else {
        header.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((quint64(length) >> shift) & 0xFF));
    }
    return header;
}

// Written as the QWebSocket writes a text message, from its UTF-8 text as
// it is: no UTF-16 copy, none of the copies it makes of a large message.
void writeTextFrames(QTcpSocket *connection, const QByteArray &text)
{
    qint64 at = 0;
    do {
        const qint64 length = qMin(OutgoingFrameBytes, text.size() - at);
        const QByteArray header = frameHeader(at == 0, at + length == text.size(), length);
        if (length <= JoinedFrameBytes) {
            connection->write(header + text.mid(int(at), int(length)));
        } else {
            connection->write(header);
            connection->write(text.constData() + at, length);
        }
        at += length;
    } while (at < text.size());
}

} // namespace

// One request is parsed at a time, the next once the one before has been
// handled: a parsed request is as large as its text, and the heap of each
// thread keeps what it freed for that thread's next blocks, so a second
// thread, or a second parse before the first is handled, keeps one more
// large request's worth for good. Parsing is faster than reading.
QThreadPool *WebSocketWorker::requestParsers()
{
    static QThreadPool *const pool = [] {
        ProcessStats::keepLargeBlocksForReuse();
        static QThreadPool parsers;
        parsers.setMaxThreadCount(1);
        return &parsers;
    }();
    return pool;
}

// Until one of them parses: one that has gone, or began its parse by
// itself meanwhile, is passed over.
void WebSocketWorker::parseEnded()
{
    parseBusy = false;
    while (!parseBusy && !waitingToParse().isEmpty()) {
        const QPointer<WebSocketWorker> next = waitingToParse().takeFirst();
        if (next)
            next->handleNext();
    }
}

WebSocketWorker::WebSocketWorker(QWebSocket *socket, QTcpSocket *connection, PageByteBudget *budget,
                                 PrintingService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_socket(socket)
    , m_connection(connection)
    , m_budget(budget)
{
    // The QWebSocket reads every whole frame the connection holds, however
    // many, and decodes each at once; the reader reads only what the budget
    // lets, so the connection must buffer no more than a little beyond it.
    disconnect(connection, &QIODevice::readyRead, m_socket, nullptr);
    connection->setReadBufferSize(ConnectionReadBufferSize);

    const bool secure =
        m_socket->localPort() == Configuration::instance()->webSocketConfig()->securePort();
    m_processor.reset(m_service->createMessageProcessor(
        secure ? QStringLiteral("https") : QStringLiteral("http"),
        m_socket->requestUrl().host(QUrl::FullyDecoded)));
    connect(m_processor.get(), &MessageProcessor::resulted, this, &WebSocketWorker::sendMessage);
    connect(m_processor.get(), &MessageProcessor::answerRefused, this, &WebSocketWorker::refuseAnswers);
    m_processor->setAnswerRoom([this] { return answerRoom(); });
    // The origin is one the browser sets, which the page cannot; a host of
    // the network is told apart by its address besides.
    const QHostAddress remote = ConnectionShares::remoteAddress(m_socket->peerAddress());
    const Site site = Site::ofConnection(m_socket->origin(), remote);
    m_processor->setSite(site);
    m_siteConnection = std::make_unique<Site::Connection>(site);

    m_peer = m_socket->peerAddress().toString() + QLatin1Char(':')
        + QString::number(m_socket->peerPort());
    m_reader = new WebSocketFrameReader(connection, budget, BudgetParty::ofConnection(site, remote),
                                        MaxIncomingMessageSize, this);
    m_writeWatch = new PageWriteWatch(connection, this);
    m_socket->setParent(this);

    connect(m_socket, &QWebSocket::disconnected, this, &WebSocketWorker::close);
    connect(m_reader, &WebSocketFrameReader::textMessageReceived, this, &WebSocketWorker::receiveTextMessage);
    connect(m_reader, &WebSocketFrameReader::binaryMessageReceived, this, &WebSocketWorker::receiveBinaryMessage);
    connect(m_reader, &WebSocketFrameReader::closeRequested, this,
            [this](int code, const QString &reason) {
                if (code != QWebSocketProtocol::CloseCodeGoingAway)
                    qWarning().noquote() << "Closing the connection of" << m_peer << "with" << code << ":" << reason;
                m_closeCode = code;
                m_closeReason = reason;
                m_writeWatch->watch();
            });
    connect(m_reader, &WebSocketFrameReader::wrote, m_writeWatch, &PageWriteWatch::watch);
    connect(m_processor.get(), &MessageProcessor::commandReceived, m_reader, &WebSocketFrameReader::requestHandled);
    connect(m_writeWatch, &PageWriteWatch::stalled, this, [this] {
        drop(QStringLiteral("it takes nothing of what is sent to it"));
    });
    // What is still written after a close, the close frame included, is
    // watched as well: a page that reads nothing more does not hold its
    // connection.
    connect(m_reader, &WebSocketFrameReader::closedByPage, this, [this](int code, const QString &reason) {
        m_closeCode = code;
        m_closeReason = reason;
        m_writeWatch->watch();
    });
    // What came with the handshake.
    QMetaObject::invokeMethod(m_reader, &WebSocketFrameReader::readAvailable, Qt::QueuedConnection);

    // Any page or LAN peer may connect; the origin tells who did.
    qInfo() << "New connection from" << m_peer << "origin:" << logExcerpt(m_socket->origin())
            << "site:" << logExcerpt(site.text());
}

WebSocketWorker::~WebSocketWorker()
{
    if (m_budget) {
        for (Received &received : m_received)
            m_budget->give(received.share);
    }
    if (m_parsing) {
        // What is being parsed stays counted, and the next waits, until the
        // parser lets it go.
        QObject *context = m_budget ? static_cast<QObject *>(m_budget.data()) : QCoreApplication::instance();
        auto *release = new QFutureWatcher<Parsed>(context);
        connect(release, &QFutureWatcherBase::finished, context,
                [budget = m_budget, share = m_parsingShare, release]() mutable {
                    if (budget)
                        budget->give(share);
                    release->deleteLater();
                    parseEnded();
                });
        release->setFuture(m_parsing->future());
    }
}

void WebSocketWorker::receiveTextMessage(const QByteArray &message, PageByteBudget::Share share)
{
    qDebug().noquote() << "Message received from" << m_peer << ":" << logExcerpt(message);
    m_received.enqueue({message, share});
    // A request is handled in a later pass of the event loop than its frame
    // arrived.
    if (!m_parsing)
        postTurn();
}

void WebSocketWorker::postTurn()
{
    if (m_turnPosted)
        return;
    m_turnPosted = true;
    QMetaObject::invokeMethod(this, &WebSocketWorker::handleNext, Qt::QueuedConnection);
}

void WebSocketWorker::handleNext()
{
    m_turnPosted = false;
    QElapsedTimer turn;
    turn.start();
    qint64 bytes = 0;
    for (int count = 0; !m_received.isEmpty() && !m_parsing; ++count) {
        if (count == RequestsPerTurn || bytes >= BytesPerTurn || turn.hasExpired(TurnMs)) {
            // Behind the turns of the others, which were posted before.
            postTurn();
            return;
        }
        if (m_received.head().message.size() >= ParseApartFrom) {
            if (parseBusy) {
                if (!waitingToParse().contains(this))
                    waitingToParse().append(this);
                return;
            }
            parseApart(m_received.dequeue());
            return;
        }
        Received received = m_received.dequeue();
        bytes += received.message.size();
        m_processor->processUtf8(received.message);
        handled(received.share);
    }
    goIfEnded();
}

void WebSocketWorker::parseApart(Received received)
{
    parseBusy = true;
    m_parsingShare = received.share;
    m_parsing = new QFutureWatcher<Parsed>(this);
    connect(m_parsing, &QFutureWatcherBase::finished, this, [this, residentAtStart = ProcessStats::workingSetBytes()] {
        const Parsed result = m_parsing->result();
        m_parsing->deleteLater();
        m_parsing = nullptr;
        m_processor->processParsed(std::move(result->request));
        MessageTextPool::giveBack(std::move(result->text));
        handled(m_parsingShare);
        if (!m_received.isEmpty())
            postTurn();
        else
            goIfEnded();
        // What a flood of large requests freed goes back once they stop,
        // not after each: the next would map it in again.
        ProcessStats::releaseFreeMemoryAfterTask(residentAtStart);
        parseEnded();
    });
    // Moved: the parser alone holds the text, and hands it back with the
    // request for the next to read into.
    m_parsing->setFuture(QtConcurrent::run(requestParsers(), [message = std::move(received.message)]() mutable {
        auto parsed = std::make_shared<ParseResult>();
        parsed->request = MessageProcessor::parse(message);
        parsed->text = std::move(message);
        return parsed;
    }));
}

// Of a request that waits (for the spooler, for a printer), only what it
// keeps stays, counted where it waits.
void WebSocketWorker::handled(PageByteBudget::Share share)
{
    if (m_budget)
        m_budget->give(share);
}

void WebSocketWorker::receiveBinaryMessage()
{
    qDebug().noquote() << "Binary message received from" << m_peer;
}

void WebSocketWorker::sendMessage(const QByteArray &message)
{
    qDebug().noquote() << "result message" << logExcerpt(message);
    if (m_socket && m_socket->isValid() && m_connection && m_closeCode == 0) {
        writeTextFrames(m_connection, message);
        // Out now, not once the event loop comes round to the socket again.
        m_connection->flush();
        qInfo().noquote() << "sent msg: " << logExcerpt(message);
        m_writeWatch->watch();
    } else {
        qWarning() << "Unable to send message since socket is not connected.";
    }
}

// A page that does not read gets no close frame: it would wait behind all
// the rest.
void WebSocketWorker::drop(const QString &why)
{
    qWarning().noquote() << "Dropping the connection of" << m_peer << ":" << why;
    m_closeCode = QWebSocketProtocol::CloseCodeAbnormalDisconnection;
    m_closeReason = why;
    m_reader->stop();
    m_writeWatch->stop();
    m_socket->abort();
}

// Room for the frame's header besides the text.
qint64 WebSocketWorker::answerRoom() const
{
    constexpr qint64 FrameHeaderBytes = 10;
    // An ended connection goes with its end; nothing is sent to it.
    const qint64 waiting = m_connection ? PageWriteWatch::waitingBytes(m_connection) : 0;
    return MaxBytesToWrite - waiting - FrameHeaderBytes;
}

// The page has read its error answer once it reads the close frame behind
// it; one that reads nothing more is dropped by the write watch.
void WebSocketWorker::refuseAnswers(const QString &reason)
{
    if (m_closeCode != 0 || m_ended)
        return;
    m_reader->close(QWebSocketProtocol::CloseCodeBadOperation, reason);
}

// A page that leaves what was sent to it unread is not waited for; one
// still sending gets its close frame like every other the client sends,
// lingering only briefly: the client is on its way out. One whose close is
// under way already ends as it would.
void WebSocketWorker::closeConnection()
{
    m_stopping = true;
    // What an ended connection still had is not handled: the client stops.
    if (m_ended) {
        deleteLater();
        return;
    }
    if (m_closeCode != 0)
        return;
    if (PageWriteWatch::waitingBytes(m_connection) > 0) {
        m_reader->stop();
        m_socket->abort();
        return;
    }
    m_reader->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("The client stops."), StopLingerMs);
}

void WebSocketWorker::close()
{
    qInfo() << "Client disconnected" << m_peer << " code: " << (m_closeCode ? m_closeCode : int(m_socket->closeCode()))
            << " reason: " << (m_closeCode ? m_closeReason : m_socket->closeReason());
    m_reader->stop();
    m_writeWatch->stop();
    m_ended = true;
    if (m_stopping)
        deleteLater();
    else
        goIfEnded();
}

// A page may send its last requests and end its connection without a close
// frame (a page navigating away): what was read of them is handled all the
// same, in turns as before, and the worker goes after the last.
void WebSocketWorker::goIfEnded()
{
    if (m_ended && !m_parsing && m_received.isEmpty())
        deleteLater();
}
