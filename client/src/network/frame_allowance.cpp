/*
 * Keeps frame allowances as credit buckets in units where one frame is Whole, refilled lazily from
 * the time since they were last touched. Each ConnectionFrames takes from its own bucket and then
 * from its party's, which lives in a static table keyed by BudgetParty and shared by pointer. A
 * party's bucket outlives its connections until it refills. Once that bucket is empty, a
 * connection's use, which the party's rate pays off in even shares, decides whether it may go on.
 */
#include "frame_allowance.h"

#include "rate_clock.h"

#include <QHash>

#include <limits>
#include <utility>

namespace {

// Nanoseconds since then, none when the clock went back (a test's clock),
// and no more than rate nanoseconds' worth that a qint64 holds.
qint64 elapsedSince(qint64 thenNs, qint64 nowNs, qint64 rate)
{
    // The cap keeps elapsed times rate below qint64's limit in the callers' multiplications.
    return qBound(qint64(0), nowNs - thenNs, std::numeric_limits<qint64>::max() / 2 / qMax(qint64(1), rate));
}

} // namespace

FrameAllowance::FrameAllowance(int burst, int perSecond)
    : m_most(qint64(burst) * Whole)
    , m_perSecond(perSecond)
    , m_credit(m_most)
    , m_creditAtNs(RateClock::nowNs())
{
}

qint64 FrameAllowance::creditAt(qint64 nowNs) const
{
    const qint64 elapsed = elapsedSince(m_creditAtNs, nowNs, m_perSecond);
    // Checking against the time a full refill needs avoids multiplying a long gap. With perSecond
    // 10, most 2e9 and credit 0, 1e8 ns brings 1e9, which is one frame.
    return elapsed > (m_most - m_credit) / qMax(qint64(1), m_perSecond)
        ? m_most
        : qMin(m_most, m_credit + elapsed * m_perSecond);
}

bool FrameAllowance::take(qint64 units)
{
    const qint64 now = RateClock::nowNs();
    // The refilled credit and its time are stored even when the take fails, so no elapsed time is
    // counted twice.
    m_credit = creditAt(now);
    m_creditAtNs = now;
    if (m_credit < units)
        return false;
    m_credit -= units;
    return true;
}

void FrameAllowance::giveBack(qint64 units)
{
    m_credit = qMin(m_most, m_credit + units);
}

bool FrameAllowance::isWhole() const
{
    return creditAt(RateClock::nowNs()) >= m_most;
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
    , m_littleUse(qint64(littleUse) * FrameAllowance::Whole)
    , m_usedAtNs(RateClock::nowNs())
{
    // Only leave decrements this, which is what drives the division in shareRate.
    ++m_party->connections;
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
        // A use count of one means only this table holds the party; a party is dropped only once
        // it is also whole, so a debt survives reconnects.
        if (it.value().use_count() == 1 && it.value()->allowance.isWhole())
            it = parties.erase(it);
        else
            ++it;
    }
    // An existing party keeps the burst and rate it was made with.
    std::shared_ptr<Party> &found = parties[party];
    if (!found)
        found = std::make_shared<Party>(burst, perSecond);
    return found;
}

bool ConnectionFrames::take(qint64 units)
{
    if (!m_own.take(units))
        return false;
    shareRate();
    if (m_party->allowance.take(units))
        m_fromParty += units;
    else if (m_use >= m_littleUse)
        return false;
    m_use += units;
    return true;
}

void ConnectionFrames::giveBack(qint64 units)
{
    m_own.giveBack(units);
    // Only what the party lent goes back to it; the rest was the connection's own.
    const qint64 toParty = qMin(units, m_fromParty);
    m_party->allowance.giveBack(toParty);
    m_fromParty -= toParty;
    m_use = qMax(qint64(0), m_use - units);
}

// The connection's share of the party's rate since it last took, exactly:
// what the division leaves is carried to the next.
void ConnectionFrames::shareRate()
{
    const qint64 now = RateClock::nowNs();
    // For example, 1e6 ns at perSecond 10 gains 1e7; with 3 connections each use drops by 3333333
    // and 1 is carried.
    const qint64 gained = elapsedSince(m_usedAtNs, now, m_perSecond) * m_perSecond + m_shareRest;
    m_usedAtNs = now;
    // After every connection has left, the count is zero, and this keeps the division defined.
    const qint64 connections = qMax(1, m_party->connections);
    m_use -= gained / connections;
    m_shareRest = gained % connections;
    // Use stops at zero and the remainder is dropped, so idle time builds no credit beyond
    // LittleUse.
    if (m_use <= 0) {
        m_use = 0;
        m_shareRest = 0;
    }
}

void ConnectionFrames::leave()
{
    // The destructor calls leave again, and the flag keeps the party's count from dropping twice.
    if (std::exchange(m_left, true))
        return;
    --m_party->connections;
}
