#pragma once

#include <QHash>
#include <QHostAddress>

// The connections each peer address may hold. Pages on this machine come
// from loopback (127.0.0.0/8 and ::1) and are held only by the overall cap;
// every other address is a host of the network, which needs only a few (a
// copy of the client printing on this one's printers holds one). Each such
// address gets a small share, and all of them together at most half the
// cap, so no host of the network can take the room of the local pages.
class ConnectionShares
{
public:
    static constexpr int MaxPerRemoteAddress = 16;

    // Cap on all connections together, loopback included.
    void setCap(int maxConnections) { m_cap = maxConnections; }
    int remoteCap() const { return m_cap / 2; }
    int perAddressCap() const { return qMin(MaxPerRemoteAddress, remoteCap()); }

    // The address a share is counted for: null for loopback, an IPv4
    // address however the socket wrote it (a dual-stack listener sees
    // IPv4 peers as IPv4-mapped IPv6).
    static QHostAddress remoteAddress(const QHostAddress &peer);

    // Takes a share for the address from remoteAddress; false when that
    // address or the network as a whole holds all it may. Loopback always
    // gets one.
    bool take(const QHostAddress &remote);
    void release(const QHostAddress &remote);

    int heldBy(const QHostAddress &remote) const { return m_held.value(remote); }
    int remoteCount() const { return m_remoteCount; }

private:
    int m_cap = 0;
    int m_remoteCount = 0;
    QHash<QHostAddress, int> m_held;
};
