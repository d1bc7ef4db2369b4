/*
 * The test binary runs in one of three modes, chosen in main by environment variables. In holder
 * mode it takes the ProcessSingleton lock and sleeps; in try mode it prints whether the lock could
 * be taken. Otherwise it points XDG_RUNTIME_DIR at a fresh temporary folder and runs the tests.
 * The tests check where the lock file lives, that one holder at a time wins within a process, and
 * that destruction or a killed holder frees the lock. They also check that leftover files and
 * links never block the lock and, as root with setpriv, that another user's file does not either.
 */
#include "log_capture.h"
#include "process_singleton.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Only the presence of these variables is checked in main, so any value selects the child mode.
const char holderMode[] = "ZR_SINGLETON_HOLDER";
const char tryMode[] = "ZR_SINGLETON_TRY";
// Passed to setpriv as 65534, and checked afterward as the lock file's owner.
const uid_t kOtherUser = 65534; // nobody

// Child mode: takes the lock, says so, and waits to be killed.
int holdLock()
{
    // If the lock cannot be taken the child exits with 1 without printing, and the parent's
    // waitForReadyRead times out.
    ProcessSingleton singleton;
    if (!singleton.acquire())
        return 1;
    // Qt::endl flushes, so the parent reads "held" while the child goes on sleeping.
    QTextStream(stdout) << "held" << Qt::endl;
    // The loop never ends; the child stops only when killed, which killedHolderLeavesItFree relies
    // on.
    for (;;)
        QThread::sleep(60);
}

// Child mode: says whether the lock could be taken.
int tryLock()
{
    ProcessSingleton singleton;
    // The exit code is 0 either way; the answer is carried only on standard output.
    QTextStream(stdout) << (singleton.acquire() ? "held" : "refused") << Qt::endl;
    return 0;
}

QString lockPath()
{
    // The tests' idea of the lock file's place: the runtime folder plus the application name and a
    // fixed suffix.
    return QDir(ProcessSingleton::lockFolder()).filePath(QCoreApplication::applicationName()
                                                         + QStringLiteral("_ProcessSigleton"));
}

bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile file(path);
    // A short write counts as a failure, like a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // Permissions are applied only after writing, so modes like 0 or owner read-only do not stop
    // the write itself.
    return file.setPermissions(permissions);
}
} // namespace

class TestProcessSingleton : public QObject
{
    Q_OBJECT

private slots:
    void lockLivesInTheRuntimeFolder()
    {
        // main set XDG_RUNTIME_DIR to a temporary folder, so this also shows that lockFolder
        // follows the variable.
        QCOMPARE(ProcessSingleton::lockFolder(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        ProcessSingleton singleton;
        QVERIFY(singleton.acquire());
        QVERIFY(QFileInfo::exists(lockPath()));
    }

    void oneHolderInAProcess()
    {
        LogCapture log;
        ProcessSingleton first;
        ProcessSingleton second;
        QVERIFY(first.acquire());
        // Acquiring again on the object that already holds the lock returns true.
        QVERIFY(first.acquire());
        QVERIFY(!second.acquire());
        // Acquire logs its result, true for the first holder and false for the refused one.
        QVERIFY(log.contains("Share memory lock result : true"));
        QVERIFY(log.contains("Share memory lock result : false"));

        // release returns true only while held; the second release finds nothing to give up.
        QVERIFY(first.release());
        QVERIFY(!first.release());
        QVERIFY(second.acquire());
        // Once another object holds the lock, the former holder is refused like anyone else.
        QVERIFY(!first.acquire());
        QVERIFY(second.release());
    }

    void destructionFreesTheLock()
    {
        {
            // The holder is destroyed at the closing brace without calling release.
            ProcessSingleton holder;
            QVERIFY(holder.acquire());
            ProcessSingleton other;
            QVERIFY(!other.acquire());
        }
        ProcessSingleton next;
        QVERIFY(next.acquire());
    }

    void killedHolderLeavesItFree()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(holderMode, "1");
        child.setProcessEnvironment(env);
        // The child is this same binary; holderMode in its environment makes main run holdLock.
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted());
        // Up to 10 s for "held", so the lock is surely taken before this process tries.
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("held"));

        ProcessSingleton singleton;
        QVERIFY(!singleton.acquire());

        child.kill();
        QVERIFY(child.waitForFinished(10000));
        // QProcess::kill sends SIGKILL, so the child ends as a crash with no chance to clean up,
        // yet the lock is free.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(singleton.acquire());
    }

    // Whatever a crash, a user or the desktop left at the lock's place, the
    // next start takes the lock; a link's target stays untouched.
    void leftoverFileNeverBlocks_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<bool>("link");
        // Owner read and write only, the mode most rows use.
        const int readWrite = int(QFile::ReadOwner | QFile::WriteOwner);
        QTest::newRow("empty") << QByteArray() << readWrite << false;
        QTest::newRow("another lock format") << QByteArray("4242\nZRPrint\nhost\n") << readWrite << false;
        // Mode 0: not even the owner can read or write the file.
        QTest::newRow("unreadable") << QByteArray("x") << 0 << false;
        QTest::newRow("read only") << QByteArray("x") << int(QFile::ReadOwner) << false;
        QTest::newRow("symbolic link") << QByteArray("keep") << readWrite << true;
    }

    void leftoverFileNeverBlocks()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, permissions);
        QFETCH(bool, link);
        QTemporaryDir elsewhere;
        // For the link row the file is written elsewhere and the lock's place becomes a link to
        // it.
        const QString target = link ? elsewhere.filePath("target") : lockPath();
        // Clears whatever an earlier row left, since QFile::link does not replace an existing
        // file.
        QFile::remove(lockPath());
        QVERIFY(writeFile(target, content, QFile::Permissions(permissions)));
        if (link)
            QVERIFY(QFile::link(target, lockPath()));

        ProcessSingleton singleton;
        QVERIFY(singleton.acquire());
        ProcessSingleton second;
        // The second object is refused, so the first really holds a lock and did not just find a
        // file.
        QVERIFY(!second.acquire());
        if (link) {
            // After acquiring, the lock's place is no longer the link, and the file it pointed to
            // keeps its content.
            QVERIFY(!QFileInfo(lockPath()).isSymLink());
            QFile kept(target);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), content);
        }
    }

    // A lock file of another user, in a runtime folder of a user who is
    // neither root nor its owner, lets that user start.
    void anotherUsersFileDoesNotBlock_data()
    {
        QTest::addColumn<int>("permissions");
        QTest::newRow("private to its owner") << int(QFile::ReadOwner | QFile::WriteOwner);
        QTest::newRow("readable by all") << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    }

    void anotherUsersFileDoesNotBlock()
    {
        QFETCH(int, permissions);
        // Running a child under another user id needs root.
        if (::geteuid() != 0)
            QSKIP("Needs root to run a child as another user");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("setpriv is not installed");

        QTemporaryDir base;
        // The other user passes through the test's folder to its own.
        QVERIFY(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ExeGroup | QFile::ExeOther));
        const QString runtime = base.filePath("runtime");
        QVERIFY(QDir().mkdir(runtime));
        // The runtime folder belongs to the other user with mode 0700.
        QVERIFY(::chown(QFile::encodeName(runtime).constData(), kOtherUser, kOtherUser) == 0);
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString lock = runtime + "/" + QFileInfo(lockPath()).fileName();
        // The test runs as root, so this empty lock file is owned by root inside the other user's
        // folder.
        QVERIFY(writeFile(lock, QByteArray(), QFile::Permissions(permissions))); // root's file

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(tryMode, "1");
        env.insert("XDG_RUNTIME_DIR", runtime);
        child.setProcessEnvironment(env);
        // setpriv runs this binary as uid and gid 65534 with no supplementary groups; tryMode
        // makes main run tryLock.
        child.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups",
                              QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForFinished(10000));
        const QByteArray said = child.readAllStandardOutput().trimmed();
        // On failure the message shows the child's output and its error output.
        QVERIFY2(said == "held", (said + child.readAllStandardError()).constData());

        struct stat now;
        QVERIFY(::stat(QFile::encodeName(lock).constData(), &now) == 0);
        // The file at the lock's place now belongs to the other user, so root's file no longer
        // stands there.
        QCOMPARE(now.st_uid, kOtherUser);
    }
};

int main(int argc, char *argv[])
{
    // The modes are checked first, so a child keeps the XDG_RUNTIME_DIR it was given instead of
    // getting a new folder.
    if (qEnvironmentVariableIsSet(holderMode)) {
        QCoreApplication app(argc, argv);
        return holdLock();
    }
    if (qEnvironmentVariableIsSet(tryMode)) {
        QCoreApplication app(argc, argv);
        return tryLock();
    }
    // The lock lives in the runtime folder: keep it private to this run.
    QTemporaryDir runtime;
    // Without a temporary folder the lock would land in the real runtime folder, so the run ends
    // with 1.
    if (!runtime.isValid())
        return 1;
    // Set before QCoreApplication and before any test reads the variable.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QCoreApplication app(argc, argv);
    TestProcessSingleton test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_process_singleton.moc"
