#pragma once

#include "discover_message_processor.h"

#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QStringList>

class QUdpSocket;

// Finds the other copies of the client on the LAN: greets them once by UDP
// broadcast at start, answers their greetings and keeps the peers seen, by
// host name, with the first IPv4 address each came from. Tells whom it
// heard, so that a link to a peer that starts again need not wait.
class DiscoverHelper : public QObject
{
    Q_OBJECT
public:
    struct ClientInfo
    {
        QString hostName;
        QHostAddress address;
    };

    // Anyone on the LAN may send names and entries are never removed:
    // the list is bounded, and so is what one datagram may hold.
    static constexpr int kMaxClients = 1024;
    static constexpr qint64 kMaxDatagramSize = 8 * 1024;

    explicit DiscoverHelper(QObject *parent = nullptr);

    // Opens the socket and sends the hello; false when the port cannot be
    // bound, and discovery then stays off for the run.
    bool init();

    // In name order.
    QStringList clientNames() const;
    // Dotted IPv4 text, "" for an unknown name.
    QString clientAddress(const QString &hostName) const;
    QString hostName() const { return m_hostName; }

    bool sendMessage(const QByteArray &data, const QHostAddress &address, quint16 port);
    // The first address seen for a name stays.
    void addClient(const QString &hostName, const QHostAddress &address);

signals:
    // A peer was added.
    void onRefresh();
    // A hello or its answer came from the address, once for each.
    void peerHeard(const QHostAddress &address);

public slots:
    void readyRead();

private:
    void broadcastHello();

    QMap<QString, ClientInfo> m_clients;
    QString m_hostName;
    QUdpSocket *m_socket = nullptr;
    quint16 m_port = 0;
    DiscoverMessageProcessor m_processor;
    QHostAddress m_helloAddress;
    bool m_fullLogged = false;
};
