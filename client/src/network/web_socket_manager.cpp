#include "web_socket_manager.h"

#include "configuration.h"
#include "descriptor_limit.h"
#include "listener_recovery.h"
#include "web_socket_config.h"
#include "web_socket_worker.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtDebug>

#include <functional>

namespace {

const QString kServerName = QStringLiteral("VE Zizez AduZozuvo Zedide");
const QString kHandshakeTimer = QStringLiteral("WebSocket handshake timer");

// Hands every accepted descriptor to its owner, which makes the socket.
class Listener : public QTcpServer
{
public:
    Listener(std::function<void(qintptr)> accept, QObject *parent)
        : QTcpServer(parent), m_accept(std::move(accept))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { m_accept(descriptor); }

private:
    std::function<void(qintptr)> m_accept;
};

// One connection, before and after its handshake: a QWebSocket answers for
// the socket it was made from.
template<typename Socket>
QString connectionKey(const Socket *socket)
{
    return QString::number(socket->localPort()) + QLatin1Char('|') + socket->peerAddress().toString()
        + QLatin1Char('|') + QString::number(socket->peerPort());
}

} // namespace

int WebSocketManager::connectionCapFor(int descriptorLimit)
{
    return qBound(MinConnections, descriptorLimit - ReservedDescriptors, MaxConnections);
}

WebSocketManager::WebSocketManager(PrintingService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_server(new QWebSocketServer(kServerName, QWebSocketServer::NonSecureMode, this))
    , m_secureServer(new QWebSocketServer(kServerName, QWebSocketServer::SecureMode, this))
    , m_listener(new Listener([this](qintptr descriptor) { accept(descriptor, false); }, this))
    , m_secureListener(new Listener([this](qintptr descriptor) { accept(descriptor, true); }, this))
    , m_budget(new PageByteBudget(PageByteBudget::DefaultOwnAllowance, PageByteBudget::DefaultLargeCapacity, this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, &WebSocketManager::onNewConnection);
    connect(m_secureServer, &QWebSocketServer::newConnection, this, &WebSocketManager::onNewConnection);
}

WebSocketManager::~WebSocketManager()
{
    m_listener->close();
    m_secureListener->close();
}

void WebSocketManager::setLimits(int maxConnections, int handshakeTimeoutMs)
{
    m_maxConnections = maxConnections;
    m_handshakeTimeoutMs = handshakeTimeoutMs;
}

bool WebSocketManager::start(const QSslConfiguration &sslConfiguration)
{
    if (m_maxConnections == 0)
        m_maxConnections = connectionCapFor(DescriptorLimit::current());
    m_shares.setCap(m_maxConnections);
    qInfo() << "WebSocket connections capped at" << m_maxConnections << ", at" << m_shares.perAddressCap()
            << "a host of the network and" << m_shares.remoteCap() << "for all of them";

    const WebSocketConfig *config = Configuration::instance()->webSocketConfig();
    const QHostAddress address = config->listenAddress();

    const quint16 port = config->nonSecurePort();
    if (!listen(m_listener, address, port)) {
        qCritical() << "WebSocket server listen failed at" << address.toString() << port << ":"
                    << m_listener->errorString();
        return false;
    }
    qInfo() << "WebSocket server listen at" << address.toString() << port;

    const quint16 securePort = config->securePort();
    if (sslConfiguration.localCertificate().isNull()) {
        // No handshake could ever complete on it.
        qWarning() << "WebSocket secure server not started: no TLS identity.";
        return true;
    }
    m_sslConfiguration = sslConfiguration;
    if (!listen(m_secureListener, address, securePort)) {
        qCritical() << "WebSocket secure server listen failed at" << address.toString() << securePort << ":"
                    << m_secureListener->errorString();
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
    m_listener->close();
    m_secureListener->close();
    // Half-open connections get nothing more.
    const QList<QTcpSocket *> handshaking = m_handshaking.values();
    for (QTcpSocket *socket : handshaking)
        socket->abort();
    const QList<WebSocketWorker *> workers = findChildren<WebSocketWorker *>(QString(), Qt::FindDirectChildrenOnly);
    qInfo() << "Closing" << workers.size() << "WebSocket connections";
    m_openConnections = workers.size();
    for (WebSocketWorker *worker : workers) {
        // A worker goes once its socket has ended.
        connect(worker, &QObject::destroyed, this, [this] {
            if (--m_openConnections == 0)
                finishClosing();
        });
        worker->closeConnection();
    }
    if (m_openConnections == 0) {
        finishClosing();
        return;
    }
    QTimer::singleShot(waitMs, this, [this] {
        if (!m_closed)
            qWarning() << m_openConnections << "WebSocket connections still open after the wait";
        finishClosing();
    });
}

void WebSocketManager::finishClosing()
{
    if (m_closed)
        return;
    m_closed = true;
    emit closed();
}

bool WebSocketManager::listen(QTcpServer *listener, const QHostAddress &address, quint16 port)
{
    // Loopback and LAN peers are reached directly, never through a proxy.
    listener->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    if (!listener->listen(address, port))
        return false;
    keepAccepting(listener);
    return true;
}

void WebSocketManager::accept(qintptr descriptor, bool secure)
{
    if (m_closing || m_connections >= m_maxConnections) {
        refuse(descriptor);
        return;
    }
    QTcpSocket *socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // An answer leaves as its frame is written: under Nagle's rule the end
    // of one that follows its header in a second write would wait for the
    // page's delayed acknowledgement.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QHostAddress remote = ConnectionShares::remoteAddress(socket->peerAddress());
    if (!m_shares.take(remote)) {
        refuseShare(socket, remote);
        return;
    }
    ++m_connections;
    const QString key = connectionKey(socket);
    m_handshaking.insert(key, socket);
    // The socket goes when it disconnects (the WebSocket server sees to
    // that) or with the worker of its WebSocket. A child marks its end: the
    // WebSocket cuts every connection of the socket's own signals.
    auto *lifetime = new QObject(socket);
    connect(lifetime, &QObject::destroyed, this, [this, key, socket, remote] {
        --m_connections;
        m_refusing = false;
        if (!remote.isNull()) {
            m_shares.release(remote);
            m_refusingShare = false;
        }
        if (m_handshaking.value(key) == socket)
            m_handshaking.remove(key);
    });

    auto *timer = new QTimer(socket);
    timer->setObjectName(kHandshakeTimer);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] {
        qDebug() << "WebSocket connection dropped: no handshake in time.";
        socket->abort();
        socket->deleteLater();
    });
    timer->start(m_handshakeTimeoutMs);

    if (secure) {
        auto *ssl = static_cast<QSslSocket *>(socket);
        ssl->setSslConfiguration(m_sslConfiguration);
        m_secureServer->handleConnection(ssl);
        ssl->startServerEncryption();
    } else {
        m_server->handleConnection(socket);
    }
}

void WebSocketManager::refuse(qintptr descriptor)
{
    if (!m_refusing && !m_closing)
        qWarning() << "WebSocket server refuses connections beyond" << m_maxConnections;
    m_refusing = true;
    QTcpSocket refused;
    if (refused.setSocketDescriptor(descriptor))
        refused.abort();
}

// Logged once until a connection of the network ends: a host that keeps
// trying fills no log.
void WebSocketManager::refuseShare(QTcpSocket *socket, const QHostAddress &remote)
{
    if (!m_refusingShare)
        qWarning().noquote() << "WebSocket server refuses connections from" << remote.toString() << "beyond"
                             << m_shares.heldBy(remote) << "of that host and" << m_shares.remoteCount()
                             << "of the network";
    m_refusingShare = true;
    socket->abort();
    delete socket;
}

void WebSocketManager::onNewConnection()
{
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
    QTcpSocket *connection = m_handshaking.take(connectionKey(socket));
    if (!connection) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto *worker = new WebSocketWorker(socket, connection, m_budget, m_service, this);
    // Shaken hands: from now on the connection lives as long as the page
    // keeps it. The WebSocket does not own the socket it was made from:
    // the worker does, after the WebSocket, and its end frees the descriptor.
    delete connection->findChild<QTimer *>(kHandshakeTimer, Qt::FindDirectChildrenOnly);
    connection->setParent(worker);
}
