#pragma once

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocket>

#include <utility>

// Two distinct loopback ports that were free a moment ago: one for each of
// the client's WebSocket servers.
inline std::pair<quint16, quint16> freePorts()
{
    QTcpServer first;
    QTcpServer second;
    first.listen(QHostAddress::LocalHost, 0);
    second.listen(QHostAddress::LocalHost, 0);
    return {first.serverPort(), second.serverPort()};
}

// A web page's socket that keeps every text frame it receives.
struct WebSocketClient
{
    QWebSocket socket;
    QStringList frames;

    explicit WebSocketClient(const QString &origin = QStringLiteral("https://shop.test"))
        : socket(origin)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString &text) { frames << text; });
    }

    bool open(const QUrl &url)
    {
        QSignalSpy connected(&socket, &QWebSocket::connected);
        socket.open(url);
        return connected.wait(10000);
    }

    // The frame of that index, or "" when it has not come within the wait.
    // An event loop that wakes on the frame itself, not a polling one: what
    // a page waits for is measured, not the poll interval.
    QString next(int index, int timeoutMs = 10000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (frames.size() <= index && !deadline.hasExpired()) {
            QSignalSpy arrived(&socket, &QWebSocket::textMessageReceived);
            arrived.wait(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        return frames.size() > index ? frames.at(index) : QString();
    }
};
