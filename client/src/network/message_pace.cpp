#include "message_pace.h"

void MessagePace::begin()
{
    m_begun.start();
    m_sinceCheck.start();
    m_clientMs = 0;
    m_holdingNoRoomMs = 0;
    m_consumed = 0;
    m_consumedAtCheck = 0;
    m_silentMs = 0;
}

// A check late by more than its interval found the thread too busy to read:
// that time is the client's, as is all the time the message waited.
void MessagePace::check(bool waiting, bool holdsNoRoom)
{
    const qint64 sinceCheck = m_sinceCheck.restart();
    const qint64 late = sinceCheck - CheckEveryMs;
    if (waiting)
        m_clientMs += sinceCheck;
    else if (late > CheckEveryMs)
        m_clientMs += late;
    else if (holdsNoRoom)
        m_holdingNoRoomMs += sinceCheck;

    if (m_consumed != m_consumedAtCheck || waiting) {
        m_consumedAtCheck = m_consumed;
        m_silentMs = 0;
    } else {
        m_silentMs += sinceCheck;
    }
}

bool MessagePace::isTooSlow() const
{
    const qint64 counted = m_begun.elapsed() - m_clientMs;
    const qint64 paced = counted - m_holdingNoRoomMs - GraceMs;
    return (paced > 0 && m_consumed < quint64(paced * LeastBytesPerSecond / 1000)) || counted > m_longestMs;
}
