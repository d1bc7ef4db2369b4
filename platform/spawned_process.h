#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

// A program this one starts and watches, started by posix_spawn: nothing of
// this process is copied and none of its code runs in the child, so a start
// takes the same few milliseconds however large this process is, and a
// child is never left half-started when this process is killed. Its end is
// told through a pidfd and it is reaped by its own id. Its standard input
// is a pipe written without blocking the caller; its output and error go
// where they are set to. Its signals come on the thread it lives on;
// waitForFinished() serves a caller that has no event loop.
class SpawnedProcess : public QObject
{
    Q_OBJECT
public:
    enum class State { NotRunning, Running };
    // Where the child's standard output or error goes. Merged: the error
    // goes with the output.
    enum class Channel { Discarded, Captured, Forwarded, Merged };

    // How long the destructor waits for a child it killed to be reaped.
    static constexpr int KillWaitMs = 1000;

    explicit SpawnedProcess(QObject *parent = nullptr);
    // A child still running is killed and reaped.
    ~SpawnedProcess() override;

    void setOutputChannel(Channel channel) { m_output = channel; }
    // The child's standard output is a copy of this descriptor, which stays
    // the caller's; -1 goes back to the output channel.
    void setOutputDescriptor(int fd) { m_outputFd = fd; }
    void setErrorChannel(Channel channel) { m_error = channel; }
    // What write() may hold for a child that has not read it yet.
    void setWriteBufferBytes(qint64 bytes) { m_writeBound = bytes; }
    // The child runs with the file creation mask this program was given
    // (PrivateFiles::maskFromBefore), set by a shell that then becomes the
    // program: for tools that write files.
    void setMaskFromBefore(bool given) { m_maskFromBefore = given; }

    // Starts program (an absolute path, or a name looked up in PATH) with
    // arguments; false with errorString() when it could not be started.
    bool start(const QString &program, const QStringList &arguments);
    QString errorString() const { return m_errorString; }

    State state() const { return m_pid > 0 ? State::Running : State::NotRunning; }
    qint64 processId() const { return m_pid; }
    int exitCode() const { return m_exitCode; }
    bool crashed() const { return m_crashed; }

    // Queues data for the child's standard input and returns at once. False,
    // and nothing queued, when the child is not running, its input is
    // closed, or the data would pass the write buffer's bound.
    bool write(const QByteArray &data);
    qint64 bytesToWrite() const { return m_writeBuffer.size() - m_written; }
    // The child reads the end of its input once what is queued is written.
    void closeWriteChannel();

    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();

    void terminate();
    void kill();
    // Serves the child's pipes until it has ended and is reaped (finished()
    // is emitted then) or msecs have passed; true once it is not running.
    bool waitForFinished(int msecs);

signals:
    void finished(int exitCode, bool crashed);

private:
    struct Pipe {
        // Exit: the pidfd, readable once the child has ended.
        enum class Role { Exit, Input, Output, Error };
        explicit Pipe(Role served) : role(served) {}
        const Role role;
        int fd = -1;
        QSocketNotifier *notifier = nullptr;
    };
    // The pipes' ends of a start, and what posix_spawn is told.
    struct ChildEnds;
    struct SpawnSettings;

    // The steps of start().
    void clearLastRun();
    bool commandLine(const QString &program, const QStringList &arguments, QStringList *words);
    bool openPipes(const QString &program, ChildEnds *ends);
    void describeChild(const ChildEnds &ends, SpawnSettings *settings) const;
    bool spawnWatched(const QString &program, const QStringList &words, const ChildEnds &ends, qint64 *pid,
                      int *exitFd);
    void adopt(qint64 pid, int exitFd, const ChildEnds &ends);
    bool capturesOutput() const { return m_outputFd < 0 && m_output == Channel::Captured; }

    void fail(const QString &what, int error);
    void openNotifier(Pipe &pipe, int type);
    // What a pipe that is ready asks for: written, read, or the child reaped.
    void serve(Pipe &pipe);
    void closePipe(Pipe &pipe);
    void writeQueued();
    // Reads what the pipe holds now; closes it at its end.
    void readPipe(Pipe &pipe, QByteArray &into);
    // Reaps the child when it has ended; true when it has.
    bool reap();
    void signalChild(int signal);

    Channel m_output = Channel::Discarded;
    Channel m_error = Channel::Discarded;
    int m_outputFd = -1;
    qint64 m_writeBound = 1024 * 1024;
    bool m_maskFromBefore = false;

    QString m_errorString;
    qint64 m_pid = 0;
    int m_exitCode = 0;
    bool m_crashed = false;
    Pipe m_exit{Pipe::Role::Exit};
    Pipe m_input{Pipe::Role::Input};
    Pipe m_outputPipe{Pipe::Role::Output};
    Pipe m_errorPipe{Pipe::Role::Error};
    bool m_closeInputWhenWritten = false;
    QByteArray m_writeBuffer;
    int m_written = 0; // of the buffer's bytes
    QByteArray m_outputRead;
    QByteArray m_errorRead;
};
