#include "script_watchdog.h"

#include <QJSEngine>

#include <utility>

ScriptWatchdog::ScriptWatchdog(QJSEngine *engine)
    : m_engine(engine)
    , m_thread(&ScriptWatchdog::watch, this)
{
}

ScriptWatchdog::~ScriptWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ScriptWatchdog::arm(int milliseconds)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        m_armed = true;
        m_stopped = false;
        // Woken only to wait less: a later deadline is found when the
        // thread wakes for the earlier one, so a run costs it no switch.
        wake = !m_waiting || m_deadline < m_wakeAt;
    }
    if (wake)
        m_changed.notify_all();
}

bool ScriptWatchdog::disarm()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed = false;
    return std::exchange(m_stopped, false);
}

void ScriptWatchdog::watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (!m_armed) {
            m_waiting = false;
            m_changed.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < m_deadline) {
            m_waiting = true;
            m_wakeAt = m_deadline;
            m_changed.wait_until(lock, m_wakeAt);
            continue;
        }
        // Thread-safe by design: the run aborts with an error.
        m_engine->setInterrupted(true);
        m_stopped = true;
        m_armed = false;
    }
}
