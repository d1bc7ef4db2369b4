#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// Whether a begun message keeps pace, so that a page sending a byte now and
// then cannot hold its room. Checked every CheckEveryMs while it is read:
// the message has GraceMs, then has to have come at LeastBytesPerSecond at
// least since it was begun. Its time is counted from when it began, less
// the client's time (waiting for the budget, or too busy to check) and,
// while its message holds no room, its page's; such a message still has to
// end within the time the largest message may take. Slow enough for a
// browser on a busy machine, whose page thread encodes the next message
// while the one before waits to be sent: a 16 MiB message is whole within
// 276 s, and a page that trickles loses its connection after about 20 s.
class MessagePace
{
public:
    static constexpr int GraceMs = 20000;
    static constexpr qint64 LeastBytesPerSecond = 64 * 1024;
    static constexpr int CheckEveryMs = 250;
    // A message whose page sends nothing for this long may give its room
    // back: a browser that is busy making its next messages holds no room
    // it does not fill.
    static constexpr int YieldAfterMs = 250;

    explicit MessagePace(quint64 largestMessage)
        : m_longestMs(GraceMs + qint64(largestMessage) * 1000 / LeastBytesPerSecond)
    {
    }

    // A message begins: every clock starts again.
    void begin();
    void add(quint64 bytes) { m_consumed += bytes; }
    quint64 consumed() const { return m_consumed; }
    qint64 elapsedMs() const { return m_begun.elapsed(); }

    // One check: waiting tells that the message waits for the budget,
    // holdsNoRoom that it gave its room back.
    void check(bool waiting, bool holdsNoRoom);
    // Since the last check that saw bytes come, or the message wait.
    bool isSilentEnoughToYield() const { return m_silentMs >= YieldAfterMs; }
    bool isTooSlow() const;

private:
    const qint64 m_longestMs;
    QElapsedTimer m_begun;
    QElapsedTimer m_sinceCheck;
    // Of the time since it began, the client's and, while the message
    // holds no room, its page's.
    qint64 m_clientMs = 0;
    qint64 m_holdingNoRoomMs = 0;
    // Bytes of the message, headers included; at the last check, and how
    // long none have come since.
    quint64 m_consumed = 0;
    quint64 m_consumedAtCheck = 0;
    qint64 m_silentMs = 0;
};
