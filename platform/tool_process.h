#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

// A command-line tool (a SpawnedProcess, with the file creation mask this
// program was given) run to its end within a time limit
// (never through a shell). Another thread may ask the run to stop: the tool
// is then asked to terminate and killed when it does not end at once, so a
// caller waiting for shut-down waits well under a second.
class ToolProcess
{
public:
    using StopFlag = std::atomic<bool>;

    enum class Status { Finished, NotStarted, Crashed, TimedOut, Stopped };

    struct Result {
        Status status = Status::NotStarted;
        int exitCode = -1;
        QByteArray output;      // standard output, and standard error when merged
        QByteArray errorOutput; // standard error when not merged
        QString errorString;

        bool succeeded() const { return status == Status::Finished && exitCode == 0; }
    };

    // How long a terminated tool may take before it is killed.
    static constexpr int TerminateGraceMs = 300;

    ToolProcess(const QString &program, const QStringList &arguments);

    void setInput(const QByteArray &input) { m_input = input; }
    void setMergedOutput(bool merged) { m_merged = merged; }
    // Checked while the tool runs; may be null.
    void setStopFlag(const StopFlag *stop) { m_stop = stop; }

    Result run(int timeoutMs) const;

private:
    QString m_program;
    QStringList m_arguments;
    QByteArray m_input;
    bool m_merged = false;
    const StopFlag *m_stop = nullptr;
};
