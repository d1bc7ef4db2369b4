#pragma once

#include "budget_party.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

// What pages have sent and the client has not finished with, in bytes:
// messages being read, waiting to be handled and being handled. Each
// connection reads ahead only its own allowance, which no other connection
// can take: a page's everyday requests are read whatever others send.
// Larger messages share the large room, each paying once for its whole
// before it is begun, so its rest never waits for anyone. The room is
// granted in turn between parties (see BudgetParty), each holding at most
// half of it and each connection one such
// message at a time. A connection that has to wait stops reading its
// socket, so the kernel's TCP window holds the page back. GUI thread only.
class PageByteBudget : public QObject
{
    Q_OBJECT
public:
    // What a connection may hold without asking: messages of up to 341 KiB
    // counted three times over (see WebSocketFrameReader::CopiesHeld), as
    // large as a page's everyday requests are.
    static constexpr qint64 DefaultOwnAllowance = 1024 * 1024;
    // Room for four whole messages at the message limit, three times over.
    static constexpr qint64 DefaultLargeCapacity = 4 * 48 * 1024 * 1024;
    // What a message costs at the least, however short: an empty one is
    // answered too.
    static constexpr qint64 LeastMessageCost = 1024;

    // What one message has taken.
    struct Share
    {
        quint64 account = 0;
        qint64 own = 0;
        qint64 large = 0;
        qint64 total() const { return own + large; }
    };

    explicit PageByteBudget(qint64 ownAllowance = DefaultOwnAllowance,
                            qint64 largeCapacity = DefaultLargeCapacity, QObject *parent = nullptr);

    // An account for one connection; the party is whom the large room is
    // shared between.
    quint64 open(const BudgetParty &party);
    // The connection goes: its turn is dropped. Shares still out are given
    // back by whoever holds them.
    void close(quint64 account);

    // Takes bytes for one message when they are there for the account:
    // from its own allowance if they fit in it, else from the large room,
    // when the connection holds none of it yet and none waits for it.
    bool take(quint64 account, qint64 bytes, Share &share);
    // Waits until take would succeed, in turn: the bytes are added to the
    // share and granted is called in a later turn of the event loop. The
    // share must live as long as the holder; a holder that goes while
    // waiting loses its turn. One wait per account at a time.
    void wait(quint64 account, qint64 bytes, Share *share, QObject *holder, std::function<void()> granted);
    // Keeps bytes of the share and gives back the rest, of the large room first.
    void shrink(Share &share, qint64 bytes);
    // A begun message whose page has stopped sending gives its large room
    // back to those waiting for it, keeping what it has read (bytes) in its
    // connection's own allowance. False, and nothing changes, when nobody
    // waits for the room or the allowance cannot take the bytes.
    bool yieldLarge(Share &share, qint64 bytes);
    // Gives the share back and lets waiting holders in.
    void give(Share &share);

    qint64 held() const { return m_own + m_large; }
    qint64 ownHeld() const { return m_own; }
    qint64 largeHeld() const { return m_large; }
    qint64 ownAllowance() const { return m_ownAllowance; }
    qint64 largeCapacity() const { return m_largeCapacity; }
    // Most of the large room one party may hold, unless it holds none.
    qint64 partyCap() const { return m_largeCapacity / 2; }
    int waiting() const;

private:
    struct Account
    {
        BudgetParty party;
        bool open = true;
        qint64 own = 0;
        qint64 large = 0;
        // Its wait, when waiting.
        QPointer<QObject> holder;
        qint64 bytes = 0;
        Share *share = nullptr;
        std::function<void()> granted;
    };
    struct PartyHolding
    {
        qint64 large = 0;
        // Accounts waiting for the large room, first come first.
        QList<quint64> waiting;
    };

    bool isOwn(qint64 bytes) const { return bytes <= m_ownAllowance; }
    bool mayTakeLarge(const Account &account, qint64 bytes) const;
    void grant(quint64 id, Account &account);
    void grantWaiting();
    void forget(quint64 id);

    qint64 m_ownAllowance;
    qint64 m_largeCapacity;
    qint64 m_own = 0;
    qint64 m_large = 0;
    quint64 m_lastAccount = 0;
    QHash<quint64, Account> m_accounts;
    QHash<BudgetParty, PartyHolding> m_parties;
    // Parties with waiting accounts, the next to be served first.
    QList<BudgetParty> m_waitingParties;
};
