/*
 * Runs a watcher thread, started by the constructor, that sleeps on m_changed until arm() records
 * a deadline, a growth limit and baseline memory figures under m_mutex. While armed, it wakes at
 * the deadline or every 10 ms, whichever comes first, and interrupts the engine for time or for
 * memory. disarm() clears the armed flag and hands back the reason stop() recorded, resetting it
 * for the next run. The destructor sets m_stopping and joins the thread.
 */
#include "script_watchdog.h"

#include "process_stats.h"

#include <QJSEngine>

namespace {

// A script filling memory as fast as it can gains a few tens of megabytes
// between two looks.
constexpr std::chrono::milliseconds memorySampleInterval(10);

} // namespace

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

void ScriptWatchdog::arm(int milliseconds, qint64 growthBytes)
{
    // The baselines are read before the lock is taken; grewPastBound() compares later readings
    // against them.
    const qint64 resident = ProcessStats::workingSetBytes();
    const qint64 thread = ProcessStats::currentThreadId();
    const qint64 touched = ProcessStats::threadTouchedBytes(thread);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        // Unreadable figures leave only the time limit.
        m_growthLimit = resident > 0 ? growthBytes : 0;
        m_residentAtArm = resident;
        m_engineThread = thread;
        m_touchedAtArm = touched;
        m_armed = true;
        m_stop = NotStopped;
        // A watcher already waiting on an earlier arm sees the new generation and starts its wait
        // again with the new deadline.
        ++m_generation;
    }
    m_changed.notify_all();
}

ScriptWatchdog::Stop ScriptWatchdog::disarm()
{
    Stop stop = NotStopped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
        stop = m_stop;
        m_stop = NotStopped;
    }
    m_changed.notify_all();
    return stop;
}

void ScriptWatchdog::stop(Stop reason)
{
    // Thread-safe by design: the run on the GUI thread aborts with an error.
    m_engine->setInterrupted(true);
    // Written with m_mutex held: only watch() calls stop(), inside its lock.
    m_stop = reason;
    m_armed = false;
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
        // With 500 ms left it wakes in 10 ms to sample memory; with 4 ms left it wakes at the
        // deadline.
        const auto wake = std::min(m_deadline, std::chrono::steady_clock::now() + memorySampleInterval);
        const bool changed = m_changed.wait_until(
            lock, wake, [&] { return m_stopping || !m_armed || m_generation != generation; });
        // Disarmed, stopping or re-armed: the loop looks at the new state instead of judging this
        // one.
        if (changed)
            continue;
        if (std::chrono::steady_clock::now() >= m_deadline)
            stop(TimeLimit);
        else if (m_growthLimit > 0 && grewPastBound())
            stop(MemoryLimit);
    }
}

bool ScriptWatchdog::grewPastBound() const
{
    const qint64 grown = ProcessStats::workingSetBytes() - m_residentAtArm;
    if (grown <= m_growthLimit)
        return false;
    // Without the thread's figures the whole growth is the run's.
    const qint64 touched = ProcessStats::threadTouchedBytes(m_engineThread);
    if (m_touchedAtArm < 0 || touched < 0)
        return true;
    // Limit 100 MB, process up 150 MB, engine thread up 40 MB: 40 is not past 100, so no stop.
    return touched - m_touchedAtArm > m_growthLimit;
}
