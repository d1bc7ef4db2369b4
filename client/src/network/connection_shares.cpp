/*
 * Counts each network address's connections against the caps set on ConnectionShares. Loopback is
 * mapped to a null address and is never counted. With a cap of 128, the network holds 64 and each
 * address 16.
 */
#include "connection_shares.h"

QHostAddress ConnectionShares::remoteAddress(const QHostAddress &peer)
{
    bool isIPv4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&isIPv4);
    const QHostAddress address = isIPv4 ? QHostAddress(ipv4) : peer;
    return address.isLoopback() ? QHostAddress() : address;
}

bool ConnectionShares::take(const QHostAddress &remote)
{
    if (remote.isNull())
        return true;
    // operator[] inserts a zero entry for a new address, so a refusal removes it again rather than
    // leaving empty entries behind.
    int &held = m_held[remote];
    if (held >= perAddressCap() || m_remoteCount >= remoteCap()) {
        if (held == 0)
            m_held.remove(remote);
        return false;
    }
    ++held;
    ++m_remoteCount;
    return true;
}

void ConnectionShares::release(const QHostAddress &remote)
{
    if (remote.isNull())
        return;
    auto it = m_held.find(remote);
    // Releasing an address that holds nothing changes no count.
    if (it == m_held.end())
        return;
    --m_remoteCount;
    if (--*it == 0)
        m_held.erase(it);
}
