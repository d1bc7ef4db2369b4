#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class MessageProcessor;
class PrintingService;
class QWebSocket;

// One WebSocket connection: hands each text frame to the connection's own
// message processor and sends every reply back as a text frame. Deletes
// itself, its socket and its processor once the socket disconnects.
class WebSocketWorker : public QObject
{
    Q_OBJECT
public:
    // Larger messages close the connection unread (close code 1009). The
    // largest real requests (a print of 1000 waybills, about 2.2 MiB; a direct
    // print with a picture inline as large as a download may be, about
    // 11 MiB) fit with room to spare; anything larger only costs time on
    // this thread, which every page shares.
    static constexpr quint64 MaxIncomingMessageSize = 16 * 1024 * 1024;

    // Takes the socket as its child.
    WebSocketWorker(QWebSocket *socket, PrintingService *service, QObject *parent = nullptr);
    ~WebSocketWorker() override;

public slots:
    void sendMessage(const QString &message);
    void close();
    // Sends what is still buffered, then a close frame; the worker goes
    // once the socket has ended.
    void closeConnection();
    void receiveTextMessage(const QString &message);
    void receiveBinaryMessage(const QByteArray &message);

private:
    PrintingService *m_service = nullptr;
    std::unique_ptr<MessageProcessor> m_processor;
    QWebSocket *m_socket = nullptr;
    // "address:port" of the peer, in every log line of the connection.
    QString m_peer;
};
