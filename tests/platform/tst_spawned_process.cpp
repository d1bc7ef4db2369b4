#include "spawned_process.h"
#include "support_programs.h"
#include "test_child_process.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The processes still running that have marker as one of their arguments.
// One that has ended is left out: once its parent is gone, reaping it is
// for the process that took it over, however late that comes.
QList<qint64> processesWith(const QString &marker)
{
    QList<qint64> found;
    const QByteArray word = marker.toUtf8();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!command.open(QIODevice::ReadOnly) || !command.readAll().split('\0').contains(word))
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        if (close >= 0 && text.mid(close + 2, 1) != "Z" && text.mid(close + 2, 1) != "X")
            found.append(entry.toLongLong());
    }
    return found;
}

// Reaped: not even a zombie is left with the id.
bool isGone(qint64 pid)
{
    return !QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

// The descriptors a process holds open.
QList<int> descriptorsOf(qint64 pid)
{
    QList<int> fds;
    const QDir folder(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &entry : folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        fds.append(entry.toInt());
    std::sort(fds.begin(), fds.end());
    return fds;
}

// The process waits in its sleep: the loader has done with the files it
// opens as a program starts.
bool isAsleep(qint64 pid)
{
    QFile call(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!call.open(QIODevice::ReadOnly))
        return false;
    const long number = call.readAll().split(' ').value(0).trimmed().toLong();
#ifdef SYS_nanosleep
    if (number == SYS_nanosleep)
        return true;
#endif
    return number == SYS_clock_nanosleep;
}

// How long a program may take to start and say so: a sanitized one, niced
// among busy loops, took more than ten seconds.
constexpr int kStartMs = 60000;

// Each descriptor with what it refers to, for a failure's message.
QString describeDescriptors(qint64 pid)
{
    QStringList described;
    for (const int fd : descriptorsOf(pid))
        described.append(QStringLiteral("%1 -> %2").arg(fd).arg(
            QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd))));
    return QStringLiteral("descriptors of %1 (%2): %3")
        .arg(pid)
        .arg(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)), described.join(QStringLiteral(", ")));
}

// A line of /proc/<pid>/status, such as "SigBlk", as its hexadecimal mask.
quint64 statusMask(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return ~quint64(0);
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().toULongLong(nullptr, 16);
    }
    return ~quint64(0);
}

// The signals a program may block or ignore, as a /proc status mask: not
// those the C library keeps for itself, which posix_spawn leaves ignored in
// every child it starts.
quint64 programSignals()
{
    sigset_t all;
    sigfillset(&all);
    quint64 mask = 0;
    for (int signal = 1; signal <= 64; ++signal) {
        if (sigismember(&all, signal) == 1)
            mask |= quint64(1) << (signal - 1);
    }
    return mask;
}

} // namespace

class TestSpawnedProcess : public QObject
{
    Q_OBJECT

private:
    QString m_marker;

private slots:
    void cleanup()
    {
        // What a failed run left behind goes with it.
        if (!m_marker.isEmpty()) {
            for (qint64 pid : processesWith(m_marker))
                ::kill(pid_t(pid), SIGKILL);
        }
        m_marker.clear();
    }

    // However a child ends, its end is told with how it ended, and it is
    // reaped.
    void endIsToldAndTheChildReaped_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("killed");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("crashed");

        QTest::newRow("exits") << QStringLiteral("exit 3") << false << 3 << false;
        QTest::newRow("crashes") << QStringLiteral("kill -SEGV $$") << false << int(SIGSEGV) << true;
        QTest::newRow("killed") << QStringLiteral("exec sleep 600") << true << int(SIGKILL) << true;
    }

    void endIsToldAndTheChildReaped()
    {
        QFETCH(QString, script);
        QFETCH(bool, killed);
        QFETCH(int, exitCode);
        QFETCH(bool, crashed);

        SpawnedProcess process;
        QSignalSpy finished(&process, &SpawnedProcess::finished);
        QVERIFY2(process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}),
                 qPrintable(process.errorString()));
        const qint64 pid = process.processId();
        QVERIFY(pid > 0);
        QCOMPARE(process.state(), SpawnedProcess::State::Running);
        if (killed)
            process.kill();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(finished.first().value(0).toInt(), exitCode);
        QCOMPARE(finished.first().value(1).toBool(), crashed);
        QCOMPARE(process.state(), SpawnedProcess::State::NotRunning);
        QVERIFY(isGone(pid));
    }

    // A child still running when its owner goes is killed and reaped with
    // it; one that cannot be run is not started at all.
    void ownerGoneLeavesNoChild()
    {
        auto process = std::make_unique<SpawnedProcess>();
        QVERIFY(process->start(SupportPrograms::sleepUntilKilled(), {}));
        const qint64 pid = process->processId();
        process.reset();
        QVERIFY(isGone(pid));

        SpawnedProcess missing;
        QVERIFY(!missing.start(QStringLiteral("/nonexistent/zr-program"), {}));
        QVERIFY(!missing.start(QStringLiteral("zr-no-such-program"), {}));
        QVERIFY(!missing.errorString().isEmpty());
        QCOMPARE(missing.state(), SpawnedProcess::State::NotRunning);
    }

    // A child that does not read its input holds the writer up nowhere:
    // what the pipe cannot take waits in a bounded buffer, and a child
    // that reads gets it all.
    void writeDoesNotBlockOnAFullPipe()
    {
        const QByteArray data(4 * 1024 * 1024, 'x');
        SpawnedProcess idle;
        idle.setWriteBufferBytes(data.size());
        QVERIFY(idle.start(QStringLiteral("sleep"), {QStringLiteral("600")}));
        QVERIFY(idle.write(data));
        QVERIFY(idle.bytesToWrite() > 0);
        // Past the bound: refused, nothing queued.
        const qint64 waiting = idle.bytesToWrite();
        QVERIFY(!idle.write(QByteArray(data.size(), 'y')));
        QCOMPARE(idle.bytesToWrite(), waiting);
        idle.kill();
        QVERIFY(idle.waitForFinished(10000));

        SpawnedProcess reader;
        reader.setWriteBufferBytes(data.size());
        reader.setOutputChannel(SpawnedProcess::Channel::Captured);
        QSignalSpy finished(&reader, &SpawnedProcess::finished);
        QVERIFY(reader.start(QStringLiteral("wc"), {QStringLiteral("-c")}));
        QVERIFY(reader.write(data));
        reader.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(reader.readAllStandardOutput().trimmed(), QByteArray::number(data.size()));
    }

    // A child holds nothing of the process that started it: no descriptor
    // it opened without close-on-exec, no signal its thread blocks or the
    // process ignores (a worker that cannot be stopped by SIGTERM, or whose
    // SIGALRM never comes, is one a mask left behind).
    void childStartsWithNothingOfItsStarter()
    {
        const int stray = ::open("/dev/null", O_RDONLY);
        QVERIFY(stray > STDERR_FILENO);
        sigset_t blocked, before;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        QCOMPARE(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
        const auto ignoredBefore = std::signal(SIGUSR2, SIG_IGN);

        SpawnedProcess child;
        const bool started = child.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        std::signal(SIGUSR2, ignoredBefore);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        ::close(stray);
        QVERIFY2(started, qPrintable(child.errorString()));
        const qint64 pid = child.processId();

        // The loader holds files open a moment as the program starts, and
        // before them the child has only the standard three: looked at once
        // it sleeps.
        QTRY_VERIFY_WITH_TIMEOUT(isAsleep(pid), kStartMs);
        const QList<int> standard{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
        QVERIFY2(descriptorsOf(pid) == standard, qPrintable(describeDescriptors(pid)));
        QCOMPARE(statusMask(pid, "SigBlk") & programSignals(), quint64(0));
        QCOMPARE(statusMask(pid, "SigIgn") & programSignals(), quint64(0));
    }

    // A program killed while a second thread of its starts children, at
    // whatever point of a start, leaves none of them behind: each either
    // never ran or runs on its own and ends with its input.
    void killedWhileStartingLeavesNoChild()
    {
        constexpr int Rounds = 30;
        for (int round = 0; round < Rounds; ++round) {
            m_marker = QStringLiteral("zr-spawn-test-%1-%2").arg(::getpid()).arg(round);
            TestChildProcess starter;
            starter.start(SupportPrograms::startChildrenUntilKilled(), {m_marker});
            QVERIFY(starter.waitForStarted(kStartMs));
            // Killed as one of its starts begins, after a varying number of
            // them.
            int starts = 0;
            while (starts < 1 + round % 7) {
                QVERIFY(starter.waitForReadyRead(kStartMs));
                starts += starter.readAllStandardOutput().count('\n');
            }
            ::kill(pid_t(starter.processId()), SIGKILL);
            QVERIFY(starter.waitForFinished(10000));
            // A child the starter was starting as it died may exec after a
            // first look finds none: looked for again once that has passed.
            const auto noneLeft = [this] { return processesWith(m_marker).isEmpty(); };
            QVERIFY2(QTest::qWaitFor(noneLeft, 60000), qPrintable(QStringLiteral("round %1").arg(round)));
            QTest::qWait(500);
            QVERIFY2(QTest::qWaitFor(noneLeft, 60000), qPrintable(QStringLiteral("round %1, later").arg(round)));
            cleanup();
        }
    }
};

QTEST_MAIN(TestSpawnedProcess)
#include "tst_spawned_process.moc"
