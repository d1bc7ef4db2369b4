/*
 * Tests PrinterManager by building a fresh manager in init() over two recording TestAdapter
 * objects, one at position 0 and one at position 2, with position 1 left null. Each test registers
 * Printer, PrinterWithRemote or PrinterWithUSB objects and puts RecordingTask objects in their
 * queues through the add, queue and drawn helpers. It then drives the manager directly or by
 * emitting adapter and printer signals. Results are read from signal spies, the tasks' recorded
 * transits, errors and sent messages, and LogCapture lines. cleanup() deletes the manager and
 * flushes deferred deletes, so objects released with deleteLater are destroyed before the next
 * test starts.
 */
#include "recording_task.h"
#include "adapter/printer_adapter.h"
#include "configuration.h"
#include "fake_spooler.h"
#include "log_capture.h"
#include "printer/printer.h"
#include "adapter/remote/remote_connection.h"
#include "printer/printer_with_remote.h"
#include "printer/printer_with_usb.h"
#include "printer_manager.h"
#include "temp_program_folder.h"

#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A spooler with a default printer and no queues.
class DefaultPrinterSpooler : public FakeSpooler
{
public:
    // Returns a fixed name so that defaultPrinterComesFromSpooler can show the manager's default
    // printer name is read from this spooler.
    QString defaultPrinterName() override { return QStringLiteral("Office"); }
};

// Keeps the list's order, so registry order can be compared as a QStringList, for example {"B",
// "A"}.
QStringList namesOf(const QList<Printer *> &printers)
{
    QStringList names;
    for (const Printer *printer : printers)
        names.append(printer->printerName());
    return names;
}

// An adapter that only records what the manager asks of it.
class TestAdapter : public PrinterAdapter
{
public:
    // Counted so that adaptersByKind can check that one PrinterManager::refresh reaches each
    // present adapter exactly once.
    void refresh() override { ++refreshes; }
    void listUnAddedPrinters(const QString &) override {}
    bool userAddPrinter(const PrinterAdapter::UserAddPrinterInfo &) override { return false; }
    // Records each name so a test can see which adapter a user deletion was routed to.
    void userDeletePrinter(const QString &name) override { userDeleted.append(name); }

    int refreshes = 0;
    QStringList userDeleted;
};

} // namespace

class TestPrinterManager : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    // Recreated by init() and deleted by cleanup(); adaptersByKind deletes it itself and sets it
    // to null, which makes cleanup's delete do nothing.
    PrinterManager *m_manager = nullptr;
    // Position 0 (driver) and 2 (LAN peer); USB not available.
    QPointer<TestAdapter> m_driver;
    // The QPointers turn null when the adapters are destroyed, which adaptersByKind uses to show
    // that deleting the manager destroys them.
    QPointer<TestAdapter> m_remote;

    // Registers the printer under its own name, so later lookups, removals and printerAdded counts
    // refer to that name.
    Printer *add(const QString &name)
    {
        auto *printer = new Printer(name);
        m_manager->addPrinter(name, printer);
        return printer;
    }

    // Returns without waiting for the queue to start the task, so the task may still be waiting
    // when the test goes on.
    RecordingTask *queue(Printer *printer, const QString &taskID)
    {
        auto *task = new RecordingTask(RecordingTask::dataWithId(taskID), printer);
        task->addToQueue();
        return task;
    }

    // A task its queue has handed to the render thread.
    RecordingTask *drawn(Printer *printer, const QString &taskID, const Site &site = Site())
    {
        // The site is set before construction so that lookups with a non-default Site can find the
        // task.
        PrintTask::TaskData data = RecordingTask::dataWithId(taskID);
        data.site = site;
        auto *task = new RecordingTask(data, printer);
        task->addToQueue();
        // A task's first transit shows that the queue has started it; a timeout only logs a
        // warning, and the test then fails on its own checks.
        if (!QTest::qWaitFor([task] { return !task->transits.isEmpty(); }))
            qWarning() << "Task" << taskID << "was not started";
        // ReadyToRender followed by finishDownload is the step this suite treats as handing the
        // task to rendering.
        task->setTaskState(PrintTask::ReadyToRender);
        emit printer->finishDownload(task);
        return task;
    }

private slots:
    // Runs once for the whole suite, before any init().
    void initTestCase() { m_folder.useAllUsersProfile(); }

    void init()
    {
        m_driver = new TestAdapter;
        m_remote = new TestAdapter;
        // The list is positional: index 0 is the driver adapter, index 1 the missing USB one,
        // index 2 the LAN peer adapter. adaptersByKind checks this mapping.
        m_manager = new PrinterManager({m_driver, nullptr, m_remote});
    }

    void cleanup()
    {
        delete m_manager;
        // Without this flush, objects released with deleteLater by the manager could outlive the
        // test and reach the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Re-adding "A" replaces the first entry and moves "A" after "B", giving {"B", "A"}. Lookups
    // are case-sensitive, so "a" finds nothing, and each of the three valid adds emits
    // printerAdded.
    void registryKeepsOneEntryPerName()
    {
        QSignalSpy added(m_manager, &PrinterManager::printerAdded);
        Printer *first = add(QStringLiteral("A"));
        add(QStringLiteral("B"));
        Printer *again = add(QStringLiteral("A"));
        QCOMPARE(namesOf(m_manager->availablePrinters()), (QStringList{"B", "A"}));
        QCOMPARE(m_manager->findPrinter(QStringLiteral("A")), again);
        QVERIFY(!m_manager->findPrinter(QStringLiteral("a")));
        QCOMPARE(added.count(), 3);
        delete first; // replaced entries stay their announcer's

        LogCapture log;
        Printer unnamed(QStringLiteral("x"));
        // An empty name or a null printer is rejected with a log line and no signal, so the count
        // stays at 3.
        m_manager->addPrinter(QString(), &unnamed);
        m_manager->addPrinter(QStringLiteral("C"), nullptr);
        QCOMPARE(added.count(), 3);
        QVERIFY(log.contains(QStringLiteral("Invalid printer added :")));
    }

    // deletePrinter emits printerDeleted even for a name that was never registered, so the two
    // calls give two signals.
    void deleteForgetsAndAlwaysReports()
    {
        Printer *printer = add(QStringLiteral("A"));
        QSignalSpy deleted(m_manager, &PrinterManager::printerDeleted);
        m_manager->deletePrinter(QStringLiteral("A"));
        m_manager->deletePrinter(QStringLiteral("never"));
        QCOMPARE(deleted.count(), 2);
        QVERIFY(m_manager->availablePrinters().isEmpty());
        // Kept, and deleted, by the manager for its tasks.
        QVERIFY(printer->isGone());
    }

    // Covers lookups by site and task ID across every printer, and lookups by printer name plus
    // ID. A task that is only queued is not among the finished ones.
    void taskLookups()
    {
        Printer *a = add(QStringLiteral("A"));
        Printer *b = add(QStringLiteral("B"));
        queue(a, QStringLiteral("T1"));
        RecordingTask *inB = queue(b, QStringLiteral("T2"));
        QVERIFY(m_manager->hasTask({Site(), QStringLiteral("T2")}));
        QVERIFY(!m_manager->hasTask({Site(), QStringLiteral("T3")}));
        QCOMPARE(m_manager->findTaskInAllPrinters({Site(), QStringLiteral("T2")}), inB);
        QCOMPARE(m_manager->gerTaskByPrinterNameAndID(QStringLiteral("B"), QStringLiteral("T2")), inB);
        QVERIFY(!m_manager->getFinishedTaskByPrinerNameAndID(QStringLiteral("B"), QStringLiteral("T2")));

        LogCapture log;
        // An unknown printer name makes both name-based lookups return null, and each logs one
        // "Failed to find printer by" line, so there are two lines.
        QVERIFY(!m_manager->gerTaskByPrinterNameAndID(QStringLiteral("Z"), QStringLiteral("T2")));
        QVERIFY(!m_manager->getFinishedTaskByPrinerNameAndID(QStringLiteral("Z"), QStringLiteral("T2")));
        QCOMPARE(log.lines().filter(QStringLiteral("Failed to find printer by ")).size(), 2);
    }

    // A new printer starts at InitialMaxTaskCount. setMaxTaskCount updates the registered queues
    // and also applies to printers added later, so B also reports 7.
    void maxTaskCountReachesEveryQueue()
    {
        QCOMPARE(add(QStringLiteral("A"))->maxTaskCount(), PrinterManager::InitialMaxTaskCount);
        m_manager->setMaxTaskCount(7);
        QCOMPARE(m_manager->findPrinter(QStringLiteral("A"))->maxTaskCount(), 7);
        QCOMPARE(add(QStringLiteral("B"))->maxTaskCount(), 7);
    }

    // A printer's restartTasks is relayed as the manager's taskRestartByTask, with the task as the
    // first argument.
    void restartIsRelayed()
    {
        Printer *printer = add(QStringLiteral("A"));
        RecordingTask *task = queue(printer, QStringLiteral("T1"));
        QSignalSpy restarts(m_manager, &PrinterManager::taskRestartByTask);
        printer->restartTasks({task});
        QCOMPARE(restarts.count(), 1);
        QCOMPARE(restarts.at(0).at(0).value<PrintTask *>(), task);
    }

    // Each task waiting hears once that it is not printed; a LAN peer's
    // task that the peer took is the peer's to end.
    void stopIdlesAtOnceWithWaitingTasks()
    {
        Printer *a = add(QStringLiteral("A"));
        Printer *b = add(QStringLiteral("B"));
        const QString peerName = QStringLiteral("ZRPrinter\\127.0.0.1\\P");
        auto *peer = new PrinterWithRemote(peerName);
        m_manager->addPrinter(peerName, peer);
        RecordingTask *sent = queue(peer, QStringLiteral("T3"));
        sent->drawnHere = false;
        // Waits until the peer's queue has started T3 once before its state is moved on.
        QTRY_COMPARE(sent->transits.size(), 1);
        sent->setTaskState(PrintTask::DownloadingResources); // the peer took it
        QList<RecordingTask *> waiting{queue(a, QStringLiteral("T1")), queue(b, QStringLiteral("T2"))};
        QObject page;
        QMap<QString, QList<QJsonObject>> answers;
        // Records every message each task sends, keyed by task ID. The page object is the
        // connection context, so the connections end with the test.
        for (RecordingTask *task : waiting + QList<RecordingTask *>{sent})
            connect(task, &PrintTask::sendMessage, &page,
                    [&answers, task](const QJsonObject &answer) { answers[task->taskID()].append(answer); });
        QSignalSpy idle(m_manager, &PrinterManager::printerManagerIdle);
        // With tasks still waiting, checkIdle emits nothing. stop() emits idle at once,
        // deactivates A and B, and answers T1 and T2 once each with CanceledDocument. T3 gets no
        // answer and stays unfinished on the peer.
        m_manager->checkIdle();
        QCOMPARE(idle.count(), 0);
        m_manager->stop();
        QCOMPARE(idle.count(), 1);
        QVERIFY(!a->isActive() && !b->isActive());
        QCOMPARE(answers.keys(), (QStringList{"T1", "T2"}));
        for (const QList<QJsonObject> &list : qAsConst(answers)) {
            QCOMPARE(list.size(), 1);
            QCOMPARE(list.first().value("msg").toString(), Error::messageFor(Error::CanceledDocument));
            QCOMPARE(list.first().value("detail").toString(),
                     QStringLiteral("the client stopped before the task was drawn"));
        }
        QCOMPARE(peer->unfinishedTasks(), QList<PrintTask *>{sent});
        // Resuming B after stop() must not start T2 again or answer it a second time, so T2 keeps
        // one answer and one transit.
        b->resume();
        QCoreApplication::processEvents();
        QCOMPARE(answers.value("T2").size(), 1);
        QCOMPARE(waiting.last()->transits.size(), 1);
    }

    void adaptersByKind()
    {
        // Index 1 is empty, and indices 3 and -1 are outside the list, so all three return null.
        QCOMPARE(m_manager->printerAdapter(0), m_driver.data());
        QVERIFY(!m_manager->printerAdapter(1));
        QCOMPARE(m_manager->printerAdapter(2), m_remote.data());
        QVERIFY(!m_manager->printerAdapter(3));
        QVERIFY(!m_manager->printerAdapter(-1));

        add(QStringLiteral("Local"));
        auto *peer = new PrinterWithRemote(QStringLiteral("ZRPrinter\\10.0.0.2\\Label"));
        m_manager->addPrinter(peer->printerName(), peer);
        // A plain Printer maps to the driver adapter and a PrinterWithRemote to the LAN peer
        // adapter; an unknown name gives null.
        QCOMPARE(m_manager->adapterOfPrinter(QStringLiteral("Local")), m_driver.data());
        QCOMPARE(m_manager->adapterOfPrinter(peer->printerName()), m_remote.data());
        QVERIFY(!m_manager->adapterOfPrinter(QStringLiteral("Nobody")));

        m_manager->refresh();
        QCOMPARE(m_driver->refreshes, 1);
        QCOMPARE(m_remote->refreshes, 1);

        LogCapture log;
        // The deletion goes only to the printer's own adapter. An unknown name is logged and
        // forwarded nowhere.
        m_manager->userDeletePrinter(peer->printerName());
        m_manager->userDeletePrinter(QStringLiteral("Nobody"));
        QCOMPARE(m_remote->userDeleted, QStringList{peer->printerName()});
        QVERIFY(m_driver->userDeleted.isEmpty());
        QVERIFY(log.contains(QStringLiteral("Failed to get printer adapter by printer name : \"Nobody\"")));

        // Deleting the manager destroys both adapters, so both QPointers turn null. The pointer is
        // cleared so that cleanup() does not delete the manager a second time.
        delete m_manager;
        m_manager = nullptr;
        QVERIFY(m_driver.isNull() && m_remote.isNull());
    }

    // What an adapter announces reaches the registry.
    void adapterAnnouncements()
    {
        QSignalSpy added(m_manager, &PrinterManager::printerAdded);
        QSignalSpy renamed(m_manager, &PrinterManager::printerRenamed);
        QSignalSpy deleted(m_manager, &PrinterManager::printerDeleted);
        auto *first = new Printer(QStringLiteral("A"));
        // The resolution is set before the rename so the test can check that the setting is read
        // under the new name "B" afterwards.
        first->setResolution(300);
        // An adapter's printerAdded registers the printer just as addPrinter does, so together
        // with the two direct adds the spy counts 3.
        emit m_driver->printerAdded(QStringLiteral("A"), first);
        Printer *b = add(QStringLiteral("B"));
        Printer *c = add(QStringLiteral("C"));
        QCOMPARE(added.count(), 3);

        // Onto a registered name: one entry, the renamed printer, at the end.
        emit m_driver->printerRenamed(QStringLiteral("A"), QStringLiteral("B"));
        // The renamed printer replaces B's entry and is moved to the end, so the order is C, B.
        QCOMPARE(namesOf(m_manager->availablePrinters()), (QStringList{"C", "B"}));
        QCOMPARE(m_manager->findPrinter(QStringLiteral("B")), first);
        QCOMPARE(PrintingConfig(QStringLiteral("B"), Configuration::instance()->settings()).resolution(), 300);
        QCOMPARE(renamed.count(), 1);
        QCOMPARE(renamed.at(0), (QList<QVariant>{"A", "B"}));
        // b is no longer in the registry after the rename, so the test deletes it itself.
        delete b;

        // A rename of an unknown printer emits no printerRenamed.
        emit m_driver->printerRenamed(QStringLiteral("Nobody"), QStringLiteral("X"));
        QCOMPARE(renamed.count(), 1);

        // printerDeleted from any adapter removes the entry. The unknown name is still reported,
        // which makes two signals.
        emit m_remote->printerDeleted(QStringLiteral("C"));
        emit m_remote->printerDeleted(QStringLiteral("Nobody"));
        QCOMPARE(deleted.count(), 2);
        QCOMPARE(namesOf(m_manager->availablePrinters()), QStringList{"B"});
        QVERIFY(c->isGone());
    }

    void jobResults()
    {
        Printer *printer = add(QStringLiteral("P"));
        // Every task names printer "P", so a job result addressed by printer name and task ID can
        // reach it.
        const auto data = [](const QString &taskID) {
            PrintTask::TaskData data = RecordingTask::dataWithId(taskID);
            data.printer = QStringLiteral("P");
            return data;
        };
        auto *failing = new RecordingTask(data(QStringLiteral("T1")), printer);
        auto *deleted = new RecordingTask(data(QStringLiteral("T2")), printer);
        auto *printed = new RecordingTask(data(QStringLiteral("T3")), printer);
        for (RecordingTask *task : {failing, deleted, printed})
            task->addToQueue();
        QSignalSpy failingTriggers(failing, &PrintTask::triggerError);
        QSignalSpy deletedTriggers(deleted, &PrintTask::triggerError);

        LogCapture log;
        // The error is recorded on the task and becomes the task's error, with a detail naming
        // both the printer and the task and the status "failed". triggerError is emitted once.
        emit m_driver->printJobError(QStringLiteral("P"), QStringLiteral("T1"), Error::PrintJobError);
        QCOMPARE(failing->printerErrors, QVector<int>{Error::PrintJobError});
        QCOMPARE(failing->error().code(), Error::PrintJobError);
        QCOMPARE(failing->error().detail(), QStringLiteral("Printer(P) taskID(T1) error"));
        QCOMPARE(failing->error().statusText(), QStringLiteral("failed"));
        QCOMPARE(failingTriggers.count(), 1);

        // A job cancelled or lost in the spooler was not printed.
        emit m_driver->printJobError(QStringLiteral("P"), QStringLiteral("T2"), Error::PrintJobDelete);
        QCOMPARE(deleted->printerErrors, QVector<int>{Error::PrintJobDelete});
        QCOMPARE(deleted->error().code(), Error::PrintJobDelete);
        QCOMPARE(deletedTriggers.count(), 1);
        QVERIFY(log.contains(QStringLiteral("JOB deleted.")));

        // A failed task keeps its first error.
        emit m_driver->printJobError(QStringLiteral("P"), QStringLiteral("T1"), Error::PrintJobDelete);
        QCOMPARE(failing->printerErrors, (QVector<int>{Error::PrintJobError, Error::PrintJobDelete}));
        QCOMPARE(failing->error().code(), Error::PrintJobError);
        QCOMPARE(failingTriggers.count(), 1);

        // A result for a task ID that no queue holds is only logged, together with its code.
        emit m_remote->printJobError(QStringLiteral("P"), QStringLiteral("T9"), Error::PrintJobError);
        QVERIFY(log.contains(QStringLiteral("Failed to find task by  \"T9\" error code= 23")));

        // Printed reaches a task only once the queue has finished it.
        emit m_driver->taskPrinted(QStringLiteral("P"), QStringLiteral("T3"));
        // T3 is still unfinished in its queue, so this first report does not reach it.
        QCOMPARE(printed->printed, 0);
        printed->setTaskState(PrintTask::Rendered);
        emit printer->finishRender(printed);
        emit m_driver->taskPrinted(QStringLiteral("P"), QStringLiteral("T3"));
        QCOMPARE(printed->printed, 1);
    }

    // A gone printer's drawn task hears how its job ended where the printer
    // reports its own writes (USB); a queue deleted in cupsd took its jobs
    // with it, and what is told of them afterwards does not end its task.
    void jobResultsOfGonePrinters_data()
    {
        // USB row: a user-deleted USB printer with WriteUsbError. Plain row: a spooler queue with
        // PrintJobDelete.
        QTest::addColumn<bool>("usb");
        QTest::addColumn<int>("code");
        QTest::newRow("a USB printer the user deleted") << true << int(Error::WriteUsbError);
        QTest::newRow("a queue deleted in cupsd") << false << int(Error::PrintJobDelete);
    }

    void jobResultsOfGonePrinters()
    {
        QFETCH(bool, usb);
        QFETCH(int, code);
        Printer *printer = usb ? new PrinterWithUSB(QStringLiteral("P")) : new Printer(QStringLiteral("P"));
        m_manager->addPrinter(QStringLiteral("P"), printer);
        RecordingTask *task = drawn(printer, QStringLiteral("T1"));
        task->setTaskState(PrintTask::Rendered);
        emit printer->finishRender(task);
        // The printer goes away after its task has rendered, and only after that does the job
        // error arrive.
        emit m_driver->printerDeleted(QStringLiteral("P"));
        emit m_driver->printJobError(QStringLiteral("P"), QStringLiteral("T1"), code);
        // Only the USB row records the error and takes its code; the plain row stays at NoError.
        QCOMPARE(task->printerErrors, usb ? QVector<int>{code} : QVector<int>());
        QCOMPARE(task->error().code(), usb ? code : int(Error::NoError));
    }

    // Shut-down leaves a job being rendered time to reach its printer.
    void stopWaitsForRendering_data()
    {
        // finishFirst decides whether finishTask comes before or after finishRender.
        QTest::addColumn<bool>("finishFirst");
        QTest::newRow("render end, then finish") << false;
        // A local task's order: it finishes, then leaves its queue's draw.
        QTest::newRow("finish, then render end") << true;
    }

    void stopWaitsForRendering()
    {
        QFETCH(bool, finishFirst);
        Printer *printer = add(QStringLiteral("A"));
        RecordingTask *task = drawn(printer, QStringLiteral("T1"));
        // Prepared, it waits behind the one drawn: answered, not printed.
        RecordingTask *prepared = drawn(printer, QStringLiteral("T2"));
        QSignalSpy toRender(printer, &PrintTaskQueue::nextRenderTask);
        QSignalSpy idle(m_manager, &PrinterManager::printerManagerIdle);
        // Idle must wait, because T1 is still rendering.
        m_manager->stop();
        QCOMPARE(idle.count(), 0);
        task->setTaskState(PrintTask::Rendered);
        if (finishFirst)
            m_manager->finishTask(task);
        emit printer->finishRender(task);
        if (!finishFirst)
            m_manager->finishTask(task);
        // In either order, idle comes only after T1 has both finished and ended its render. No
        // further task is sent to render, and T2 ends as CanceledDocument.
        QCOMPARE(idle.count(), 1);
        QCOMPARE(toRender.count(), 0);
        QVERIFY(printer->unfinishedTasks().isEmpty());
        QCOMPARE(prepared->error().code(), Error::CanceledDocument);
    }

    // A printer gone answers each task it had not drawn, once, with why;
    // they are still found, and the one drawn ends as it would have.
    void aGonePrinterAnswersItsTasks()
    {
        Printer *printer = add(QStringLiteral("A"));
        // A different connection's site, so T3 can be found only together with that site.
        const Site other = Site::ofConnection(QStringLiteral("https://other.test"), QHostAddress());
        RecordingTask *drawnTask = drawn(printer, QStringLiteral("T1"));
        RecordingTask *prepared = drawn(printer, QStringLiteral("T2"));
        RecordingTask *otherSite = drawn(printer, QStringLiteral("T3"), other);
        RecordingTask *waiting = queue(printer, QStringLiteral("T4"));
        QObject page;
        QMap<QString, QList<QJsonObject>> answers;
        for (RecordingTask *task : {drawnTask, prepared, otherSite, waiting})
            connect(task, &PrintTask::sendMessage, &page,
                    [&answers, task](const QJsonObject &answer) { answers[task->taskID()].append(answer); });
        QSignalSpy toRender(printer, &PrintTaskQueue::nextRenderTask);

        // Deleting A answers T2, T3 and T4 once each with "invalid printer" and the removal
        // detail. T1 is already drawn, so it gets no answer.
        emit m_driver->printerDeleted(QStringLiteral("A"));
        QCOMPARE(answers.keys(), (QStringList{"T2", "T3", "T4"}));
        for (const QList<QJsonObject> &list : qAsConst(answers)) {
            QCOMPARE(list.size(), 1);
            QCOMPARE(list.first().value(QLatin1String("msg")).toString(), QStringLiteral("invalid printer"));
            QCOMPARE(list.first().value(QLatin1String("detail")).toString(),
                     QStringLiteral("the printer A was removed before the task was drawn"));
        }
        // Answered tasks can still be found, and T4 carries InvalidPrinter as its error.
        QCOMPARE(m_manager->findTaskInAllPrinters({other, QStringLiteral("T3")}), otherSite);
        QCOMPARE(m_manager->findTaskInAllPrinters({Site(), QStringLiteral("T4")})->error().code(), Error::InvalidPrinter);

        // Nothing more is drawn or answered; the drawn one finishes there.
        emit printer->finishDownload(prepared);
        drawnTask->setTaskState(PrintTask::Printed);
        m_manager->finishTask(drawnTask);
        emit printer->finishRender(drawnTask);
        QCoreApplication::processEvents();
        QCOMPARE(toRender.count(), 0);
        QCOMPARE(answers.value("T2").size(), 1);
        QCOMPARE(m_manager->findTaskInAllPrinters({Site(), QStringLiteral("T1")})->taskState(), int(PrintTask::Printed));
        // Resuming a gone printer does not make it active again.
        printer->resume();
        QVERIFY(!printer->isActive());
    }

    // A gone printer's answered tasks leave their IDs free: a page using
    // one again gets a new task, found before the old one even once its
    // printer goes too, and the old one stays in its own queue. The task
    // being drawn keeps its ID until it ends; a LAN peer's printer keeps
    // every ID across sites, as the peer may still hold the task.
    void aGonePrintersTaskIDsAreFreeAgain()
    {
        Printer *first = add(QStringLiteral("A"));
        RecordingTask *drawnTask = drawn(first, QStringLiteral("T1"));
        RecordingTask *answered = queue(first, QStringLiteral("T2"));
        emit m_driver->printerDeleted(QStringLiteral("A"));
        // The drawn T1 still holds its ID; the answered T2 no longer does.
        QVERIFY(m_manager->hasTask({Site(), QStringLiteral("T1")}));
        QVERIFY(m_manager->holdsTaskID(QStringLiteral("T1")));
        QVERIFY(!m_manager->hasTask({Site(), QStringLiteral("T2")}));
        QVERIFY(!m_manager->holdsTaskID(QStringLiteral("T2")));

        Printer *second = add(QStringLiteral("B"));
        // A new T2 on B is the task that lookups now return.
        RecordingTask *again = queue(second, QStringLiteral("T2"));
        QVERIFY(m_manager->hasTask({Site(), QStringLiteral("T2")}));
        QCOMPARE(m_manager->findTaskInAllPrinters({Site(), QStringLiteral("T2")}), again);
        QPointer<PrintTask> old = answered;
        // Finishing the old T2 neither destroys it, even after deferred deletes are flushed, nor
        // touches B's queue.
        m_manager->finishTask(answered);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(old);
        QCOMPARE(second->unfinishedTasks(), QList<PrintTask *>{again});
        // After B is also gone, lookups still return the new T2 first.
        emit m_driver->printerDeleted(QStringLiteral("B"));
        QCOMPARE(m_manager->findTaskInAllPrinters({Site(), QStringLiteral("T2")}), again);

        // Once T1 is printed, finished and has ended its render, its ID is released.
        drawnTask->setTaskState(PrintTask::Printed);
        m_manager->finishTask(drawnTask);
        emit first->finishRender(drawnTask);
        QVERIFY(!m_manager->hasTask({Site(), QStringLiteral("T1")}));

        const QString peerName = QStringLiteral("ZRPrinter\\127.0.0.1\\P");
        auto *peer = new PrinterWithRemote(peerName);
        m_manager->addPrinter(peerName, peer);
        queue(peer, QStringLiteral("T3"));
        // After the peer printer goes, T3 is not found as a task, but its ID stays held.
        emit m_remote->printerDeleted(peerName);
        QVERIFY(!m_manager->hasTask({Site(), QStringLiteral("T3")}));
        QVERIFY(m_manager->holdsTaskID(QStringLiteral("T3")));
    }

    void stopGivesUpOnALongRender()
    {
        // With a 50 ms limit, stop() waits only that long for T1's render. An early checkIdle
        // emits nothing, idle arrives once, and it is not repeated within the next 100 ms.
        m_manager->setRenderWaitMs(50);
        drawn(add(QStringLiteral("A")), QStringLiteral("T1"));
        QSignalSpy idle(m_manager, &PrinterManager::printerManagerIdle);
        m_manager->stop();
        m_manager->checkIdle();
        QCOMPARE(idle.count(), 0);
        QTRY_COMPARE(idle.count(), 1);
        QTest::qWait(100);
        QCOMPARE(idle.count(), 1);
    }

    void defaultPrinterComesFromSpooler()
    {
        DefaultPrinterSpooler spooler;
        // The stack spooler replaces the global instance for this test and is reset to null before
        // the test returns.
        Spooler::setInstance(&spooler);
        // Looked up in the background; until then the last known.
        m_manager->lookUpDefaultPrinter();
        QTRY_COMPARE(m_manager->defaultPrinterName(), QStringLiteral("Office"));
        Spooler::setInstance(nullptr);
    }
};

QTEST_MAIN(TestPrinterManager)
#include "tst_printing_service_printer_manager.moc"
