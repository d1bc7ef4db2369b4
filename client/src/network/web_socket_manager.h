#pragma once

#include "connection_shares.h"
#include "page_byte_budget.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>

class PrintingService;
class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

// The two local WebSocket servers, plain and TLS, through which web pages
// reach the client; every accepted socket becomes a WebSocketWorker.
// Whoever can reach the ports may connect, and every connection holds a
// descriptor: connections are capped (the excess is closed at once), and
// one that has not finished its handshake in a few seconds is dropped, so
// the file server, downloads and the spooler always find descriptors.
// Within the cap each host of the network holds only its share, so pages
// on this machine always find room.
class WebSocketManager : public QObject
{
    Q_OBJECT
public:
    // Descriptors left to all else: both file servers at their cap, and
    // downloads, the spooler, logs, the database and the libraries.
    static constexpr int ReservedDescriptors = 512;
    static constexpr int MinConnections = 16;
    static constexpr int MaxConnections = 1024;
    static constexpr int DefaultHandshakeTimeoutMs = 5000;

    // The cap on connections under a limit on open descriptors.
    static int connectionCapFor(int descriptorLimit);

    // The service is not owned. Nothing listens before start.
    explicit WebSocketManager(PrintingService *service, QObject *parent = nullptr);
    ~WebSocketManager() override;

    // Listens on the configured address and ports, the plain server first;
    // the TLS identity goes to the TLS server only. True when both listen.
    // A configuration without a certificate leaves the TLS server off: true
    // when the plain one listens.
    bool start(const QSslConfiguration &sslConfiguration);
    // Stops listening, then closes every connection with a close frame
    // after what it still has to send; closed follows once all of them
    // have ended, or after waitMs. Once only.
    void closeAll(int waitMs);

    // In place of the cap from the descriptor limit and the default wait for
    // a handshake; tests set them before start.
    void setLimits(int maxConnections, int handshakeTimeoutMs);
    int maxConnections() const { return m_maxConnections; }
    // Connections open, handshakes under way included.
    int connectionCount() const { return m_connections; }
    PageByteBudget *byteBudget() const { return m_budget; }

public slots:
    void onNewConnection();

signals:
    void closed();

private:
    bool listen(QTcpServer *listener, const QHostAddress &address, quint16 port);
    void accept(qintptr descriptor, bool secure);
    void refuse(qintptr descriptor);
    void refuseShare(QTcpSocket *socket, const QHostAddress &remote);
    void finishClosing();

    PrintingService *m_service = nullptr;
    QWebSocketServer *m_server = nullptr;
    QWebSocketServer *m_secureServer = nullptr;
    // Accept connections and hand them to the servers above, which only
    // shake hands.
    QTcpServer *m_listener = nullptr;
    QTcpServer *m_secureListener = nullptr;
    QSslConfiguration m_sslConfiguration;
    int m_maxConnections = 0; // 0 until start or setLimits
    int m_handshakeTimeoutMs = DefaultHandshakeTimeoutMs;
    int m_connections = 0;
    bool m_refusing = false;
    ConnectionShares m_shares;
    // What all pages have sent and the client has not finished with.
    PageByteBudget *m_budget = nullptr;
    bool m_refusingShare = false;
    // Sockets still shaking hands, by local port, peer address and port.
    QHash<QString, QTcpSocket *> m_handshaking;
    bool m_closing = false;
    bool m_closed = false;
    int m_openConnections = 0;
};
