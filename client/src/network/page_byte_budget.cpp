#include "page_byte_budget.h"

#include <QMetaObject>

#include <algorithm>

PageByteBudget::PageByteBudget(qint64 capacity, QObject *parent)
    : QObject(parent)
    , m_capacity(capacity)
{
}

bool PageByteBudget::take(qint64 bytes, Share &share)
{
    if (bytes <= SmallBytes && m_small + bytes <= SmallCapacity) {
        m_small += bytes;
        share.small += bytes;
        return true;
    }
    grantWaiting();
    if (!m_waiting.isEmpty() || !fitsLarge(bytes))
        return false;
    m_large += bytes;
    share.large += bytes;
    return true;
}

void PageByteBudget::wait(qint64 bytes, Share *share, QObject *holder, std::function<void()> granted)
{
    m_waiting.append({holder, bytes, share, std::move(granted)});
    grantWaiting();
}

void PageByteBudget::give(Share &share)
{
    m_small -= share.small;
    m_large -= share.large;
    share = Share();
    grantWaiting();
}

void PageByteBudget::leave(QObject *holder, Share &share)
{
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                   [holder](const Waiter &waiter) { return waiter.holder == holder; }),
                    m_waiting.end());
    give(share);
}

bool PageByteBudget::fitsLarge(qint64 bytes) const
{
    return m_large == 0 || m_large + bytes <= m_capacity;
}

void PageByteBudget::grantWaiting()
{
    while (!m_waiting.isEmpty()) {
        Waiter &first = m_waiting.first();
        if (!first.holder) {
            m_waiting.removeFirst();
            continue;
        }
        if (!fitsLarge(first.bytes))
            return;
        m_large += first.bytes;
        first.share->large += first.bytes;
        QMetaObject::invokeMethod(first.holder, std::move(first.granted), Qt::QueuedConnection);
        m_waiting.removeFirst();
    }
}
