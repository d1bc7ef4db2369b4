#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

// What pages have sent and the client has not finished with, in bytes,
// across all connections: messages being read, waiting to be handled and
// being handled. A connection that finds the budget spent stops reading
// its socket, so the kernel's TCP window holds the page back, and waits its
// turn. Small messages have room of their own: a page's everyday requests
// never queue behind another page's large ones. GUI thread only.
class PageByteBudget : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 DefaultCapacity = 64 * 1024 * 1024;
    // Messages of up to SmallBytes take from the room of small messages
    // while it lasts.
    static constexpr qint64 SmallBytes = 256 * 1024;
    static constexpr qint64 SmallCapacity = 8 * 1024 * 1024;

    // What one holder has taken.
    struct Share
    {
        qint64 small = 0;
        qint64 large = 0;
        qint64 total() const { return small + large; }
    };

    explicit PageByteBudget(qint64 capacity = DefaultCapacity, QObject *parent = nullptr);

    // Adds bytes to the share when there is room for them and none waits
    // before them. The room of large messages always lets one holder in, so
    // that a message larger than the budget is still read, alone.
    bool take(qint64 bytes, Share &share);
    // Queues the holder: once the bytes fit, in turn, they are added to the
    // share and granted is called in a later turn of the event loop. The
    // share must live as long as the holder; a holder that goes while
    // waiting loses its turn.
    void wait(qint64 bytes, Share *share, QObject *holder, std::function<void()> granted);
    // Gives the share back and lets waiting holders in.
    void give(Share &share);
    // A holder that goes: its turns are dropped and its share given back.
    void leave(QObject *holder, Share &share);

    qint64 held() const { return m_small + m_large; }
    qint64 capacity() const { return m_capacity; }

private:
    struct Waiter
    {
        QPointer<QObject> holder;
        qint64 bytes;
        Share *share;
        std::function<void()> granted;
    };

    bool fitsLarge(qint64 bytes) const;
    void grantWaiting();

    qint64 m_capacity;
    qint64 m_small = 0;
    qint64 m_large = 0;
    QList<Waiter> m_waiting;
};
