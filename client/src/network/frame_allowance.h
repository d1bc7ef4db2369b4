#pragma once

#include "budget_party.h"

#include <QElapsedTimer>

#include <memory>

// Frames of a kind that may still come: perSecond of them a second, at most
// burst at once.
class FrameAllowance
{
public:
    FrameAllowance(int burst, int perSecond);
    bool take();
    // As if nothing had been taken.
    bool isWhole() const;

private:
    const qint64 m_most;
    const qint64 m_perSecond;
    QElapsedTimer m_sinceTaken;
    // In thousandths of a frame.
    qint64 m_credit;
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
// frames. GUI thread only.
class ConnectionFrames
{
public:
    ConnectionFrames(const BudgetParty &party, int burst, int perSecond, int littleUse);
    ~ConnectionFrames();
    ConnectionFrames(const ConnectionFrames &) = delete;
    ConnectionFrames &operator=(const ConnectionFrames &) = delete;

    // False when the connection has sent more than it may: it floods.
    bool take();
    // The connection takes no more: its use no longer shares the party's
    // rate. What it took stays taken from the party's allowance.
    void leave();

private:
    struct Party;
    static std::shared_ptr<Party> partyOf(const BudgetParty &party, int burst, int perSecond);
    void giveBack();

    FrameAllowance m_own;
    std::shared_ptr<Party> m_party;
    const qint64 m_perSecond;
    // In thousandths of a frame.
    const qint64 m_littleUse;
    qint64 m_use = 0;
    QElapsedTimer m_sinceUsed;
    bool m_left = false;
};
