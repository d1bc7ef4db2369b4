#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class QJSEngine;

// Stops a script that runs too long or makes the process grow too much:
// once armed, it interrupts the engine from its own thread when the time is
// up, or when the resident memory has grown past the bound since arm(),
// unless disarmed before.
class ScriptWatchdog
{
public:
    enum Stop { NotStopped, TimeLimit, MemoryLimit };

    explicit ScriptWatchdog(QJSEngine *engine);
    ~ScriptWatchdog();

    ScriptWatchdog(const ScriptWatchdog &) = delete;
    ScriptWatchdog &operator=(const ScriptWatchdog &) = delete;

    void arm(int milliseconds, qint64 growthBytes);
    // Why the engine was interrupted since arm(); the caller clears the
    // engine's flag.
    Stop disarm();

private:
    void watch();
    void stop(Stop reason);

    QJSEngine *m_engine;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::steady_clock::time_point m_deadline;
    qint64 m_memoryLimit = 0; // resident bytes past which the run is stopped
    unsigned m_generation = 0;
    bool m_armed = false;
    Stop m_stop = NotStopped;
    bool m_stopping = false;
    std::thread m_thread;
};
