#pragma once

#include <QString>

// Small programs built beside the tests.
namespace SupportPrograms {

// Full path of a program that sleeps until a signal ends it.
QString sleepUntilKilled();
// Full path of a program that starts children until it is killed, each
// with the marker it is given as its first argument.
QString startChildrenUntilKilled();

} // namespace SupportPrograms
