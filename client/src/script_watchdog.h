#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class QJSEngine;

// Stops a script that runs too long or makes the process grow too much:
// once armed, it interrupts the engine from its own thread when the time is
// up, or when the run has grown the process past the bound since arm(),
// unless disarmed before. A run is charged the memory the engine's thread
// made resident, but never more than the process grew: what other threads
// take meanwhile is not the script's, and garbage the engine frees and takes
// again does not pile up while the process stays where it was.
class ScriptWatchdog
{
public:
    enum Stop { NotStopped, TimeLimit, MemoryLimit };

    explicit ScriptWatchdog(QJSEngine *engine);
    ~ScriptWatchdog();

    ScriptWatchdog(const ScriptWatchdog &) = delete;
    ScriptWatchdog &operator=(const ScriptWatchdog &) = delete;

    // Called on the engine's thread, just before a run.
    void arm(int milliseconds, qint64 growthBytes);
    // Why the engine was interrupted since arm(); the caller clears the
    // engine's flag.
    Stop disarm();

private:
    void watch();
    void stop(Stop reason);
    bool grewPastBound() const;

    QJSEngine *m_engine;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::steady_clock::time_point m_deadline;
    qint64 m_growthLimit = 0; // bytes the run may grow the process by; 0: unbounded
    qint64 m_residentAtArm = 0;
    qint64 m_engineThread = 0;
    qint64 m_touchedAtArm = -1; // by the engine's thread; -1: unknown
    unsigned m_generation = 0;
    bool m_armed = false;
    Stop m_stop = NotStopped;
    bool m_stopping = false;
    std::thread m_thread;
};
