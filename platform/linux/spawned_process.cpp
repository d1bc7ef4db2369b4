/*
 * Runs one child program at a time through posix_spawn, with its standard input fed from a queue
 * of bytes and its output and error either captured, forwarded, discarded or redirected. start()
 * finds and checks the program, opens the pipes, spawns the child and opens a pidfd for it, then
 * adopt() keeps this process's pipe ends and the pidfd as four Pipe members. With an event loop,
 * socket notifiers call serve() for whichever end is ready, and serve() writes, reads or reaps.
 * Without one, waitForFinished() polls the same ends and calls serve() itself. reap() runs once
 * the child has ended: it drains what is left in the pipes, closes every end and emits finished().
 */
#include "spawned_process.h"

#include "private_files.h"

#include <QAbstractEventDispatcher>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

extern char **environ;

namespace {

// Size of the stack buffer that readPipe() fills on each read() call.
constexpr int ReadChunkBytes = 64 * 1024;

// Writing to a pipe whose reader has ended raises SIGPIPE at the writing
// thread, which would end this process whatever it does with the signal
// elsewhere: the signal is held while this thread writes, and one the
// write raised is taken back, so the write just fails with EPIPE.
class BrokenPipeHeld
{
public:
    // The pending check comes before the block. A SIGPIPE that was already waiting belongs to
    // someone else, so the destructor must not take it.
    BrokenPipeHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_before);
    }
    ~BrokenPipeHeld()
    {
        // sigtimedwait with a zero timeout takes the one SIGPIPE the write left pending without
        // waiting. The old mask is put back only after that, so the signal is never delivered.
        if (m_raised && !m_wasPending) {
            const timespec none{0, 0};
            while (sigtimedwait(&m_pipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    }
    BrokenPipeHeld(const BrokenPipeHeld &) = delete;
    BrokenPipeHeld &operator=(const BrokenPipeHeld &) = delete;

    void noteRaised() { m_raised = true; }

private:
    sigset_t m_pipe;
    sigset_t m_before;
    bool m_wasPending = false;
    bool m_raised = false;
};

// Sets fd to -1 even when it was already closed, so calling this twice on the same variable, or on
// one that was never opened, does nothing.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Returns false if either fcntl call fails. Existing flags such as O_CLOEXEC are kept because the
// new flags are OR'ed into them.
bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

// What posix_spawn is told, released however the start ends.
struct SpawnedProcess::SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSettings()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings &) = delete;
    SpawnSettings &operator=(const SpawnSettings &) = delete;
};

// The ends of the pipes of a start; -1 where nothing is captured. The
// child's ends are closed here once it has its copies.
struct SpawnedProcess::ChildEnds {
    int inputRead = -1;
    int inputWrite = -1;
    int outputRead = -1;
    int outputWrite = -1;
    int errorRead = -1;
    int errorWrite = -1;
};

SpawnedProcess::SpawnedProcess(QObject *parent)
    : QObject(parent)
{
}

// Only a running child needs this. blockSignals() stops finished() from reaching anyone while the
// object is being destroyed.
SpawnedProcess::~SpawnedProcess()
{
    if (m_pid <= 0)
        return;
    blockSignals(true);
    kill();
    // Killed, it ends at once unless the system holds it in a call.
    if (!waitForFinished(KillWaitMs)) {
        // The child stays unreaped, but every end is closed so that no notifier fires into an
        // object that is going away.
        qWarning() << "Child process" << m_pid << "did not end when killed";
        for (Pipe *pipe : {&m_exit, &m_input, &m_outputPipe, &m_errorPipe})
            closePipe(*pipe);
    }
}

void SpawnedProcess::fail(const QString &what, int error)
{
    m_errorString = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// Steps, in order: refuse while a child runs, clear the last run's results, build the command
// line, open the pipes, spawn. A failure at any step leaves m_errorString set and nothing open.
bool SpawnedProcess::start(const QString &program, const QStringList &arguments)
{
    if (m_pid > 0) {
        m_errorString = QStringLiteral("already running");
        return false;
    }
    clearLastRun();
    QStringList words;
    if (!commandLine(program, arguments, &words))
        return false;
    ChildEnds ends;
    if (!openPipes(program, &ends))
        return false;
    qint64 pid = 0;
    int exitFd = -1;
    const bool started = spawnWatched(program, words, ends, &pid, &exitFd);
    // The child holds its own copies of these, if it started.
    closeFd(ends.inputRead);
    closeFd(ends.outputWrite);
    closeFd(ends.errorWrite);
    // On failure this process's own ends are closed too. On success adopt() takes ownership of
    // them.
    if (!started) {
        for (int *fd : {&ends.inputWrite, &ends.outputRead, &ends.errorRead})
            closeFd(*fd);
        return false;
    }
    adopt(pid, exitFd, ends);
    return true;
}

void SpawnedProcess::clearLastRun()
{
    m_errorString.clear();
    m_exitCode = 0;
    m_crashed = false;
    m_writeBuffer.clear();
    m_written = 0;
    m_closeInputWhenWritten = false;
    m_outputRead.clear();
    m_errorRead.clear();
}

// A program with a slash is used as given. Anything else is searched for on PATH, because
// posix_spawn is not told to search and needs a path as the first word.
bool SpawnedProcess::commandLine(const QString &program, const QStringList &arguments, QStringList *words)
{
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        m_errorString = QStringLiteral("No program %1 to start").arg(program);
        return false;
    }
    // A shell before a missing program would still start: the program is
    // looked at first.
    if (m_maskFromBefore && ::access(QFile::encodeName(path).constData(), X_OK) != 0) {
        fail(QStringLiteral("Cannot run %1").arg(path), errno);
        return false;
    }
    *words = m_maskFromBefore ? PrivateFiles::commandWithMaskFromBefore(path, arguments)
                              : QStringList{path} + arguments;
    return true;
}

// The input pipe is always made, so the child never inherits this process's stdin. The output and
// error pipes are made only when those channels are captured. On any failure all six slots are
// closed, and the ones still at -1 are skipped.
bool SpawnedProcess::openPipes(const QString &program, ChildEnds *ends)
{
    // Close-on-exec, all of them: another child started meanwhile keeps
    // none of these ends open. This process's ends never block it.
    int input[2] = {-1, -1}, output[2] = {-1, -1}, error[2] = {-1, -1};
    const bool captureOutput = capturesOutput();
    const bool captureError = m_error == Channel::Captured;
    if (::pipe2(input, O_CLOEXEC) != 0 || (captureOutput && ::pipe2(output, O_CLOEXEC) != 0)
        || (captureError && ::pipe2(error, O_CLOEXEC) != 0) || !setNonBlocking(input[1])
        || (captureOutput && !setNonBlocking(output[0])) || (captureError && !setNonBlocking(error[0]))) {
        fail(QStringLiteral("No pipe for %1").arg(program), errno);
        for (int *fd : {&input[0], &input[1], &output[0], &output[1], &error[0], &error[1]})
            closeFd(*fd);
        return false;
    }
    *ends = ChildEnds{input[0], input[1], output[0], output[1], error[0], error[1]};
    return true;
}

// File actions run in the child in the order they are added. Stderr is set up after stdout, so
// Merged copies whatever stdout has already become, whether the pipe, m_outputFd or /dev/null.
// Descriptors made with dup2 do not carry close-on-exec, so the pipe ends survive the exec as 0, 1
// and 2.
void SpawnedProcess::describeChild(const ChildEnds &ends, SpawnSettings *settings) const
{
    posix_spawn_file_actions_t *actions = &settings->actions;
    posix_spawnattr_t *attributes = &settings->attributes;
    posix_spawn_file_actions_adddup2(actions, ends.inputRead, STDIN_FILENO);
    if (m_outputFd >= 0)
        posix_spawn_file_actions_adddup2(actions, m_outputFd, STDOUT_FILENO);
    else if (capturesOutput())
        posix_spawn_file_actions_adddup2(actions, ends.outputWrite, STDOUT_FILENO);
    else if (m_output != Channel::Forwarded)
        posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (m_error == Channel::Captured)
        posix_spawn_file_actions_adddup2(actions, ends.errorWrite, STDERR_FILENO);
    else if (m_error == Channel::Merged)
        posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO);
    else if (m_error != Channel::Forwarded)
        posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Whatever another part of this process opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
    // The child starts with no signal blocked and every signal at its
    // default, whatever this thread blocks or this process ignores.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attributes, &none);
    posix_spawnattr_setsigdefault(attributes, &all);
    posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// The encoded byte arrays must outlive posix_spawn, because argv points into their buffers.
// encoded.front() is the path that commandLine() put first.
bool SpawnedProcess::spawnWatched(const QString &program, const QStringList &words, const ChildEnds &ends,
                                  qint64 *pid, int *exitFd)
{
    std::vector<QByteArray> encoded;
    encoded.reserve(size_t(words.size()));
    for (const QString &word : words)
        encoded.push_back(QFile::encodeName(word));
    std::vector<char *> argv;
    for (QByteArray &word : encoded)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    SpawnSettings settings;
    describeChild(ends, &settings);
    pid_t child = 0;
    // posix_spawn returns its error number rather than setting errno, so that number is what is
    // passed to fail().
    const int spawned = ::posix_spawn(&child, encoded.front().constData(), &settings.actions, &settings.attributes,
                                      argv.data(), environ);
    if (spawned != 0) {
        fail(QStringLiteral("Cannot start %1").arg(program), spawned);
        return false;
    }
    *exitFd = ::pidfd_open(child, 0);
    if (*exitFd < 0) {
        // Not reaped yet, the id is still this child's.
        fail(QStringLiteral("Cannot watch %1").arg(program), errno);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return false;
    }
    *pid = child;
    return true;
}

// From here on, m_pid > 0 marks a running child, and the four Pipe members own the pidfd and this
// process's pipe ends.
void SpawnedProcess::adopt(qint64 pid, int exitFd, const ChildEnds &ends)
{
    m_pid = pid;
    m_exit.fd = exitFd;
    m_input.fd = ends.inputWrite;
    m_outputPipe.fd = ends.outputRead;
    m_errorPipe.fd = ends.errorRead;
    // A thread without an event loop is served by waitForFinished() alone.
    if (QAbstractEventDispatcher::instance(thread())) {
        openNotifier(m_exit, QSocketNotifier::Read);
        openNotifier(m_input, QSocketNotifier::Write);
        // Stays off until writeQueued() meets EAGAIN. Otherwise a pipe that can take data would
        // fire the notifier over and over with nothing to write.
        m_input.notifier->setEnabled(false);
        openNotifier(m_outputPipe, QSocketNotifier::Read);
        openNotifier(m_errorPipe, QSocketNotifier::Read);
    }
}

void SpawnedProcess::openNotifier(Pipe &pipe, int type)
{
    if (pipe.fd < 0)
        return;
    pipe.notifier = new QSocketNotifier(pipe.fd, QSocketNotifier::Type(type), this);
    Pipe *const served = &pipe;
    // The lambda holds the address of a member Pipe. It stays valid because the notifier is a
    // child of this object and is deleted with it.
    connect(pipe.notifier, &QSocketNotifier::activated, this, [this, served] { serve(*served); });
}

// Dispatches on the role the Pipe carries. The exit pidfd reaps, the input end writes, and each
// read end appends to its own buffer.
void SpawnedProcess::serve(Pipe &pipe)
{
    switch (pipe.role) {
    case Pipe::Role::Exit:
        reap();
        break;
    case Pipe::Role::Input:
        writeQueued();
        break;
    case Pipe::Role::Output:
        readPipe(pipe, m_outputRead);
        break;
    case Pipe::Role::Error:
        readPipe(pipe, m_errorRead);
        break;
    }
}

void SpawnedProcess::closePipe(Pipe &pipe)
{
    // Perhaps inside its own signal.
    if (pipe.notifier) {
        pipe.notifier->setEnabled(false);
        pipe.notifier->disconnect(this);
        // deleteLater() rather than delete, because deleting the notifier from its own activated()
        // signal would destroy the sender while it is emitting.
        pipe.notifier->deleteLater();
        pipe.notifier = nullptr;
    }
    closeFd(pipe.fd);
}

// Refused, with nothing queued, when input is closed or closing, or when the queue would go over
// m_writeBound. For example, with a bound of 1000 bytes and 900 still queued, a 200-byte write is
// refused whole. Otherwise the data is queued and writing starts at once.
bool SpawnedProcess::write(const QByteArray &data)
{
    if (m_input.fd < 0 || m_closeInputWhenWritten || bytesToWrite() + data.size() > m_writeBound)
        return false;
    if (m_writeBuffer.isEmpty())
        m_writeBuffer = data;
    else
        m_writeBuffer.append(data);
    writeQueued();
    return true;
}

void SpawnedProcess::closeWriteChannel()
{
    m_closeInputWhenWritten = true;
    if (bytesToWrite() == 0)
        closePipe(m_input);
}

// Writes from m_written until the buffer is done, the pipe is full, or the pipe fails. A failure
// closes the input end, which ends the loop, and the rest of the buffer is dropped.
void SpawnedProcess::writeQueued()
{
    BrokenPipeHeld held;
    while (m_input.fd >= 0 && m_written < m_writeBuffer.size()) {
        const ssize_t written = ::write(m_input.fd, m_writeBuffer.constData() + m_written,
                                        size_t(m_writeBuffer.size() - m_written));
        if (written >= 0) {
            m_written += int(written);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            // The child reads it when it will; the notifier tells when.
            if (m_input.notifier)
                m_input.notifier->setEnabled(true);
            return;
        }
        // The child closed its input or ended: the rest goes nowhere.
        if (errno == EPIPE)
            held.noteRaised();
        closePipe(m_input);
    }
    m_writeBuffer.clear();
    m_written = 0;
    if (m_input.notifier)
        m_input.notifier->setEnabled(false);
    if (m_closeInputWhenWritten)
        closePipe(m_input);
}

// Reads until the pipe is empty (EAGAIN). End of file (0) or any other error closes the pipe. Data
// read so far stays in the buffer for readAllStandardOutput() or readAllStandardError().
void SpawnedProcess::readPipe(Pipe &pipe, QByteArray &into)
{
    char chunk[ReadChunkBytes];
    while (pipe.fd >= 0) {
        const ssize_t read = ::read(pipe.fd, chunk, sizeof chunk);
        if (read > 0) {
            into.append(chunk, int(read));
            continue;
        }
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0 && errno == EAGAIN)
            return;
        closePipe(pipe);
    }
}

// Hands over everything read so far and leaves the buffer empty, so each byte is returned once.
QByteArray SpawnedProcess::readAllStandardOutput()
{
    return std::exchange(m_outputRead, QByteArray());
}

QByteArray SpawnedProcess::readAllStandardError()
{
    return std::exchange(m_errorRead, QByteArray());
}

// Returns false only if the child has not ended yet. Returns true if there was no child or if it
// was reaped here.
bool SpawnedProcess::reap()
{
    if (m_pid <= 0)
        return true;
    siginfo_t info;
    // Zeroed so that si_pid stays 0 when WNOHANG finds nothing to reap. That zero is the only way
    // to tell "not ended yet" apart from a reap.
    std::memset(&info, 0, sizeof info);
    int waited;
    do {
        // Its own id only: other children of this process are not ours.
        waited = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG);
    } while (waited != 0 && errno == EINTR);
    if (waited == 0 && info.si_pid == 0)
        return false;
    if (waited != 0) {
        // Reaped by someone else: how it ended is lost.
        m_exitCode = -1;
        m_crashed = true;
    } else {
        m_crashed = info.si_code != CLD_EXITED;
        // si_status is the exit code after a normal exit and the signal number otherwise. For
        // example, a child killed with SIGKILL gives m_crashed true and the signal number as the
        // exit code.
        m_exitCode = info.si_status;
    }
    m_pid = 0;
    // What it wrote before it ended is there to be read.
    readPipe(m_outputPipe, m_outputRead);
    readPipe(m_errorPipe, m_errorRead);
    for (Pipe *pipe : {&m_exit, &m_input, &m_outputPipe, &m_errorPipe})
        closePipe(*pipe);
    m_writeBuffer.clear();
    m_written = 0;
    emit finished(m_exitCode, m_crashed);
    return true;
}

void SpawnedProcess::signalChild(int signal)
{
    // Through the pidfd: never a process that took the id of a reaped one.
    if (m_exit.fd >= 0)
        ::pidfd_send_signal(m_exit.fd, signal, nullptr, 0);
}

void SpawnedProcess::terminate()
{
    signalChild(SIGTERM);
}

void SpawnedProcess::kill()
{
    signalChild(SIGKILL);
}

// Each round polls the pidfd, the input end (only while bytes wait to be written) and the read
// ends, with whatever time is left. For example, with msecs 1000 and 300 ms gone, poll waits at
// most 700 ms. A negative msecs waits without limit. Returns true at once when no child runs.
bool SpawnedProcess::waitForFinished(int msecs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (m_pid > 0) {
        pollfd watched[4];
        Pipe *served[4];
        nfds_t count = 0;
        const auto watch = [&](Pipe &pipe, short events) {
            if (pipe.fd < 0)
                return;
            watched[count] = pollfd{pipe.fd, events, 0};
            served[count++] = &pipe;
        };
        watch(m_exit, POLLIN);
        if (bytesToWrite() > 0)
            watch(m_input, POLLOUT);
        watch(m_outputPipe, POLLIN);
        watch(m_errorPipe, POLLIN);
        const int left = msecs < 0 ? -1 : int(std::max<qint64>(msecs - elapsed.elapsed(), 0));
        const int ready = ::poll(watched, count, left);
        if (ready < 0 && errno != EINTR)
            return false;
        bool ended = false;
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (!watched[i].revents)
                continue;
            // The pidfd is handled here rather than through serve(), so the result of reap() can
            // end the wait. If reap() finds nothing yet, polling goes on.
            if (served[i]->role == Pipe::Role::Exit)
                ended = true;
            else
                serve(*served[i]);
        }
        if (ended && reap())
            return true;
        if (msecs >= 0 && elapsed.elapsed() >= msecs)
            return false;
    }
    return true;
}
