#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class QJSEngine;

// Stops a script that runs too long: once armed, it interrupts the engine
// from its own thread when the time is up, unless disarmed before. Memory
// needs no watch here: the worker process is bounded as a whole.
class ScriptWatchdog
{
public:
    explicit ScriptWatchdog(QJSEngine *engine);
    ~ScriptWatchdog();

    ScriptWatchdog(const ScriptWatchdog &) = delete;
    ScriptWatchdog &operator=(const ScriptWatchdog &) = delete;

    // Called on the engine's thread, just before a run.
    void arm(int milliseconds);
    // True when the engine was interrupted since arm(); the caller clears
    // the engine's flag.
    bool disarm();

private:
    void watch();

    QJSEngine *m_engine;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::steady_clock::time_point m_deadline;
    // What the thread waits for: a deadline (m_wakeAt), or being armed.
    std::chrono::steady_clock::time_point m_wakeAt;
    bool m_waiting = false;
    bool m_armed = false;
    bool m_stopped = false;
    bool m_stopping = false;
    std::thread m_thread;
};
