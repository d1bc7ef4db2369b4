/*
 * Pooled connections live in a map keyed by host, made by add and kept while printers are bound;
 * get makes an ad hoc one for a host without, tracked by QPointer so ones already deleted read as
 * null.
 */
#include "remote_connection_pool.h"

#include "remote_connection.h"

#include <QHostAddress>

RemoteConnectionPool::~RemoteConnectionPool()
{
    qDeleteAll(m_connections);
    for (const QPointer<RemoteConnection> &connection : qAsConst(m_adHoc))
        delete connection.data();
}

void RemoteConnectionPool::add(const QString &host)
{
    if (!m_connections.contains(host))
        m_connections.insert(host, new RemoteConnection(host));
}

RemoteConnection *RemoteConnectionPool::get(const QString &host)
{
    if (RemoteConnection *pooled = m_connections.value(host))
        return pooled;
    m_adHoc.removeAll(nullptr);
    auto *connection = new RemoteConnection(host);
    m_adHoc.append(connection);
    return connection;
}

void RemoteConnectionPool::release(RemoteConnection *connection)
{
    if (!connection)
        return;
    const auto pooled = m_connections.find(connection->host());
    // A pooled connection is given up only once its printers are unbound; a listing that borrowed
    // it leaves it in place.
    if (pooled != m_connections.end() && pooled.value() == connection) {
        if (connection->printerCount() > 0)
            return;
        m_connections.erase(pooled);
    }
    connection->deleteLater();
}

// Hosts are dotted IPv4 text; a datagram's sender may come as IPv4 mapped
// into IPv6.
void RemoteConnectionPool::peerHeard(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    // An IPv4-mapped IPv6 sender becomes dotted IPv4 text so it matches the host key; an unknown
    // sender is ignored.
    if (RemoteConnection *connection = m_connections.value(isIPv4 ? QHostAddress(ipv4).toString() : address.toString()))
        connection->peerHeard();
}

int RemoteConnectionPool::connectionCount() const
{
    int adHoc = 0;
    for (const QPointer<RemoteConnection> &connection : m_adHoc)
        adHoc += connection.isNull() ? 0 : 1;
    return m_connections.size() + adHoc;
}
