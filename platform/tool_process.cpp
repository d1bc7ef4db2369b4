#include "tool_process.h"

#include "child_process.h"

#include <QDebug>
#include <QElapsedTimer>

namespace {

// How often a running tool's stop flag is looked at.
constexpr int PollMs = 50;

void end(QProcess &process)
{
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
    if (m_stop && *m_stop) {
        result.status = Status::Stopped;
        return result;
    }
    ChildProcess process;
    process.setProgram(m_program);
    process.setArguments(m_arguments);
    if (m_merged)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted()) {
        result.errorString = process.errorString();
        return result;
    }
    process.write(m_input);
    process.closeWriteChannel();

    QElapsedTimer elapsed;
    elapsed.start();
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(PollMs)) {
        if (process.state() == QProcess::NotRunning)
            break;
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
    result.status = process.exitStatus() == QProcess::NormalExit ? Status::Finished : Status::Crashed;
    if (result.status == Status::Crashed)
        result.errorString = process.errorString();
    return result;
}
