#pragma once

#include <QString>
#include <QStringList>

// Runs an external program (never through a shell) and logs what it printed.
class Shell
{
public:
    // Blocks for at most the start wait plus the finish wait; a program
    // still running then is killed.
    static void excute(const QString &program, const QStringList &arguments);

    // 30000 ms each by default; tests shorten them.
    static void setWaitTimes(int startMs, int finishMs);
};
