#pragma once

#include <QString>

// Small programs built beside the tests.
namespace SupportPrograms {

// Full path of a program that sleeps until a signal ends it.
QString sleepUntilKilled();

} // namespace SupportPrograms
