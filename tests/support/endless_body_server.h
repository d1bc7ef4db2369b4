#pragma once

#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// An HTTP server on 127.0.0.1 that answers every request with 200 and a
// body that never ends (no Content-Length), until the client hangs up.
class EndlessBodyServer : public QTcpServer
{
public:
    bool start() { return listen(QHostAddress::LocalHost); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }
    qint64 bytesSent() const { return m_sent; }
    int connections() const { return m_connections; }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        ++m_connections;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
            feed(socket);
        });
        // Only a little is queued at a time: the body is endless, the test's
        // memory is not.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feed(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_sentBy.remove(socket); });
    }

private:
    void feed(QTcpSocket *socket)
    {
        static const QByteArray chunk(64 * 1024, 'x');
        // Far past any limit a test sets; a client that stopped reading
        // without closing must not keep this thread busy for ever.
        constexpr qint64 perConnectionCap = 64 * 1024 * 1024;
        qint64 &sent = m_sentBy[socket];
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 4 * chunk.size())
            return;
        if (sent >= perConnectionCap) {
            socket->disconnectFromHost();
            return;
        }
        sent += chunk.size();
        socket->write(chunk);
        m_sent += chunk.size();
    }

    qint64 m_sent = 0;
    QHash<QTcpSocket *, qint64> m_sentBy;
    int m_connections = 0;
};
