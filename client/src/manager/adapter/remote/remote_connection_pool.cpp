#include "remote_connection_pool.h"

#include "remote_connection.h"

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
    if (pooled != m_connections.end() && pooled.value() == connection) {
        if (connection->printerCount() > 0)
            return;
        m_connections.erase(pooled);
    }
    connection->deleteLater();
}

int RemoteConnectionPool::connectionCount() const
{
    int adHoc = 0;
    for (const QPointer<RemoteConnection> &connection : m_adHoc)
        adHoc += connection.isNull() ? 0 : 1;
    return m_connections.size() + adHoc;
}
