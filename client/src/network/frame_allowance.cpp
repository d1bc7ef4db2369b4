#include "frame_allowance.h"

#include <QHash>

#include <utility>

FrameAllowance::FrameAllowance(int burst, int perSecond)
    : m_most(qint64(burst) * 1000)
    , m_perSecond(perSecond)
    , m_credit(m_most)
{
    m_sinceTaken.start();
}

bool FrameAllowance::take()
{
    m_credit = qMin(m_most, m_credit + m_sinceTaken.restart() * m_perSecond);
    if (m_credit < 1000)
        return false;
    m_credit -= 1000;
    return true;
}

bool FrameAllowance::isWhole() const
{
    return m_credit + m_sinceTaken.elapsed() * m_perSecond >= m_most;
}

struct ConnectionFrames::Party
{
    Party(int burst, int perSecond)
        : allowance(burst, perSecond)
    {
    }

    FrameAllowance allowance;
    // Those that have not left.
    int connections = 0;
};

ConnectionFrames::ConnectionFrames(const BudgetParty &party, int burst, int perSecond, int littleUse)
    : m_own(burst, perSecond)
    , m_party(partyOf(party, burst, perSecond))
    , m_perSecond(perSecond)
    , m_littleUse(qint64(littleUse) * 1000)
{
    ++m_party->connections;
    m_sinceUsed.start();
}

ConnectionFrames::~ConnectionFrames()
{
    leave();
}

std::shared_ptr<ConnectionFrames::Party> ConnectionFrames::partyOf(const BudgetParty &party, int burst,
                                                                   int perSecond)
{
    static QHash<BudgetParty, std::shared_ptr<Party>> parties;
    for (auto it = parties.begin(); it != parties.end();) {
        if (it.value().use_count() == 1 && it.value()->allowance.isWhole())
            it = parties.erase(it);
        else
            ++it;
    }
    std::shared_ptr<Party> &found = parties[party];
    if (!found)
        found = std::make_shared<Party>(burst, perSecond);
    return found;
}

bool ConnectionFrames::take()
{
    if (!m_own.take())
        return false;
    giveBack();
    if (!m_party->allowance.take() && m_use >= m_littleUse)
        return false;
    m_use += 1000;
    return true;
}

void ConnectionFrames::giveBack()
{
    const qint64 given = m_sinceUsed.restart() * m_perSecond / qMax(1, m_party->connections);
    m_use = qMax(qint64(0), m_use - given);
}

void ConnectionFrames::leave()
{
    if (std::exchange(m_left, true))
        return;
    --m_party->connections;
}
