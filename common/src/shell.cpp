/*
 * Starts the program directly, waits first for it to start and then for it to finish under the two
 * shared limits, and logs anything it wrote: standard output as debug, standard error as a
 * warning.
 */
#include "shell.h"

#include "child_process.h"

#include <QDebug>

#include <atomic>

namespace {
// These are atomic, so setWaitTimes() and excute() called on different threads do not race.
std::atomic<int> startWaitMs{30000};
std::atomic<int> finishWaitMs{30000};
} // namespace

void Shell::setWaitTimes(int startMs, int finishMs)
{
    startWaitMs = startMs;
    finishWaitMs = finishMs;
}

void Shell::excute(const QString &program, const QStringList &arguments)
{
    ChildProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    process.waitForStarted(startWaitMs);
    process.waitForFinished(finishWaitMs);

    const QByteArray output = process.readAllStandardOutput();
    if (!output.isEmpty())
        qDebug() << program << arguments << "standard output :" << output;
    const QByteArray error = process.readAllStandardError();
    if (!error.isEmpty())
        qWarning() << program << arguments << "standard error :" << error;
    // Leaving scope kills a program that is still running.
}
