/*
 * Tests ProcessController against copies of a program that sleeps until killed, each copied into a
 * temporary folder under a name unique to this run. controllerOf copies the program and records
 * each controller in m_controllers, and cleanup stops and deletes every recorded one after each
 * test, so no copy outlives its test. The tests check that counting and stopping match only the
 * exact folder and exact-case name, that a file replaced under a running copy is still counted,
 * that restart leaves one new process, that kill succeeds only on a running process, and that a
 * missing program fails to start with a logged message.
 */
#include "log_capture.h"
#include "process_controller.h"
#include "support_programs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

// Copies of a program that sleeps until killed play the monitor program,
// under a name unique to this run, so stopping them can hit nothing else.
class TestProcessController : public QObject
{
    Q_OBJECT

private:
    // Holds every copied program; the folder and its files are removed when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    // Set once in initTestCase; every copy shares this name, so counting and stopping by name can
    // reach nothing outside the test.
    QString m_name;
    // Controllers made by controllerOf; owned here until cleanup stops and deletes them.
    QList<ProcessController *> m_controllers;

    QString folder(const QString &sub = QString()) const
    {
        // The result always ends with a slash, so folder() + name joins without a separator;
        // folder("other") gives "<dir>/other/".
        return m_dir.path() + QLatin1Char('/') + (sub.isEmpty() ? QString() : sub + QLatin1Char('/'));
    }

    // A controller of a copy of the sleeping program at folder + name.
    ProcessController *controllerOf(const QString &folderPath, const QString &name)
    {
        // A subfolder such as "other/" may not exist yet, and QFile::copy fails into a missing
        // folder.
        QDir().mkpath(folderPath);
        const QString path = folderPath + name;
        // An existing copy is reused, since QFile::copy does not overwrite; a failed copy yields
        // nullptr, which each test's QVERIFY turns into a failure.
        if (!QFile::exists(path) && !QFile::copy(SupportPrograms::sleepUntilKilled(), path))
            return nullptr;
        auto *controller = new ProcessController(folderPath, name);
        m_controllers.append(controller);
        return controller;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::exists(SupportPrograms::sleepUntilKilled()));
        // The pid and a random number in hex make the name; pid 1234 and random 48879 give
        // "zr_monitor_1234_beef".
        m_name = QStringLiteral("zr_monitor_%1_%2")
                     .arg(QCoreApplication::applicationPid())
                     .arg(QRandomGenerator::global()->generate(), 0, 16);
    }

    void cleanup()
    {
        // Stopping before deleting ends every copy a test started, even when a QVERIFY returned
        // from the test early.
        for (ProcessController *controller : qAsConst(m_controllers)) {
            controller->stop();
            delete controller;
        }
        m_controllers.clear();
    }

    void countsOnlyCopiesOfThatFile()
    {
        ProcessController *monitor = controllerOf(folder(), m_name);
        // On a case-sensitive file system the upper-case name is a separate file, and its copy
        // must not count toward the monitor.
        ProcessController *otherCase = controllerOf(folder(), m_name.toUpper());
        ProcessController *otherFolder = controllerOf(folder("other"), m_name);
        QVERIFY(monitor && otherCase && otherFolder);

        LogCapture log;
        QCOMPARE(monitor->processCount(), 0);
        QVERIFY(monitor->start());
        // A second start launches a second copy rather than refusing, which is why the monitor
        // counts 2 below.
        QVERIFY(monitor->start());
        QVERIFY(otherCase->start());
        QVERIFY(otherFolder->start());
        QVERIFY(log.contains(folder() + m_name + " started successfully"));

        QCOMPARE(monitor->processCount(), 2);
        QCOMPARE(otherCase->processCount(), 1);
        QCOMPARE(otherFolder->processCount(), 1);
        // The upper-case copy's process id is not among the monitor's ids.
        QVERIFY(!monitor->findProcessIDs().contains(otherCase->findProcessIDs().first()));

        monitor->stop();
        QCOMPARE(monitor->processCount(), 0);
        // Exactly two kill lines, one for each monitor copy; the same-named copy in "other" is not
        // touched.
        QCOMPARE(log.lines().filter("Trying to kill process " + m_name + " ").size(), 2);
        QCOMPARE(otherCase->processCount(), 1);
        QCOMPARE(otherFolder->processCount(), 1);
    }

    void replacedFileStillCounts()
    {
        ProcessController *monitor = controllerOf(folder(), m_name);
        QVERIFY(monitor);
        QVERIFY(monitor->start());
        // An update replaces the file under the running copy.
        QVERIFY(QFile::remove(folder() + m_name));
        QVERIFY(QFile::copy(SupportPrograms::sleepUntilKilled(), folder() + m_name));
        // The old process is still found at that path after the file under it changed.
        QCOMPARE(monitor->processCount(), 1);
        monitor->stop();
        QCOMPARE(monitor->processCount(), 0);
    }

    void restartLeavesOneNewCopy()
    {
        ProcessController *monitor = controllerOf(folder(), m_name);
        QVERIFY(monitor);
        QVERIFY(monitor->start());
        QVERIFY(monitor->start());
        const QList<quint32> before = monitor->findProcessIDs();
        QCOMPARE(before.size(), 2);

        QVERIFY(monitor->restart());
        const QList<quint32> after = monitor->findProcessIDs();
        QCOMPARE(after.size(), 1);
        // The single survivor is a new process, not one of the two that ran before.
        QVERIFY(!before.contains(after.first()));
    }

    void killOnlyWhatRuns()
    {
        ProcessController *monitor = controllerOf(folder(), m_name);
        QVERIFY(monitor);
        QVERIFY(monitor->start());
        // value(0) yields 0 instead of asserting if nothing was found; kill(0) then fails the
        // QVERIFY.
        const quint32 pid = monitor->findProcessIDs().value(0);
        QVERIFY(monitor->kill(pid));
        QCOMPARE(monitor->processCount(), 0);

        // A process started and killed here gives a pid that no longer runs.
        QProcess ended;
        ended.start(SupportPrograms::sleepUntilKilled(), QStringList());
        QVERIFY(ended.waitForStarted());
        const quint32 endedPid = quint32(ended.processId());
        ended.kill();
        QVERIFY(ended.waitForFinished());
        LogCapture log;
        QVERIFY(!monitor->kill(endedPid));
        // kill on a pid that is not running returns false, and no failure line is logged.
        QVERIFY(log.lines().filter("Failed to kill process").isEmpty());
    }

    void missingProgramFailsToStart()
    {
        // No copy is made, so the program file at this path does not exist.
        ProcessController missing(folder(), QStringLiteral("absent_monitor"));
        LogCapture log;
        QVERIFY(!missing.start());
        QVERIFY(log.contains("Failed to start " + folder() + "absent_monitor"));
        QCOMPARE(missing.processCount(), 0);
        // stop is called with nothing running, and the test passes only if that returns.
        missing.stop();
    }
};

QTEST_GUILESS_MAIN(TestProcessController)
#include "tst_process_controller.moc"
