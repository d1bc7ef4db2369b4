#include "web_socket_worker.h"

#include "configuration.h"
#include "connection_shares.h"
#include "log_excerpt.h"
#include "message_processor.h"
#include "printing_service.h"
#include "web_socket_config.h"

#include <QUrl>
#include <QWebSocket>
#include <QtDebug>

WebSocketWorker::WebSocketWorker(QWebSocket *socket, PrintingService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_socket(socket)
{
    m_socket->setMaxAllowedIncomingMessageSize(MaxIncomingMessageSize);

    const bool secure =
        m_socket->localPort() == Configuration::instance()->webSocketConfig()->securePort();
    m_processor.reset(m_service->createMessageProcessor(
        secure ? QStringLiteral("https") : QStringLiteral("http"),
        m_socket->requestUrl().host(QUrl::FullyDecoded)));
    connect(m_processor.get(), &MessageProcessor::resulted, this, &WebSocketWorker::sendMessage);
    // A LAN host is its address, whatever origin it names; a page on this
    // machine is its origin (one the browser sets, which the page cannot).
    const QHostAddress remote = ConnectionShares::remoteAddress(m_socket->peerAddress());
    m_processor->setSite(remote.isNull() ? QStringLiteral("origin ") + m_socket->origin()
                                         : QStringLiteral("host ") + remote.toString());

    m_peer = m_socket->peerAddress().toString() + QLatin1Char(':')
        + QString::number(m_socket->peerPort());
    m_socket->setParent(this);

    connect(m_socket, &QWebSocket::disconnected, this, &WebSocketWorker::close);
    // Queued: a request is processed in a later turn than its frame arrived.
    connect(m_socket, &QWebSocket::textMessageReceived, this, &WebSocketWorker::receiveTextMessage,
            Qt::QueuedConnection);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this,
            &WebSocketWorker::receiveBinaryMessage);

    // Any page or LAN peer may connect; the origin tells who did.
    qInfo() << "New connection from" << m_peer << "origin:" << logExcerpt(m_socket->origin());
}

WebSocketWorker::~WebSocketWorker() = default;

void WebSocketWorker::receiveTextMessage(const QString &message)
{
    qDebug().noquote() << "Message received from" << m_peer << ":" << logExcerpt(message);
    emit m_processor->asyProcess(message);
}

void WebSocketWorker::receiveBinaryMessage(const QByteArray &message)
{
    Q_UNUSED(message)
    qDebug().noquote() << "Binary message received from" << m_peer;
}

void WebSocketWorker::sendMessage(const QString &message)
{
    qDebug().noquote() << "result message" << logExcerpt(message);
    if (m_socket && m_socket->isValid()) {
        m_socket->sendTextMessage(message);
        // Out now, not once the event loop comes round to the socket again.
        m_socket->flush();
        qInfo().noquote() << "sent msg: " << logExcerpt(message);
    } else {
        qWarning() << "Unable to send message since socket is not connected.";
    }
}

void WebSocketWorker::closeConnection()
{
    m_socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}

void WebSocketWorker::close()
{
    qInfo() << "Client disconnected" << m_peer << " code: " << int(m_socket->closeCode())
            << " reason: " << m_socket->closeReason();
    deleteLater();
}
