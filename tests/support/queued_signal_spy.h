#pragma once

#include <QList>
#include <QObject>
#include <QTestEventLoop>
#include <QVariant>

// Records the signals of an object that emits them on another thread, on
// the thread that made the spy. A QSignalSpy records on the emitting thread
// without a lock, so a test reading it meanwhile races with it: here each
// emission comes as a queued call, ordered after what the sender did
// before it. What was emitted shows once this thread runs its event loop
// (QTRY_*, wait()).
class QueuedSignalSpy : public QObject, public QList<QList<QVariant>>
{
public:
    template<typename Sender, typename Signal>
    QueuedSignalSpy(const Sender *sender, Signal signal)
    {
        connect(
            sender, signal, this,
            [this](const auto &...arguments) {
                append(QList<QVariant>{QVariant::fromValue(arguments)...});
                m_loop.exitLoop();
            },
            Qt::QueuedConnection);
    }

    // Whether a signal arrives before the time-out, as QSignalSpy::wait.
    bool wait(int timeoutMs = 5000)
    {
        const int before = size();
        m_loop.enterLoopMSecs(timeoutMs);
        return size() > before;
    }

private:
    QTestEventLoop m_loop;
};
