#include "support_programs.h"
#include "test_child_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <csignal>
#include <cstdio>

#include <sys/types.h>

namespace {

const char *const HolderVariable = "ZR_HOLD_A_CHILD";

bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // A zombie has ended; it waits only for its new parent to reap it.
    const QByteArray text = stat.readAll();
    return !text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}

// Run as a copy of this program: starts a companion, tells its pid and
// waits to be killed, as a test killed mid-run does.
int holdAChild(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    TestChildProcess child;
    child.start(SupportPrograms::sleepUntilKilled(), QStringList());
    if (!child.waitForStarted(30000))
        return 1;
    std::printf("%lld\n", child.processId());
    std::fflush(stdout);
    return application.exec();
}

} // namespace

// What a test starts ends with it, however the test ends.
class TestTestChildProcess : public QObject
{
    Q_OBJECT

private slots:
    void endsWithAKilledTest()
    {
        QProcess test;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(HolderVariable), QStringLiteral("1"));
        test.setProcessEnvironment(environment);
        test.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(test.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(test.canReadLine(), 60000);
        const qint64 child = test.readLine().trimmed().toLongLong();
        QVERIFY(child > 0);
        QVERIFY(running(child));

        ::kill(pid_t(test.processId()), SIGKILL);
        QVERIFY(test.waitForFinished(30000));
        QTRY_VERIFY2_WITH_TIMEOUT(!running(child), "the companion outlived the test that started it", 60000);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(HolderVariable))
        return holdAChild(argc, argv);
    QCoreApplication application(argc, argv);
    TestTestChildProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_test_child_process.moc"
