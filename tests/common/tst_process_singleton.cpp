#include "log_capture.h"
#include "process_singleton.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const char holderMode[] = "ZR_SINGLETON_HOLDER";

// Child mode: takes the lock, says so, and waits to be killed.
int holdLock()
{
    ProcessSingleton singleton;
    if (!singleton.acquire())
        return 1;
    QTextStream(stdout) << "held" << Qt::endl;
    for (;;)
        QThread::sleep(60);
}
} // namespace

class TestProcessSingleton : public QObject
{
    Q_OBJECT

private slots:
    void oneHolderInAProcess()
    {
        LogCapture log;
        ProcessSingleton first;
        ProcessSingleton second;
        QVERIFY(first.acquire());
        QVERIFY(first.acquire());
        QVERIFY(!second.acquire());
        QVERIFY(log.contains("Share memory lock result : true"));
        QVERIFY(log.contains("Share memory lock result : false"));

        QVERIFY(first.release());
        QVERIFY(!first.release());
        QVERIFY(second.acquire());
        QVERIFY(!first.acquire());
        QVERIFY(second.release());
    }

    void destructionFreesTheLock()
    {
        {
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
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("held"));

        ProcessSingleton singleton;
        QVERIFY(!singleton.acquire());

        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(singleton.acquire());
    }
};

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(holderMode)) {
        QCoreApplication app(argc, argv);
        return holdLock();
    }
    // The lock lives in the temp folder: keep it private to this run.
    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    QCoreApplication app(argc, argv);
    TestProcessSingleton test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_process_singleton.moc"
