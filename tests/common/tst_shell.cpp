#include "log_capture.h"
#include "shell.h"
#include "windows_events_utility.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cerrno>

class TestShell : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Shell::setWaitTimes(2000, 2000);
    }

    void outputLogged()
    {
        LogCapture log;
        Shell::excute("sh", {"-c", "echo out; echo err >&2"});
        const QStringList lines = log.take();
        QCOMPARE(lines.filter("standard output :").size(), 1);
        QCOMPARE(lines.filter("standard error :").size(), 1);
        QVERIFY(lines.filter("standard output :").first().contains("out\\n"));
        QVERIFY(lines.filter("standard error :").first().contains("err\\n"));

        Shell::excute("true", {});
        QVERIFY(log.lines().isEmpty());
    }

    // It waits for neither its start nor its end.
    void missingProgramReturnsAtOnce()
    {
        constexpr int waitMs = 60000;
        Shell::setWaitTimes(waitMs, waitMs);
        const auto restore = qScopeGuard([] { Shell::setWaitTimes(2000, 2000); });
        QElapsedTimer timer;
        timer.start();
        Shell::excute(m_dir.filePath("no-such-program"), {});
        QVERIFY2(timer.elapsed() < waitMs, qPrintable(QString::number(timer.elapsed())));
    }

    void argumentsAreNotAShell()
    {
        const QString marker = m_dir.filePath("marker");
        Shell::excute("echo", {"x; touch " + marker});
        QVERIFY(!QFile::exists(marker));
    }

    void longRunningProgramKilled()
    {
        Shell::setWaitTimes(2000, 200);
        const QString pidFile = m_dir.filePath("pid");
        Shell::excute("sh", {"-c", "echo $$ > \"$0\"; exec sleep 30", pidFile});
        Shell::setWaitTimes(2000, 2000);
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(file.readAll().trimmed().toInt());
        QVERIFY(pid > 0);
        QTRY_VERIFY(::kill(pid, 0) != 0 && errno == ESRCH);
    }

    void printServiceChannelsRunNothing()
    {
        // A stand-in tool on the path would leave a mark if anything ran it.
        const QString bin = m_dir.filePath("bin");
        QVERIFY(QDir().mkpath(bin));
        const QString marker = m_dir.filePath("ran");
        QFile tool(bin + "/wevtutil.exe");
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\ntouch " + marker.toUtf8() + "\n");
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ":" + path);

        LogCapture log;
        WindowsEventsUtility::setPrintService(false);
        qputenv("PATH", path);
        QCOMPARE(log.lines(), QStringList{"enable print service false"});
        QVERIFY(!QFile::exists(marker));
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
