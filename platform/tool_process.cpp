/*
 * Runs a command-line tool as a SpawnedProcess, feeding it the set input and capturing standard
 * output, and standard error too unless merged. The run waits in PollMs steps, so the stop flag
 * and the time limit are checked between waits. A stopped or timed-out tool is ended through
 * `end`, and the Result carries the status, exit code, outputs and error text.
 */
#include "tool_process.h"

#include "spawned_process.h"

#include <QDebug>
#include <QElapsedTimer>

namespace {

// How often a running tool's stop flag is looked at.
constexpr int PollMs = 50;

void end(SpawnedProcess &process)
{
    // Asks politely first; a tool still running after the grace period is killed and waited for
    // once more, so ending takes at most 2 × 300 = 600 ms.
    process.terminate();
    if (process.waitForFinished(ToolProcess::TerminateGraceMs))
        return;
    process.kill();
    process.waitForFinished(ToolProcess::TerminateGraceMs);
}

} // namespace

ToolProcess::ToolProcess(const QString &program, const QStringList &arguments)
    : m_program(program)
    , m_arguments(arguments)
{
}

ToolProcess::Result ToolProcess::run(int timeoutMs) const
{
    Result result;
    // A stop asked before the run starts no process at all.
    if (m_stop && *m_stop) {
        result.status = Status::Stopped;
        return result;
    }
    SpawnedProcess process;
    process.setOutputChannel(SpawnedProcess::Channel::Captured);
    process.setErrorChannel(m_merged ? SpawnedProcess::Channel::Merged : SpawnedProcess::Channel::Captured);
    // Tools write files the user keeps (certificate stores).
    process.setMaskFromBefore(true);
    process.setWriteBufferBytes(m_input.size());
    // A failed start keeps Result's defaults: NotStarted and exit code -1.
    if (!process.start(m_program, m_arguments)) {
        result.errorString = process.errorString();
        return result;
    }
    process.write(m_input);
    // Closing standard input tells a tool that reads to its end that the input is over; otherwise
    // it would wait until the time limit.
    process.closeWriteChannel();

    QElapsedTimer elapsed;
    elapsed.start();
    // Each wait lasts at most PollMs, so with a 1000 ms limit about twenty waits pass before the
    // tool is ended.
    while (!process.waitForFinished(PollMs)) {
        const bool stopped = m_stop && *m_stop;
        if (stopped || elapsed.elapsed() >= timeoutMs) {
            end(process);
            result.status = stopped ? Status::Stopped : Status::TimedOut;
            result.errorString = stopped ? QStringLiteral("stopped") : QStringLiteral("timed out");
            qWarning().noquote() << m_program << (stopped ? "was stopped at shut-down." : "took too long and was ended.");
            return result;
        }
    }
    result.output = process.readAllStandardOutput();
    result.errorOutput = process.readAllStandardError();
    result.exitCode = process.exitCode();
    result.status = process.crashed() ? Status::Crashed : Status::Finished;
    if (result.status == Status::Crashed)
        result.errorString = QStringLiteral("crashed");
    return result;
}
