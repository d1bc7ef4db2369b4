#pragma once

#include <QProcess>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

// A program a test starts ends with the test, even when the test is killed
// (a time-out, a crash) before it could stop the program itself: a client or
// cupsd left behind keeps its ports and spoils the runs after it. The signal
// comes when the thread that started the program ends, so start it from the
// test's main thread.
class TestChildProcess : public QProcess
{
public:
    explicit TestChildProcess(QObject *parent = nullptr)
        : QProcess(parent)
        , m_testPid(::getpid())
    {
    }

protected:
    // In the child before exec: async-signal-safe calls only.
    void setupChildProcess() override
    {
        // A test that ended before the call leaves the signal unsent.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != m_testPid)
            ::_exit(127);
    }

private:
    pid_t m_testPid;
};
