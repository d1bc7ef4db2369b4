#pragma once

#include <QtGlobal>

#include <functional>

// The monotonic clock rates are counted on, in nanoseconds: a rate counted
// in whole milliseconds loses the part of one at every event. Tests set a
// clock of their own, so a rate is not measured on how fast the machine
// runs them.
class RateClock
{
public:
    static qint64 nowNs();
    // An empty function brings back the system's clock.
    static void setForTests(std::function<qint64()> nowNs);
};
