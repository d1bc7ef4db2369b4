#pragma once

#include <QHostAddress>
#include <QObject>

class PrintingService;
class QSslConfiguration;
class QWebSocketServer;

// The two local WebSocket servers, plain and TLS, through which web pages
// reach the client; every accepted socket becomes a WebSocketWorker.
class WebSocketManager : public QObject
{
    Q_OBJECT
public:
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

public slots:
    void onNewConnection();

signals:
    void closed();

private:
    bool listen(QWebSocketServer *server, const QHostAddress &address, quint16 port);
    void finishClosing();

    PrintingService *m_service = nullptr;
    QWebSocketServer *m_server = nullptr;
    QWebSocketServer *m_secureServer = nullptr;
    bool m_closing = false;
    bool m_closed = false;
    int m_openConnections = 0;
};
