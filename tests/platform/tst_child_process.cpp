/*
 * Checks how programs the client starts are run. A recorder script, also copied as xdg-open at the
 * head of PATH, writes the creation mask it was started with and then its arguments to a file
 * named in an environment variable. initTestCase sets the process mask to 002 before
 * PrivateFiles::restrictNew, so every way of starting must hand 0002 to the child while this
 * process keeps its own narrower mask. Cleanup deletes the record after each row, so each row
 * waits for a record of its own. Other tests run sh through ToolProcess for output, exit status,
 * the time limit and the stop flag, and check that missing programs are refused.
 */
#include "child_process.h"
#include "child_processes.h"
#include "mask_recorder.h"
#include "private_files.h"
#include "process_controller.h"
#include "shell.h"
#include "tool_process.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using Start = std::function<bool(const QString &program, const QStringList &arguments)>;
Q_DECLARE_METATYPE(Start)
Q_DECLARE_METATYPE(ToolProcess::Status)

namespace {

// Neither the mask a test run usually starts with nor the private one.
constexpr mode_t kGivenMask = 002;

} // namespace

class TestChildProcess : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_bin;
    // File the recorder writes; its name reaches the recorder through
    // MaskRecorder::RecordVariable.
    QString m_record;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_bin = m_dir.filePath(QStringLiteral("bin"));
        m_record = m_dir.filePath(QStringLiteral("record"));
        QVERIFY(QDir().mkpath(m_bin));
        // The recorder also stands in for the desktop's opener, first on PATH.
        QVERIFY(MaskRecorder::write(m_bin + QStringLiteral("/recorder"))
                && MaskRecorder::write(m_bin + QStringLiteral("/xdg-open")));
        qputenv(MaskRecorder::RecordVariable, QFile::encodeName(m_record));
        qputenv("PATH", QFile::encodeName(m_bin) + ':' + qgetenv("PATH"));
        Shell::setWaitTimes(10000, 10000);

        ::umask(kGivenMask);
        // Order matters: the mask 002 is set first, and children are expected to get it even after
        // this call narrows this process's own mask.
        PrivateFiles::restrictNew();
        // The link rows depend on this: QDesktopServices::openUrl is expected to end in the
        // xdg-open copy of the recorder, with the given mask.
        ChildProcess::openDesktopLinksHere();
    }

    void cleanup() { QFile::remove(m_record); }

    // Whichever way the client starts a program, the program runs with the
    // mask the client was given and gets its arguments as they were.
    void startedProgramsGetTheGivenMask_data()
    {
        QTest::addColumn<Start>("start");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");

        // A space and shell syntax: getting them back unchanged shows that nothing split or
        // expanded the arguments.
        const QStringList words{QStringLiteral("two words"), QStringLiteral("$(touch x); 'q'")};
        QTest::newRow("tool") << Start([](const QString &program, const QStringList &arguments) {
            return ToolProcess(program, arguments).run(10000).succeeded();
        }) << words << words;
        QTest::newRow("shell") << Start([](const QString &program, const QStringList &arguments) {
            // Nothing is returned, so true is given and the record file alone shows whether the
            // program ran.
            Shell::excute(program, arguments);
            return true;
        }) << words << words;
        QTest::newRow("detached") << Start([](const QString &program, const QStringList &arguments) {
            return ChildProcess::startDetached(program, arguments);
        }) << words << words;
        QTest::newRow("monitor") << Start([](const QString &program, const QStringList &) {
            // The controller takes the folder with a trailing slash and the file name; it passes
            // no arguments, so only the mask is recorded.
            ProcessController monitor(QFileInfo(program).path() + QLatin1Char('/'), QFileInfo(program).fileName());
            return monitor.start();
        }) << QStringList() << QStringList();

        const QUrl page(QStringLiteral("https://example.test/a b?c=1;d"));
        const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/print out/label.pdf"));
        const Start openLink = [](const QString &, const QStringList &arguments) {
            return QDesktopServices::openUrl(QUrl(arguments.first()));
        };
        QTest::newRow("web page") << openLink << QStringList{page.toString()}
                                  << QStringList{QString::fromLatin1(page.toEncoded())};
        QTest::newRow("local file") << openLink << QStringList{file.toString()}
                                    << QStringList{QString::fromLatin1(file.toEncoded())};
    }

    void startedProgramsGetTheGivenMask()
    {
        QFETCH(Start, start);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);

        QVERIFY(start(m_bin + QStringLiteral("/recorder"), arguments));
        // Detached and link starts return before the recorder has written, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_record), 10000);
        QCOMPARE(MaskRecorder::read(m_record), QStringList{QStringLiteral("0002")} + expected);
        // This process keeps its own files private.
        QCOMPARE(::umask(S_IRWXG | S_IRWXO), mode_t(S_IRWXG | S_IRWXO));
    }

    // A tool run to its end gives back all it wrote, however much, and how
    // it ended; one past its time limit or asked to stop is ended, and no
    // process of it is left, not even unreaped.
    void toolRunKeepsItsContract_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("merged");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<ToolProcess::Status>("status");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");

        // Every row feeds this to cat, so it comes back first on standard output.
        const QByteArray input("input\n");
        QTest::newRow("finishes") << QStringLiteral("cat; echo err >&2; exit 4") << false << 10000 << false
                                  << ToolProcess::Status::Finished << 4 << input;
        QTest::newRow("merged") << QStringLiteral("cat; echo err >&2") << true << 10000 << false
                                << ToolProcess::Status::Finished << 0 << QByteArray("input\nerr\n");
        // More than the pipes hold: read while the tool runs.
        QTest::newRow("much output") << QStringLiteral("cat; head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2")
                                     << false << 10000 << false << ToolProcess::Status::Finished << 0
                                     << input + QByteArray(1048576, '\0');
        // exec turns the shell into the sleep, so the child itself must be ended; an ended tool
        // gives exit code -1 and no output.
        QTest::newRow("time limit") << QStringLiteral("exec sleep 600") << false << 300 << false
                                    << ToolProcess::Status::TimedOut << -1 << QByteArray();
        // The long limit leaves only the stop flag to end it.
        QTest::newRow("stopped") << QStringLiteral("exec sleep 600") << false << 60000 << true
                                 << ToolProcess::Status::Stopped << -1 << QByteArray();
    }

    void toolRunKeepsItsContract()
    {
        QFETCH(QString, script);
        QFETCH(bool, merged);
        QFETCH(int, timeoutMs);
        QFETCH(bool, stopped);
        QFETCH(ToolProcess::Status, status);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);

        ToolProcess tool(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
        tool.setInput("input\n");
        tool.setMergedOutput(merged);
        // Shared with the stopper thread and handed over by pointer, so it must outlive run().
        ToolProcess::StopFlag stop{false};
        tool.setStopFlag(&stop);
        std::thread stopper;
        if (stopped) {
            // Once the tool runs.
            stopper = std::thread([&stop] {
                // A child named sleep appears only after the exec, so the flag is raised while the
                // tool runs and not before it starts.
                while (childrenNamed(::getpid(), QStringLiteral("sleep")).isEmpty())
                    QThread::msleep(10);
                stop = true;
            });
        }
        const ToolProcess::Result result = tool.run(timeoutMs);
        // Joined before any QCOMPARE can return early, because a joinable std::thread that is
        // destroyed ends the program.
        if (stopper.joinable())
            stopper.join();
        QCOMPARE(result.status, status);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.output.size(), output.size());
        QCOMPARE(result.output, output);
        // Standard error is kept apart only when unmerged; the head rows end it with a zero byte,
        // the others with err.
        if (status == ToolProcess::Status::Finished && !merged)
            QVERIFY(result.errorOutput.endsWith(script.contains(QLatin1String("head")) ? QByteArray(1, '\0')
                                                                                        : QByteArray("err\n")));
        // Neither the sleep nor the shell may be left as a child after run, whatever the status.
        QVERIFY(childrenNamed(::getpid(), QStringLiteral("sleep")).isEmpty());
        QVERIFY(childrenNamed(::getpid(), QStringLiteral("sh")).isEmpty());
    }

    // Started through a shell, a missing program would still look started.
    void aMissingProgramIsNotStarted()
    {
        // An absolute path that does not exist, then a name that is not found on PATH.
        QVERIFY(!ChildProcess::startDetached(m_dir.filePath(QStringLiteral("missing")), {}));
        QVERIFY(!ChildProcess::startDetached(QStringLiteral("zr-no-such-program"), {}));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("empty"))));
        const bool opened = ChildProcess::openUrl(QUrl(QStringLiteral("https://example.test/")));
        // PATH is put back before the check, so a failing QVERIFY does not leave it pointing at a
        // folder that does not exist.
        qputenv("PATH", path);
        QVERIFY(!opened);
    }
};

QTEST_MAIN(TestChildProcess)
#include "tst_child_process.moc"
