/*
 * Chooses which party a connection's byte budget is charged to, and names that party for logs. A
 * network host outranks any site it names, and otherwise an opaque site falls to the shared party
 * of its address.
 */
#include "budget_party.h"

BudgetParty BudgetParty::ofConnection(const Site &site, const QHostAddress &lanHost)
{
    if (!lanHost.isNull())
        return ofLanHost(lanHost);
    // Here lanHost is null, so every opaque page of this machine lands in one party with a null
    // address.
    return site.isOpaque() ? ofOpaquePages(lanHost) : ofSite(site);
}

BudgetParty BudgetParty::ofLanHost(const QHostAddress &address)
{
    return BudgetParty(Kind::LanHost, address, Site());
}

BudgetParty BudgetParty::ofSite(const Site &site)
{
    return BudgetParty(Kind::Site, QHostAddress(), site);
}

BudgetParty BudgetParty::ofOpaquePages(const QHostAddress &address)
{
    return BudgetParty(Kind::OpaquePages, address, Site());
}

QString BudgetParty::text() const
{
    // A null address is how this machine is written in every kind that shows one.
    const QString address = m_address.isNull() ? QStringLiteral("this machine") : m_address.toString();
    switch (m_kind) {
    case Kind::LanHost:
        return QStringLiteral("host ") + address;
    case Kind::Site:
        return m_site.text();
    case Kind::OpaquePages:
        return QStringLiteral("pages without an origin of ") + address;
    // A default-constructed party has no kind and gives empty text.
    case Kind::None:
        break;
    }
    return QString();
}
