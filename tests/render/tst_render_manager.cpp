/*
 * Tests how RenderManager places rendering on threads and how printers and managers shut down
 * around work in progress. SlowTask stands in for a print task: its render sleeps and records its
 * thread in atomics that the test thread polls, and its transit records whether the render had
 * already returned. The multithread setting in the global configuration chooses an own thread per
 * printer or one shared thread, and cleanup restores it after each test. Tasks with output of
 * their own go to a few drawer threads beside the render thread. The tests emit the printer's
 * signals directly and wait on the results with timeouts.
 */
#include "configuration.h"
#include "general_config.h"
#include "log_capture.h"
#include "print_task.h"
#include "printer/printer.h"
#include "queued_signal_spy.h"
#include "render_manager.h"
#include "temp_program_folder.h"

#include <QPointer>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// A task whose rendering takes a while and records where it ran, and whose
// failure step records whether the rendering had returned by then.
class SlowTask : public PrintTask
{
public:
    // The base task gets a TaskData carrying only the ID, plus a null second argument; renderMs
    // sets the sleep, and beside decides hasOutputOfItsOwn, which draw uses to route the task.
    SlowTask(const QString &taskID, Printer *printer, int renderMs, bool beside = false)
        : PrintTask(dataWithId(taskID), nullptr, printer)
        , m_renderMs(renderMs)
        , m_beside(beside)
    {
    }

    bool init() override { return true; }
    bool hasOutputOfItsOwn() const override { return m_beside; }
    void fail(const Error &error) override { setError(error); }
    void render() override
    {
        renderThread = QThread::currentThread();
        QThread::msleep(ulong(m_renderMs));
        renderReturned = true;
    }
    void transit() override
    {
        // Read at transit so a test can tell whether the failure step ran before or after render
        // returned.
        failedAfterRender = renderReturned.load();
        ++transits;
    }

    // Atomic because render writes them on another thread while the test thread polls them.
    std::atomic<QThread *> renderThread{nullptr};
    std::atomic<bool> renderReturned{false};
    std::atomic<bool> failedAfterRender{false};
    int transits = 0;

private:
    static TaskData dataWithId(const QString &taskID)
    {
        TaskData data;
        data.taskID = taskID;
        return data;
    }

    int m_renderMs;
    bool m_beside;
};

GeneralConfig *general()
{
    return Configuration::instance()->generalConfig();
}

// Renders a task on the printer's render thread and waits for it.
QThread *renderThreadOf(Printer &printer)
{
    // The task lives on this stack frame, so the helper waits up to five seconds for its render
    // and returns nullptr if it never finished.
    SlowTask task(QStringLiteral("T"), &printer, 0);
    emit printer.nextRenderTask(&task);
    if (!QTest::qWaitFor([&] { return task.renderReturned.load(); }, 5000))
        return nullptr;
    return task.renderThread;
}

// Starts drawing a task on the render thread or, for a preview, beside it.
void draw(Printer &printer, PrintTask *task)
{
    // Tasks with output of their own go through drawInALane to the drawers; the rest queue on the
    // render thread.
    if (task->hasOutputOfItsOwn())
        emit printer.drawInALane(task);
    else
        emit printer.nextRenderTask(task);
}

void drawnWhereRows()
{
    QTest::addColumn<bool>("beside");
    QTest::newRow("render thread") << false;
    QTest::newRow("preview drawer") << true;
}

// Rows of a test run once with each thread choice.
void threadChoiceRows(const char *own, const char *shared)
{
    QTest::addColumn<bool>("multithread");
    QTest::newRow(own) << true;
    QTest::newRow(shared) << false;
}

} // namespace

class TestRenderManager : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

private slots:
    // The setting is global configuration, so it is put back on for the next test.
    void cleanup() { general()->setIsMultithread(true); }

    void printersRenderOnTheThreadsTheSettingChooses_data() { threadChoiceRows("own threads", "shared thread"); }

    void printersRenderOnTheThreadsTheSettingChooses()
    {
        QFETCH(bool, multithread);
        general()->setIsMultithread(multithread);
        Printer a(QStringLiteral("A"));
        Printer b(QStringLiteral("B"));
        QCOMPARE(a.renderManager()->usesSharedThread(), !multithread);

        QThread *threadA = renderThreadOf(a);
        QThread *threadB = renderThreadOf(b);
        QVERIFY(threadA && threadB);
        QVERIFY(threadA != QThread::currentThread());
        QVERIFY(threadB != QThread::currentThread());
        // Two printers share one thread exactly when multithread is off; either way that thread is
        // not the test thread, and it is the manager's own thread.
        QCOMPARE(threadA == threadB, !multithread);
        QCOMPARE(a.renderManager()->thread(), threadA);
        QCOMPARE(threadA->priority(), QThread::InheritPriority);
    }

    void theSharedThreadOutlivesAnyOnePrinter()
    {
        general()->setIsMultithread(false);
        auto first = std::make_unique<Printer>(QStringLiteral("First"));
        Printer second(QStringLiteral("Second"));
        QThread *shared = renderThreadOf(second);
        QVERIFY(shared);
        // Destroying one user of the shared thread must not stop it while another printer still
        // uses it.
        first.reset();
        QVERIFY(shared->isRunning());
        QCOMPARE(renderThreadOf(second), shared);

        // A printer made after the last user left starts it again.
        general()->setIsMultithread(false);
        {
            Printer third(QStringLiteral("Third"));
            QVERIFY(renderThreadOf(third));
        }
        Printer fourth(QStringLiteral("Fourth"));
        QVERIFY(renderThreadOf(fourth));
    }

    void theThreadChosenAtConstructionIsTheOneStopped_data()
    {
        threadChoiceRows("own, then off", "shared, then on");
    }

    void theThreadChosenAtConstructionIsTheOneStopped()
    {
        QFETCH(bool, multithread);
        general()->setIsMultithread(multithread);
        Printer other(QStringLiteral("Other"));
        QThread *otherThread = renderThreadOf(other);
        {
            Printer printer(QStringLiteral("Flipped"));
            QVERIFY(renderThreadOf(printer));
            // The setting flips while the printer lives; destroying the printer must stop the kind
            // of thread it was built with, not the one the setting now names.
            general()->setIsMultithread(!multithread);
        }
        // The other printer kept its thread whatever the setting says now.
        QCOMPARE(renderThreadOf(other), otherThread);
    }

    void aBusyRenderOutlivesItsPrinter_data() { threadChoiceRows("own thread", "shared thread"); }

    void aBusyRenderOutlivesItsPrinter()
    {
        QFETCH(bool, multithread);
        general()->setIsMultithread(multithread);
        LogCapture log;
        auto printer = std::make_unique<Printer>(QStringLiteral("Busy"));
        QPointer<RenderManager> manager = printer->renderManager();
        QThread *renderThread = manager->thread();
        std::atomic<QThread *> deletedOn{nullptr};
        connect(manager, &QObject::destroyed, manager,
                [&deletedOn] { deletedOn = QThread::currentThread(); }, Qt::DirectConnection);
        QPointer<QThread> threadWatch(renderThread);

        // The 3000 ms render is sure to outlast dispose's wait, so what is checked is that the
        // printer and manager outlive it.
        SlowTask task(QStringLiteral("Slow"), printer.get(), 3000);
        emit printer->nextRenderTask(&task);
        QTRY_VERIFY(task.renderThread.load());

        // Disposing waits about a second, then leaves the render to finish;
        // the printer it renders for stays until then.
        QPointer<Printer> printerWatch(printer.get());
        // release hands ownership to dispose, so the unique_ptr does not delete the printer again.
        printer.release()->dispose();
        QVERIFY(!task.renderReturned);
        QVERIFY(!printerWatch.isNull());
        // The end of the program sees it still drawing and waits for it.
        QVERIFY(!RenderManager::waitUntilNothingDraws(0));
        QVERIFY(RenderManager::waitUntilNothingDraws(10000));
        QVERIFY(task.renderReturned);

        // The manager goes on its own thread once the render is done.
        QTRY_VERIFY_WITH_TIMEOUT(task.renderReturned && deletedOn.load(), 10000);
        // The manager must be destroyed on its own render thread, not the test thread, and the log
        // notes that it was still busy.
        QCOMPARE(deletedOn.load(), renderThread);
        QVERIFY(log.contains(QStringLiteral("still busy after")));
        QTRY_VERIFY(printerWatch.isNull());
        // The thread it was left to stops and goes too.
        QTRY_VERIFY_WITH_TIMEOUT(threadWatch.isNull(), 5000);
    }

    void deletingABusyPrinterWaitsForItsRender_data() { drawnWhereRows(); }

    void deletingABusyPrinterWaitsForItsRender()
    {
        QFETCH(bool, beside);
        auto printer = std::make_unique<Printer>(QStringLiteral("Deleted"));
        SlowTask task(QStringLiteral("Slow"), printer.get(), 1500, beside);
        draw(*printer, &task);
        QTRY_VERIFY(task.renderThread.load());
        // Without beside the render ran on the manager's thread; with it, it ran on a drawer.
        QCOMPARE(task.renderThread.load() == printer->renderManager()->thread(), !beside);
        // Deleting the printer must block until the 1500 ms render returns, so the task is done
        // right afterwards.
        printer.reset();
        QVERIFY(task.renderReturned);
    }

    // Previews are drawn a few at once beside the render thread, which goes
    // on with the printouts meanwhile; on the shared thread, in turn there.
    void previewsAreDrawnAFewAtOnce_data() { threadChoiceRows("own thread", "shared thread"); }

    void previewsAreDrawnAFewAtOnce()
    {
        QFETCH(bool, multithread);
        general()->setIsMultithread(multithread);
        Printer printer(QStringLiteral("Previews"));
        QCOMPARE(printer.previewLanes(), multithread ? RenderManager::PreviewDrawers : 0);
        if (!multithread)
            return;
        std::vector<std::unique_ptr<SlowTask>> previews;
        // One more preview than there are drawers, each taking a second, so one preview must wait
        // for a free drawer.
        for (int i = 0; i <= RenderManager::PreviewDrawers; ++i)
            previews.push_back(std::make_unique<SlowTask>(QString::number(i), &printer, 1000, true));
        QueuedSignalSpy letGo(printer.renderManager(), &RenderManager::drawerLetGo);
        for (const auto &preview : previews)
            draw(printer, preview.get());
        // Sent after the previews, this zero-length render still completes on the render thread
        // while the first preview is drawing.
        QThread *renderThread = renderThreadOf(printer);
        QVERIFY(renderThread);
        QTRY_VERIFY(previews.front()->renderThread.load());
        QVERIFY(!previews.front()->renderReturned);
        QSet<QThread *> drawers;
        // drawerLetGo fires once per finished preview; all previews done on exactly PreviewDrawers
        // distinct threads shows that the drawers are reused, none of them the render thread or
        // the test thread.
        QTRY_COMPARE(letGo.count(), int(previews.size()));
        for (const auto &preview : previews) {
            QVERIFY(preview->renderReturned);
            drawers.insert(preview->renderThread);
        }
        QCOMPARE(drawers.size(), RenderManager::PreviewDrawers);
        QVERIFY(!drawers.contains(renderThread) && !drawers.contains(QThread::currentThread()));
    }

    void anIdlePrinterGoesAtOnce()
    {
        auto *printer = new Printer(QStringLiteral("Idle"));
        QVERIFY(renderThreadOf(*printer));
        QPointer<Printer> printerWatch(printer);
        // With nothing rendering, dispose deletes the printer before it returns.
        printer->dispose();
        QVERIFY(printerWatch.isNull());
    }

    void aFailureReturnsAfterTheRenderQueuedBeforeIt_data() { drawnWhereRows(); }

    // As a local task's failure goes on (PrintTaskLocal::onTriggerError).
    void aFailureReturnsAfterTheRenderQueuedBeforeIt()
    {
        QFETCH(bool, beside);
        Printer printer(QStringLiteral("Failing"));
        auto *task = new SlowTask(QStringLiteral("F"), &printer, 300, beside);
        // Adding the started task gives its first transit; finishDownload then queues the 300 ms
        // render.
        task->start();
        printer.addTask(task);
        QTRY_COMPARE(task->transits, 1);
        emit printer.finishDownload(task);
        QTRY_VERIFY(task->renderThread.load());
        // Called while the render is still sleeping; the second transit must wait until the render
        // has returned, and the task then records the error.
        printer.renderManager()->continueFailureOnceDrawn(task);
        QTRY_COMPARE(task->transits, 2);
        QVERIFY(task->failedAfterRender);
        QCOMPARE(task->taskState(), int(PrintTask::ErrorRecorded));
    }

    void initialisesThePrinterThatAsks()
    {
        LogCapture log;
        Printer printer(QStringLiteral("Init"));
        std::atomic<QThread *> finishedOn{nullptr};
        connect(&printer, &Printer::finishInit, &printer,
                [&finishedOn] { finishedOn = QThread::currentThread(); }, Qt::DirectConnection);
        QueuedSignalSpy finished(&printer, &Printer::finishInit);
        // The printer asks by signal, and finishInit is emitted from the manager's thread.
        emit printer.startInit();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finishedOn.load(), printer.renderManager()->thread());
        QVERIFY(log.contains(QStringLiteral("Begin to init printer : \"Init\"")));

        // Anything but a printer asking is ignored.
        QObject stranger;
        connect(&stranger, &QObject::objectNameChanged, printer.renderManager(), &RenderManager::initPrinter);
        stranger.setObjectName(QStringLiteral("x"));
        // The wait gives a queued call time to run before the count is checked.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRenderManager)
#include "tst_render_manager.moc"
