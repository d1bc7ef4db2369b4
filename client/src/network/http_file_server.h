#pragma once

#include "connection_shares.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QTcpServer>

class QTcpSocket;

// A tiny HTTP/1.0 server for what the client produced: one GET per
// connection, either the "check.json" status probe (optionally JSONP) or a
// file below the root folder. The secure variant wraps every connection in
// TLS. GUI thread only; each request is handled within one readyRead.
// Whoever can reach the port may connect, so connections are bounded: a
// fixed number at a time, of which each host of the network holds only its
// share (ConnectionShares: loopback is held by the cap alone), a few
// seconds to send the request, and files leave in pieces as the socket
// drains. When all are taken, the oldest connection that has sent no
// request yet is closed to admit the new one, so idle connections cannot
// keep a page's fetch out; when every one has sent its request, a page of
// this machine takes the place of the oldest request of this machine, and
// a host of the network is closed at once. A reader is dropped only once
// it has taken nothing for the stall time (PageWriteWatch).
class HttpFileServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr int DefaultMaxConnections = 128;
    static constexpr int DefaultRequestTimeoutMs = 5000;
    // A reader that takes nothing for this long is dropped.
    static constexpr int DefaultStallTimeoutMs = 30000;
    // At most this much of a file waits in a connection's send buffer.
    static constexpr qint64 SendBufferBytes = 64 * 1024;

    HttpFileServer(const QString &rootPath, bool secure, QObject *parent = nullptr);

    void setSslConfiguration(const QSslConfiguration &configuration);
    // Listens on port, else on the following ports, up to tries more.
    bool start(const QHostAddress &address, int port, int tries);

    void setLimits(int maxConnections, int requestTimeoutMs, int stallTimeoutMs);
    int connectionCount() const { return int(m_admitted.size()); }

    // Answers what the socket sent (a GET or a policy request) and ends the
    // connection once the answer is out. The socket must come from this
    // server.
    void handleRequest(QTcpSocket *socket);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private slots:
    void procNewConnection();
    void procReq();
    void procDisconnected();

private:
    bool procFileReq(QTcpSocket *socket, const QString &path);
    void refuse(QTcpSocket *socket, const QHostAddress &remote);
    void admit(QTcpSocket *socket, const QHostAddress &remote);
    // Closes the oldest connection that has sent nothing yet; false when
    // there is none.
    bool dropOldestWithoutRequest();
    // Closes the oldest connection of this machine that has sent its
    // request; false when there is none.
    bool dropOldestLocalRequest();
    // Closes the connection to admit a new one, telling why once.
    void makeRoom(QTcpSocket *oldest, bool &logged, const char *why);
    // Gives back the room the socket held; once per socket.
    void forget(QTcpSocket *socket);
    // The cleaned path when it lies inside the root folder, else empty.
    QString pathInsideRoot(const QString &path) const;

    QString m_rootPath;
    bool m_secure = false;
    QSslConfiguration m_sslConfiguration;
    int m_maxConnections = DefaultMaxConnections;
    int m_requestTimeoutMs = DefaultRequestTimeoutMs;
    int m_stallTimeoutMs = DefaultStallTimeoutMs;
    // Each connection with the address its share is counted for.
    QHash<QTcpSocket *, QHostAddress> m_admitted;
    // Connections that have sent no request yet, the oldest first.
    QList<QTcpSocket *> m_withoutRequest;
    // Connections of this machine that have sent their request, the oldest
    // first.
    QList<QTcpSocket *> m_localWithRequest;
    ConnectionShares m_shares;
    bool m_refusing = false;
    bool m_refusingShare = false;
    bool m_dropping = false;
    bool m_droppingRequest = false;
};
