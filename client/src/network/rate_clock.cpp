/*
 * Gives the steady clock's time in nanoseconds, or what a function set for tests returns instead.
 */
#include "rate_clock.h"

#include <chrono>

namespace {

std::function<qint64()> &testClock()
{
    static std::function<qint64()> clock;
    return clock;
}

} // namespace

qint64 RateClock::nowNs()
{
    // An empty function tests false, so the system's clock is used until tests set one.
    if (testClock())
        return testClock()();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RateClock::setForTests(std::function<qint64()> nowNs)
{
    testClock() = std::move(nowNs);
}
