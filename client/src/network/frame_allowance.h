#pragma once

#include "budget_party.h"

#include <QtGlobal>

#include <memory>

// Frames of a kind that may still come: perSecond of them a second, at most
// burst at once, counted on the RateClock to the nanosecond, so that what
// is left of the time since the last frame counts towards the next. A part
// of a frame may be taken, and what was taken given back.
class FrameAllowance
{
public:
    // What one frame takes. A nanosecond brings perSecond of these.
    static constexpr qint64 Whole = 1000000000;

    FrameAllowance(int burst, int perSecond);
    bool take(qint64 units = Whole);
    // No more than was taken; the allowance never holds more than burst.
    void giveBack(qint64 units);
    // As if nothing had been taken.
    bool isWhole() const;

private:
    qint64 creditAt(qint64 nowNs) const;

    const qint64 m_most;
    const qint64 m_perSecond;
    qint64 m_credit;
    qint64 m_creditAtNs;
};

// The frames one connection may take: from an allowance of its own and from
// the one all of its party's connections share, which is kept until it is
// whole again, so a page that opens its connection again when closed for a
// flood finds what it used up. Once the party's is used up, a connection
// goes on only while it has used little of it: its use counts the frames
// it took and gives back its share of the party's rate (the rate divided
// among the party's connections), and one whose use passes LittleUse is
// refused. So the connections that used the party's allowance up are the
// ones refused, not one of the same party that sends a few requests, while
// a page that comes back from its close is refused again after LittleUse
// frames. A frame that brought a request the client answers is given back:
// what the page asks is bounded by its answers, not by this count. GUI
// thread only.
class ConnectionFrames
{
public:
    ConnectionFrames(const BudgetParty &party, int burst, int perSecond, int littleUse);
    ~ConnectionFrames();
    ConnectionFrames(const ConnectionFrames &) = delete;
    ConnectionFrames &operator=(const ConnectionFrames &) = delete;

    // False when the connection has sent more than it may: it floods.
    bool take(qint64 units = FrameAllowance::Whole);
    // What a frame took, to the connection's allowance, to its use, and to
    // the party's as far as the connection took from it.
    void giveBack(qint64 units = FrameAllowance::Whole);
    // The connection takes no more: its use no longer shares the party's
    // rate. What it took stays taken from the party's allowance.
    void leave();

private:
    struct Party;
    static std::shared_ptr<Party> partyOf(const BudgetParty &party, int burst, int perSecond);
    void shareRate();

    FrameAllowance m_own;
    std::shared_ptr<Party> m_party;
    const qint64 m_perSecond;
    const qint64 m_littleUse;
    // In FrameAllowance units, as what it took from the party's allowance
    // and has not given back.
    qint64 m_use = 0;
    qint64 m_fromParty = 0;
    qint64 m_usedAtNs;
    // Of the party's rate, what the division among its connections left.
    qint64 m_shareRest = 0;
    bool m_left = false;
};
