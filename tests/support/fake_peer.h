/*
 * Loopback test doubles for a LAN peer. FakePeer is a WebSocket server that appends every text
 * message from its connected clients to messages, answers through the script callback, and can
 * stop and then listen again on the port it remembers. TcpRelay accepts connections, opens one
 * matching connection to the target port for each, and copies bytes both ways; after cutOff() the
 * links it holds at that moment silently discard traffic. Call start() before connecting; after
 * stop(), start() with no argument comes back on the previous port.
 */
#pragma once

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>

inline QJsonObject parseJson(const QString &text)
{
    // Invalid text or a JSON array gives an empty object, so key lookups on it yield undefined
    // values instead of failing.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

inline QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

inline quint16 freeLoopbackPort()
{
    // The port is free only while probe listens; it is released on return, so another socket can
    // take it before the caller binds it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A LAN peer on loopback: records what it receives, answers by script and
// can stop and come back on the same port.
class FakePeer : public QObject
{
public:
    FakePeer()
        : m_server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode)
    {
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            // One newConnection signal can stand for several pending clients, so the loop drains
            // them until nextPendingConnection returns null.
            while (QWebSocket *client = m_server.nextPendingConnection()) {
                ++connections;
                // The peer owns every client it has ever accepted, while m_clients holds only
                // those still connected.
                client->setParent(this);
                m_clients.append(client);
                connect(client, &QWebSocket::textMessageReceived, this, [this, client](const QString &text) {
                    messages.append(text);
                    // With no script set, the peer only records; each string the script returns
                    // goes back to the same client as a frame of its own.
                    if (script)
                        for (const QString &answer : script(text))
                            client->sendTextMessage(answer);
                });
                connect(client, &QWebSocket::disconnected, this, [this, client] {
                    m_clients.removeAll(client);
                    ++disconnections;
                });
            }
        });
    }

    ~FakePeer() override
    {
        // The QObject base deletes the children only after this class's members are gone;
        // disconnecting first keeps their handlers from touching m_clients or the counters then.
        for (QWebSocket *client : findChildren<QWebSocket *>())
            client->disconnect(this);
    }

    bool start(quint16 port = 0)
    {
        // Port 0 falls back to m_port, which is 0 on the first start (the system picks a port) and
        // the last bound port after that, so stop() followed by start() listens on the same port
        // again.
        if (!m_server.listen(QHostAddress::LocalHost, port ? port : m_port))
            return false;
        m_port = m_server.serverPort();
        return true;
    }
    // Like a peer that quits: the server goes and its links drop.
    void stop()
    {
        m_server.close();
        // A copy is needed: abort() emits disconnected, whose handler removes the client from
        // m_clients while the loop runs.
        const QList<QWebSocket *> clients = m_clients;
        for (QWebSocket *client : clients)
            client->abort();
    }
    void send(const QString &text)
    {
        for (QWebSocket *client : qAsConst(m_clients))
            client->sendTextMessage(text);
    }
    quint16 port() const { return m_port; }

    // Answers the listing with this reply.
    void answerListingWith(const QJsonObject &reply)
    {
        script = [reply](const QString &text) {
            // Replaces any earlier script; messages whose cmd is anything but getLocalPrinters get
            // no answer.
            return parseJson(text).value("cmd").toString() == "getLocalPrinters" ? QStringList{compactJson(reply)}
                                                                                 : QStringList{};
        };
    }
    // The messages received with this cmd.
    QList<QJsonObject> received(const QString &cmd) const
    {
        QList<QJsonObject> result;
        // Unparsable texts become empty objects and so never match a nonempty cmd.
        for (const QString &text : messages) {
            const QJsonObject object = parseJson(text);
            if (object.value("cmd").toString() == cmd)
                result.append(object);
        }
        return result;
    }

    QStringList messages;
    int connections = 0;
    int disconnections = 0;
    std::function<QStringList(const QString &)> script;

private:
    QWebSocketServer m_server;
    QList<QWebSocket *> m_clients;
    quint16 m_port = 0;
};

// A TCP relay on loopback in front of a peer. cutOff() makes the links it
// carries swallow everything in both directions without closing, like a
// peer whose cable was pulled; links made afterwards pass again.
class TcpRelay : public QObject
{
public:
    explicit TcpRelay(quint16 targetPort)
        : m_targetPort(targetPort)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *inner = m_server.nextPendingConnection()) {
                inner->setParent(this);
                auto *outer = new QTcpSocket(this);
                // The connect is asynchronous; bytes the inner side sends earlier wait in its
                // buffer until outer's connected signal runs pass.
                outer->connectToHost(QHostAddress::LocalHost, m_targetPort);
                link(inner, outer);
                link(outer, inner);
                m_links.append(Link(inner, outer));
            }
        });
    }

    bool start() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }

    void cutOff()
    {
        for (const Link &link : qAsConst(m_links)) {
            // A QPointer goes null when its socket is deleted, so deleted sockets are skipped;
            // links made after this call are not in m_cut and pass normally.
            for (QTcpSocket *socket : {link.first.data(), link.second.data()}) {
                if (socket)
                    m_cut.append(socket);
            }
        }
    }

private:
    using Link = QPair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>;

    // Bytes wait in from until to is connected.
    void link(QTcpSocket *from, QTcpSocket *to)
    {
        auto pass = [this, from, to] {
            // Reading and dropping keeps buffers from growing, and neither end sees a close.
            if (m_cut.contains(from)) {
                from->readAll();
                return;
            }
            if (to->state() == QAbstractSocket::ConnectedState)
                to->write(from->readAll());
        };
        connect(from, &QTcpSocket::readyRead, this, pass);
        connect(to, &QTcpSocket::connected, this, pass);
        connect(from, &QTcpSocket::disconnected, this, [this, from, to] {
            // A cut link never passes a hang-up on, so the far end keeps waiting as it would for a
            // pulled cable.
            if (!m_cut.contains(from))
                to->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    quint16 m_targetPort;
    QList<Link> m_links;
    QList<QTcpSocket *> m_cut;
};
