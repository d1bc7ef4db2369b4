#pragma once

#include "site.h"

#include <QHashFunctions>
#include <QHostAddress>
#include <QString>

// Whom the byte budget's large room is shared between, keyed by what a
// sender cannot multiply: a host of the network is one party whatever its
// pages name; a page on this machine is its site; pages whose origin is
// opaque or absent (sandboxed frames, file: pages, programs) are one party
// of their address, however many connections they open, though each is a
// site of its own for its templates. A value type.
class BudgetParty
{
public:
    BudgetParty() = default;

    // The party of one connection: its site and the host of the network
    // it came from (null for a page on this machine).
    static BudgetParty ofConnection(const Site &site, const QHostAddress &lanHost);
    static BudgetParty ofLanHost(const QHostAddress &address);
    static BudgetParty ofSite(const Site &site);
    // Every page of the address (null for this machine) without an origin
    // of its own.
    static BudgetParty ofOpaquePages(const QHostAddress &address);

    // What logs show.
    QString text() const;

    friend bool operator==(const BudgetParty &a, const BudgetParty &b)
    {
        return a.m_kind == b.m_kind && a.m_address == b.m_address && a.m_site == b.m_site;
    }
    friend bool operator!=(const BudgetParty &a, const BudgetParty &b) { return !(a == b); }
    friend uint qHash(const BudgetParty &party, uint seed = 0)
    {
        QtPrivate::QHashCombine combine;
        seed = combine(seed, int(party.m_kind));
        seed = combine(seed, party.m_address);
        return combine(seed, party.m_site);
    }

private:
    enum class Kind { None, LanHost, Site, OpaquePages };

    BudgetParty(Kind kind, const QHostAddress &address, const Site &site)
        : m_kind(kind)
        , m_address(address)
        , m_site(site)
    {
    }

    Kind m_kind = Kind::None;
    QHostAddress m_address;
    Site m_site;
};
