/*
 * Tracks the bytes that each connection's account holds, grouping accounts by party. Small ("own")
 * shares come from each account's own allowance. An account holds at most one large share at a
 * time, drawn from a pool shared by every party, with a cap per party. take either grants at once
 * or refuses. wait stores a callback that is queued to the holder once room appears. give, shrink
 * and yieldLarge hand bytes back, and each return reruns grantWaiting. A closed account's record
 * stays until all of its bytes are given back.
 */
#include "page_byte_budget.h"

#include <QMetaObject>

PageByteBudget::PageByteBudget(qint64 ownAllowance, qint64 largeCapacity, QObject *parent)
    : QObject(parent)
    , m_ownAllowance(ownAllowance)
    , m_largeCapacity(largeCapacity)
{
}

quint64 PageByteBudget::open(const BudgetParty &party)
{
    // Pre-increment makes the first id 1, so 0 is never an account; grantWaiting relies on that
    // and uses 0 to mean "no candidate".
    const quint64 id = ++m_lastAccount;
    Account account;
    account.party = party;
    m_accounts.insert(id, account);
    return id;
}

void PageByteBudget::close(quint64 account)
{
    const auto found = m_accounts.find(account);
    if (found == m_accounts.end())
        return;
    // Clearing the callback means a later give cannot grant a closed account. forget erases the
    // record only once it holds nothing; otherwise give erases it when the last bytes return.
    found->open = false;
    found->holder = nullptr;
    found->granted = nullptr;
    found->share = nullptr;
    PartyHolding &party = m_parties[found->party];
    if (party.waiting.removeAll(account) > 0 && party.waiting.isEmpty())
        m_waitingParties.removeAll(found->party);
    forget(account);
    grantWaiting();
}

bool PageByteBudget::take(quint64 id, qint64 bytes, Share &share)
{
    const auto found = m_accounts.find(id);
    if (found == m_accounts.end())
        return false;
    Account &account = *found;
    share.account = id;
    // An own take checks only this account's own total. For example, with an allowance of 100, own
    // at 70 and 40 asked, the take fails.
    if (isOwn(bytes)) {
        if (account.own + bytes > m_ownAllowance)
            return false;
        account.own += bytes;
        m_own += bytes;
        share.own += bytes;
        return true;
    }
    // Waiting parties are served first, and any party still waiting blocks a direct large take.
    // Without this, a newcomer could jump the queue and starve them.
    grantWaiting();
    if (!m_waitingParties.isEmpty() || !mayTakeLarge(account, bytes))
        return false;
    account.large += bytes;
    m_parties[account.party].large += bytes;
    m_large += bytes;
    share.large += bytes;
    return true;
}

void PageByteBudget::wait(quint64 id, qint64 bytes, Share *share, QObject *holder, std::function<void()> granted)
{
    const auto found = m_accounts.find(id);
    if (found == m_accounts.end())
        return;
    Account &account = *found;
    account.holder = holder;
    account.bytes = bytes;
    account.share = share;
    account.granted = std::move(granted);
    // An own wait that fits is granted now. One that does not fit joins no queue; give grants it
    // once this account's own bytes fall enough.
    if (isOwn(bytes)) {
        if (account.own + bytes <= m_ownAllowance)
            grant(id, account);
        return;
    }
    PartyHolding &party = m_parties[account.party];
    party.waiting.append(id);
    if (!m_waitingParties.contains(account.party))
        m_waitingParties.append(account.party);
    grantWaiting();
}

void PageByteBudget::shrink(Share &share, qint64 bytes)
{
    Share excess;
    excess.account = share.account;
    // Excess comes off large first, then own. For example, with large 10, own 5 and bytes 8: the
    // total is 15, the large excess is 7 and the own excess is 0, leaving large 3 and own 5.
    excess.large = qBound<qint64>(0, share.total() - bytes, share.large);
    excess.own = qBound<qint64>(0, share.total() - bytes - excess.large, share.own);
    share.large -= excess.large;
    share.own -= excess.own;
    give(excess);
}

bool PageByteBudget::yieldLarge(Share &share, qint64 bytes)
{
    const auto found = m_accounts.find(share.account);
    // Large room is swapped for own bytes only when some party is waiting for it and the allowance
    // fits.
    if (share.large == 0 || m_waitingParties.isEmpty() || found == m_accounts.end())
        return false;
    Account &account = *found;
    if (account.own + bytes > m_ownAllowance)
        return false;
    account.own += bytes;
    m_own += bytes;
    Share large;
    large.account = share.account;
    large.large = share.large;
    share.own += bytes;
    share.large = 0;
    give(large);
    return true;
}

void PageByteBudget::give(Share &share)
{
    m_own -= share.own;
    m_large -= share.large;
    const auto found = m_accounts.find(share.account);
    if (found != m_accounts.end()) {
        Account &account = *found;
        account.own -= share.own;
        account.large -= share.large;
        m_parties[account.party].large -= share.large;
        if (account.granted && isOwn(account.bytes) && account.own + account.bytes <= m_ownAllowance)
            grant(share.account, account);
        if (!account.open)
            forget(share.account);
    }
    // The share is reset, so giving it again returns nothing.
    share = Share();
    grantWaiting();
}

int PageByteBudget::waiting() const
{
    int count = 0;
    // Counts pending callbacks, both own waits and large waits.
    for (const Account &account : m_accounts)
        count += account.granted ? 1 : 0;
    return count;
}

bool PageByteBudget::mayTakeLarge(const Account &account, qint64 bytes) const
{
    const qint64 partyLarge = m_parties.value(account.party).large;
    // The first large share of a party, or of the whole pool, is allowed even above its bound. A
    // message larger than the cap can therefore still pass when it is alone.
    return account.large == 0 && (partyLarge == 0 || partyLarge + bytes <= partyCap())
        && (m_large == 0 || m_large + bytes <= m_largeCapacity);
}

void PageByteBudget::grant(quint64 id, Account &account)
{
    Share *share = account.share;
    share->account = id;
    if (isOwn(account.bytes)) {
        account.own += account.bytes;
        m_own += account.bytes;
        share->own += account.bytes;
    } else {
        account.large += account.bytes;
        m_parties[account.party].large += account.bytes;
        m_large += account.bytes;
        share->large += account.bytes;
    }
    // The callback runs later, in the holder's event loop. Without a holder, the bytes are still
    // added to the share, but the callback is dropped.
    if (account.holder)
        QMetaObject::invokeMethod(account.holder, std::move(account.granted), Qt::QueuedConnection);
    account.holder = nullptr;
    account.granted = nullptr;
    account.share = nullptr;
}

// Each turn goes to the next party with a connection that may take the
// room: a party at its cap, or whose waiting connections still hold a large
// message, is passed over. The first one that may is served when the room
// fits it, and the room is kept for it until then, so a large message is
// not passed over for ever by smaller ones.
void PageByteBudget::grantWaiting()
{
    for (int at = 0; at < m_waitingParties.size();) {
        const BudgetParty next = m_waitingParties.at(at);
        PartyHolding &party = m_parties[next];
        quint64 first = 0;
        for (auto it = party.waiting.begin(); it != party.waiting.end();) {
            // Accounts whose holder was cleared leave the queue. The candidate is the first
            // remaining account that holds no large share.
            Account &account = m_accounts[*it];
            if (!account.holder) {
                account.granted = nullptr;
                it = party.waiting.erase(it);
                continue;
            }
            if (account.large == 0) {
                first = *it;
                break;
            }
            ++it;
        }
        if (party.waiting.isEmpty()) {
            m_waitingParties.removeAt(at);
            continue;
        }
        Account *account = first ? &m_accounts[first] : nullptr;
        if (!account || (party.large != 0 && party.large + account->bytes > partyCap())) {
            ++at;
            continue;
        }
        if (!mayTakeLarge(*account, account->bytes))
            return;
        // Once granted, the party goes to the back of the round robin if it still waits, and the
        // scan restarts from the front.
        party.waiting.removeOne(first);
        m_waitingParties.removeAt(at);
        if (!party.waiting.isEmpty())
            m_waitingParties.append(next);
        grant(first, *account);
        at = 0;
    }
}

void PageByteBudget::forget(quint64 id)
{
    const auto found = m_accounts.find(id);
    // Only closed accounts holding nothing are erased. The party record goes too once it holds no
    // large bytes and has no account waiting.
    if (found == m_accounts.end() || found->open || found->own != 0 || found->large != 0)
        return;
    const BudgetParty party = found->party;
    m_accounts.erase(found);
    const auto partyFound = m_parties.find(party);
    if (partyFound != m_parties.end() && partyFound->large == 0 && partyFound->waiting.isEmpty())
        m_parties.erase(partyFound);
}
