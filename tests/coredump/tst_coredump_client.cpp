#include "coredump_client.h"
#include "linux/thread_sanitizer.h"
#include "log_capture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <thread>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

namespace {

const char crashMode[] = "ZR_CRASH_CHILD";
const char crashBase[] = "ZR_CRASH_BASE";

const QStringList entryNames = {"compileTime", "hostName", "machineID",
                                "softwareName", "softwareVersion", "system"};

volatile int recursionEnd = -1;

int overflowStack(int depth)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    if (depth == recursionEnd)
        return 0;
    return overflowStack(depth + 1) + frame[0];
}

// Child mode: starts a client in the given folder and crashes as told.
int crash(const QByteArray &how)
{
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    // A thread made before the writer is installed, as the logger, render
    // and monitor threads are.
    std::atomic<bool> go{false};
    std::thread early;
    if (how == "early thread overflow") {
        early = std::thread([&go] {
            while (!go)
                QThread::msleep(1);
            overflowStack(0);
        });
    }

    CoredumpClient client("ZRPrint", "0.4.9.9", qEnvironmentVariable(crashBase));
    client.setSystem("Debian GNU/Linux 12");
    client.setHostName("label-station");
    client.setMachineID("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    client.setCompileTime("Feb 15 2022 16:15:01");
    client.start();

    if (how == "segv") {
        // Not null, which the undefined-behaviour checks would stop first.
        volatile int *volatile nowhere = reinterpret_cast<volatile int *>(quintptr(64));
        *nowhere = 1;
    } else if (how == "abort") {
        std::abort();
    } else if (how == "overflow") {
        return overflowStack(0);
    } else if (how == "early thread overflow") {
        go = true;
        early.join();
    } else if (how == "pool overflow") {
        QThreadPool pool;
        pool.start([] { overflowStack(0); });
        pool.waitForDone();
    }
    return 2;
}

} // namespace

class TestCoredumpClient : public QObject
{
    Q_OBJECT

private:
    static QStringList names(const QVector<CrashWriter::Entry> &entries)
    {
        QStringList result;
        for (const CrashWriter::Entry &entry : entries)
            result << entry.name;
        return result;
    }

private slots:
    void defaultsAndFolder()
    {
        QTemporaryDir base;
        CoredumpClient client("", "", base.path());
        QCOMPARE(client.softwareName(), QString("UNKNOW_NAME"));
        QCOMPARE(client.softwareVersion(), QString("UNKNOW_VERSION"));
        QCOMPARE(client.dumpFolder(), base.path() + "/dumps/client");
        QVERIFY(!QDir(client.dumpFolder()).exists());
        QVERIFY(client.entries().isEmpty());

        LogCapture log;
        client.setHostName("label-station");
        client.start();
        QVERIFY(log.contains("Starting coredump client"));
        QVERIFY(QDir(client.dumpFolder()).exists());

        const QVector<CrashWriter::Entry> entries = client.entries();
        QCOMPARE(names(entries), entryNames);
        const QStringList expected = {"", "label-station", "", "UNKNOW_NAME", "UNKNOW_VERSION", ""};
        for (int i = 0; i < entries.size(); ++i)
            QCOMPARE(entries.at(i).value, expected.at(i));

        // A second start installs nothing more.
        client.start();
        QVERIFY(log.lines().filter("installed already").isEmpty());
        QCOMPARE(client.entries().size(), 6);
    }

    void destructionPutsBackTheHandlers()
    {
        struct sigaction before;
        sigaction(SIGSEGV, nullptr, &before);
        {
            QTemporaryDir base;
            CoredumpClient client("ZRPrint", "1", base.path());
            client.start();
            struct sigaction during;
            sigaction(SIGSEGV, nullptr, &during);
            QVERIFY(during.sa_sigaction != before.sa_sigaction);
        }
        struct sigaction after;
        sigaction(SIGSEGV, nullptr, &after);
        QVERIFY(after.sa_sigaction == before.sa_sigaction);

        // With the first gone, the next client installs its own.
        LogCapture log;
        QTemporaryDir base;
        CoredumpClient next("ZRPrint", "1", base.path());
        next.start();
        QVERIFY(log.lines().filter("installed already").isEmpty());
    }

    void entriesInNameOrder()
    {
        QTemporaryDir base;
        CoredumpClient client("ZRPrint", "0.4.9.9", base.path());
        client.setSystem("system value");
        client.setMachineID("machine value");
        client.setHostName("host value");
        client.setCompileTime("compile value");
        client.start();
        const QVector<CrashWriter::Entry> entries = client.entries();
        QCOMPARE(names(entries), entryNames);
        QStringList values;
        for (const CrashWriter::Entry &entry : entries)
            values << entry.value;
        QCOMPARE(values, QStringList({"compile value", "host value", "machine value", "ZRPrint",
                                      "0.4.9.9", "system value"}));
    }

    void longValuesCut_data()
    {
        const QString pair = QString::fromUtf8("\xF0\x9F\x93\xA6"); // one character, two units
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("63 fit") << QString(63, 'a') << QString(63, 'a');
        QTest::newRow("64 cut") << QString(64, 'a') << QString(63, 'a');
        QTest::newRow("pair across the cut") << QString(62, 'a') + pair << QString(62, 'a');
        QTest::newRow("pair before the cut") << QString(61, 'a') + pair + "bc" << QString(61, 'a') + pair;
    }

    void longValuesCut()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QTemporaryDir base;
        CoredumpClient client(value, "1", base.path());
        client.start();
        QCOMPARE(client.entries().at(3).value, expected);
    }

    void crashLeavesReport_data()
    {
        QTest::addColumn<QByteArray>("how");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("signalName");
        QTest::newRow("invalid write") << QByteArray("segv") << int(SIGSEGV) << "SIGSEGV";
        QTest::newRow("abort") << QByteArray("abort") << int(SIGABRT) << "SIGABRT";
        QTest::newRow("stack overflow") << QByteArray("overflow") << int(SIGSEGV) << "SIGSEGV";
        QTest::newRow("stack overflow, thread older than the writer")
            << QByteArray("early thread overflow") << int(SIGSEGV) << "SIGSEGV";
        QTest::newRow("stack overflow, thread pool") << QByteArray("pool overflow") << int(SIGSEGV) << "SIGSEGV";
    }

    void crashLeavesReport()
    {
        QFETCH(QByteArray, how);
        QFETCH(int, signal);
        QFETCH(QString, signalName);
        // The thread sanitizer keeps its own record of each thread's calls,
        // which a runaway recursion may fill before the thread's stack:
        // from then on no instrumented code runs on that thread, the
        // handler included, and the process dies of the second fault. The
        // other builds run these rows.
        if (kThreadSanitized && how.contains("overflow"))
            QSKIP("a stack overflow may exhaust the thread sanitizer's own call record first");

        QTemporaryDir base;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(crashMode, how);
        env.insert(crashBase, base.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted());
        const qint64 pid = child.processId();
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), signal);

        const QDir dumps(base.path() + "/dumps/client");
        const QStringList files = dumps.entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY2(QRegularExpression(QString("^crash_\\d{8}_\\d{6}_%1\\.txt$").arg(pid)).match(files.first()).hasMatch(),
                 qPrintable(files.first()));

        const QString report = QString::fromUtf8(readFileBytes(dumps.filePath(files.first())));
        const QStringList lines = report.split('\n');
        QCOMPARE(lines.first(), QString("signal: %1 %2").arg(signal).arg(signalName));

        const QStringList expected = {"compileTime: Feb 15 2022 16:15:01", "hostName: label-station",
                                      "machineID: 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
                                      "softwareName: ZRPrint", "softwareVersion: 0.4.9.9",
                                      "system: Debian GNU/Linux 12"};
        int at = lines.indexOf(expected.first());
        QVERIFY(at > 0);
        QCOMPARE(lines.mid(at, expected.size()), expected);

        const int frames = lines.indexOf("frames:");
        const int maps = lines.indexOf("maps:");
        QVERIFY(frames > at && maps > frames);
        const QStringList frameLines = lines.mid(frames + 1, maps - frames - 1).filter("[0x");
        QVERIFY2(frameLines.size() >= 3, qPrintable(report.left(4000)));
        // The frames name the crashing binary, and the map shows where it lies.
        const QString binary = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        QVERIFY(!frameLines.filter(binary).isEmpty());
        QVERIFY(!lines.mid(maps + 1).filter(QRegularExpression("^[0-9a-f]+-[0-9a-f]+ r-xp .*" + QRegularExpression::escape(binary))).isEmpty());
    }
};

int main(int argc, char *argv[])
{
    const QByteArray how = qgetenv(crashMode);
    if (!how.isEmpty())
        return crash(how);
    QCoreApplication app(argc, argv);
    TestCoredumpClient test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_coredump_client.moc"
