/*
 * Runs two QWebSocketServer instances on the one configured address, one plain and one TLS, and
 * hands each accepted socket to a new WebSocketWorker parented to the manager. start brings up the
 * plain server first and the TLS one only when a certificate is given. closeAll stops both
 * servers, asks each worker to close, and counts worker destructions down to emit closed, with a
 * timer as the bound on the wait. m_closing and m_closed keep closeAll and finishClosing to one
 * effective run each.
 */
#include "web_socket_manager.h"

#include "configuration.h"
#include "web_socket_config.h"
#include "web_socket_worker.h"

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtDebug>

namespace {

const QString kServerName = QStringLiteral("VE Zizez AduZozuvo Zedide");

} // namespace

// Both servers are children of the manager and are deleted with it.
WebSocketManager::WebSocketManager(PrintingService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_server(new QWebSocketServer(kServerName, QWebSocketServer::NonSecureMode, this))
    , m_secureServer(new QWebSocketServer(kServerName, QWebSocketServer::SecureMode, this))
{
}

WebSocketManager::~WebSocketManager()
{
    // Closing here, before the child servers are deleted, ends listening on both ports.
    m_server->close();
    m_secureServer->close();
}

bool WebSocketManager::start(const QSslConfiguration &sslConfiguration)
{
    const WebSocketConfig *config = Configuration::instance()->webSocketConfig();
    const QHostAddress address = config->listenAddress();

    const quint16 port = config->nonSecurePort();
    // A failure here returns before the TLS server is touched, so it stays closed.
    if (!listen(m_server, address, port)) {
        qCritical() << "WebSocket server listen failed at" << address.toString() << port << ":"
                    << m_server->errorString();
        return false;
    }
    qInfo() << "WebSocket server listen at" << address.toString() << port;

    const quint16 securePort = config->securePort();
    if (sslConfiguration.localCertificate().isNull()) {
        // No handshake could ever complete on it.
        qWarning() << "WebSocket secure server not started: no TLS identity.";
        return true;
    }
    m_secureServer->setSslConfiguration(sslConfiguration);
    // The TLS identity is set before listen, so every connection the server accepts uses it.
    if (!listen(m_secureServer, address, securePort)) {
        qCritical() << "WebSocket secure server listen failed at" << address.toString() << securePort << ":"
                    << m_secureServer->errorString();
        return false;
    }
    qInfo() << "WebSocket secure server listen at" << address.toString() << securePort;
    return true;
}

void WebSocketManager::closeAll(int waitMs)
{
    if (m_closing)
        return;
    m_closing = true;
    m_server->close();
    m_secureServer->close();
    // Workers are made with the manager as parent in onNewConnection, so each open connection is
    // found here as a direct child.
    const QList<WebSocketWorker *> workers = findChildren<WebSocketWorker *>(QString(), Qt::FindDirectChildrenOnly);
    qInfo() << "Closing" << workers.size() << "WebSocket connections";
    // The count is set before any closeConnection call, so a worker that is destroyed during the
    // loop decrements from the full number.
    m_openConnections = workers.size();
    for (WebSocketWorker *worker : workers) {
        // A worker goes once its socket has ended.
        connect(worker, &QObject::destroyed, this, [this] {
            if (--m_openConnections == 0)
                finishClosing();
        });
        worker->closeConnection();
    }
    // With no workers, closed is emitted at once and no timer is started.
    if (m_openConnections == 0) {
        finishClosing();
        return;
    }
    // Emits closed even when workers remain; for example, with three workers of which two ended,
    // it warns that one is still open. If all ended first, finishClosing does nothing here.
    QTimer::singleShot(waitMs, this, [this] {
        if (!m_closed)
            qWarning() << m_openConnections << "WebSocket connections still open after the wait";
        finishClosing();
    });
}

void WebSocketManager::finishClosing()
{
    // Makes closed emitted at most once, whether the last destruction or the timer comes first.
    if (m_closed)
        return;
    m_closed = true;
    emit closed();
}

bool WebSocketManager::listen(QWebSocketServer *server, const QHostAddress &address, quint16 port)
{
    // Loopback and LAN peers are reached directly, never through a proxy.
    server->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    if (!server->listen(address, port))
        return false;
    // UniqueConnection keeps a repeated listen on the same server from connecting the slot twice.
    connect(server, &QWebSocketServer::newConnection, this, &WebSocketManager::onNewConnection,
            Qt::UniqueConnection);
    return true;
}

void WebSocketManager::onNewConnection()
{
    // sender tells which of the two servers has a connection; called directly rather than through
    // a signal, it is null and nothing happens.
    auto *server = qobject_cast<QWebSocketServer *>(sender());
    if (!server)
        return;
    QWebSocket *socket = server->nextPendingConnection();
    if (!socket) {
        qDebug() << "new connect :" << "no pending socket";
        return;
    }
    qDebug() << "new connect :" << socket->peerName() << socket->peerAddress()
             << socket->peerPort() << socket->requestUrl().host() << socket->requestUrl().port();
    // Parented to the manager, which is how closeAll finds and counts it.
    new WebSocketWorker(socket, m_service, this);
}
