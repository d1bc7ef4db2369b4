/*
 * Runs LAN discovery over one UDP socket. init reads the port and hello address from the
 * configuration, binds the socket and sends one hello. readyRead hands each datagram to the
 * message processor, which calls back sendMessage to answer and addClient to record the peer.
 * Peers are held in a map keyed by host name, which broadcastHello empties before it greets.
 */
#include "discover_helper.h"

#include "configuration.h"
#include "debug_config.h"
#include "general_config.h"

#include <QHostInfo>
#include <QUdpSocket>
#include <QtDebug>

DiscoverHelper::DiscoverHelper(QObject *parent)
    : QObject(parent)
    , m_processor(this)
{
}

bool DiscoverHelper::init()
{
    Configuration *configuration = Configuration::instance();
    m_port = quint16(configuration->generalConfig()->broadcastPort());
    m_hostName = QHostInfo::localHostName();

    const QString helloText = configuration->debugConfig()->broadcastAddress();
    // Text that does not parse gives a null address, and the hello then goes to the IPv4 broadcast
    // address.
    m_helloAddress = QHostAddress(helloText);
    if (m_helloAddress.isNull()) {
        qWarning() << "invalid broadcast address:" << helloText;
        m_helloAddress = QHostAddress(QHostAddress::Broadcast);
    }
    // Greeting only this machine, it answers only this machine too.
    QHostAddress bindAddress(QHostAddress::Any);
    if (m_helloAddress.isLoopback()) {
        bindAddress = m_helloAddress.protocol() == QAbstractSocket::IPv6Protocol
                          ? QHostAddress(QHostAddress::LocalHostIPv6)
                          : QHostAddress(QHostAddress::LocalHost);
    }

    m_socket = new QUdpSocket(this);
    // ShareAddress lets other sockets bind the same address and port.
    if (!m_socket->bind(bindAddress, m_port, QUdpSocket::ShareAddress)) {
        qWarning() << "Monitor socket create failed" << m_socket->errorString();
        delete m_socket;
        m_socket = nullptr;
        // No socket is kept after a failed bind, so sendMessage returns false from then on and no
        // datagram is ever read.
        return false;
    }
    connect(m_socket, &QUdpSocket::readyRead, this, &DiscoverHelper::readyRead);
    broadcastHello();
    return true;
}

QStringList DiscoverHelper::clientNames() const
{
    return m_clients.keys();
}

QString DiscoverHelper::clientAddress(const QString &hostName) const
{
    const auto it = m_clients.constFind(hostName);
    return it == m_clients.cend() ? QString() : it->address.toString();
}

bool DiscoverHelper::sendMessage(const QByteArray &data, const QHostAddress &address, quint16 port)
{
    if (!m_socket || m_socket->writeDatagram(data, address, port) < 0) {
        qWarning().noquote() << "send datagram failed host:" << address.toString();
        return false;
    }
    return true;
}

void DiscoverHelper::addClient(const QString &hostName, const QHostAddress &address)
{
    // A name already listed keeps its first address.
    if (m_clients.contains(hostName))
        return;
    // The machine's own name is skipped unless daily() in the debug configuration returns true.
    if (hostName == m_hostName && !Configuration::instance()->debugConfig()->daily())
        return;
    // Once kMaxClients names are held, every further name is dropped, and only the first of them
    // is logged.
    if (m_clients.size() >= kMaxClients) {
        if (!m_fullLogged)
            qWarning().noquote() << "peer list full, further hosts ignored, first:" << hostName;
        m_fullLogged = true;
        return;
    }
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    m_clients.insert(hostName, ClientInfo{hostName, QHostAddress(isIPv4 ? ipv4 : 0)});
    emit onRefresh();
}

void DiscoverHelper::readyRead()
{
    while (m_socket->hasPendingDatagrams()) {
        const qint64 size = m_socket->pendingDatagramSize();
        QHostAddress sender;
        quint16 senderPort = 0;
        // Example: a 9000-byte datagram is above the 8192-byte limit, so it is read away and
        // logged without being parsed.
        if (size > kMaxDatagramSize) {
            // A zero-length read discards the datagram.
            if (m_socket->readDatagram(nullptr, 0, &sender, &senderPort) < 0) {
                qWarning() << "read data failed";
                // A failed read ends this round of reading.
                break;
            }
            qWarning().noquote() << "datagram too large, dropped:" << size << "bytes from"
                                 << sender.toString();
            continue;
        }
        // qMax keeps a negative pending size from becoming a negative buffer length.
        QByteArray data(int(qMax<qint64>(size, 0)), Qt::Uninitialized);
        if (m_socket->readDatagram(data.data(), data.size(), &sender, &senderPort) < 0) {
            qWarning() << "read data failed";
            break;
        }
        // peerHeard fires only for a datagram the processor recognised.
        if (m_processor.process(data, sender, senderPort))
            emit peerHeard(sender);
    }
}

void DiscoverHelper::broadcastHello()
{
    // Peers are forgotten before the hello, so the answers to it build the list again.
    m_clients.clear();
    sendMessage(DiscoverMessageProcessor::createMessage(QStringLiteral("hello"), m_hostName),
                m_helloAddress, m_port);
}
