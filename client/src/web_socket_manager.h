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

public slots:
    void onNewConnection();

private:
    bool listen(QWebSocketServer *server, const QHostAddress &address, quint16 port);

    PrintingService *m_service = nullptr;
    QWebSocketServer *m_server = nullptr;
    QWebSocketServer *m_secureServer = nullptr;
};
