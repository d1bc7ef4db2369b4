#include "script_watchdog.h"

#include <QJSEngine>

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
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        m_armed = true;
        m_stopped = false;
        ++m_generation;
    }
    m_changed.notify_all();
}

bool ScriptWatchdog::disarm()
{
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
        stopped = m_stopped;
        m_stopped = false;
    }
    m_changed.notify_all();
    return stopped;
}

void ScriptWatchdog::watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (!m_armed) {
            m_changed.wait(lock);
            continue;
        }
        const unsigned generation = m_generation;
        const bool changed = m_changed.wait_until(
            lock, m_deadline, [&] { return m_stopping || !m_armed || m_generation != generation; });
        if (changed)
            continue;
        // Thread-safe by design: the run aborts with an error.
        m_engine->setInterrupted(true);
        m_stopped = true;
        m_armed = false;
    }
}
