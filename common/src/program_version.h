#pragma once

#include <QString>

// The version this build reports: to the update check, to the server
// configuration and at start-up. Change it here only.
constexpr char kProgramVersion[] = "0.4.9.9";

inline QString programVersion()
{
    return QString::fromLatin1(kProgramVersion);
}
