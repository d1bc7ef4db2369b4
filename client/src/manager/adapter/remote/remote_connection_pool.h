#pragma once

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

class QHostAddress;
class RemoteConnection;

// One connection per peer host for as long as printers of that host are
// bound to it, plus short-lived connections for listing a host's printers.
class RemoteConnectionPool
{
public:
    RemoteConnectionPool() = default;
    // Also ends the listing connections nobody released.
    ~RemoteConnectionPool();
    RemoteConnectionPool(const RemoteConnectionPool &) = delete;
    RemoteConnectionPool &operator=(const RemoteConnectionPool &) = delete;

    // Opens a pooled connection for the host unless there is one.
    void add(const QString &host);
    // The pooled connection, else a new one the caller releases.
    RemoteConnection *get(const QString &host);
    // Keeps a pooled connection that still has printers; any other goes
    // with deleteLater, as this may run inside its own signal.
    void release(RemoteConnection *connection);

    // Tells the pooled connection of the peer at the address, if any,
    // that the peer was heard.
    void peerHeard(const QHostAddress &address);

    // Pooled connections and listing connections not yet gone.
    int connectionCount() const;

private:
    QMap<QString, RemoteConnection *> m_connections;
    QList<QPointer<RemoteConnection>> m_adHoc;
};
