#include "log_capture.h"
#include "recording_task.h"
#include "temp_program_folder.h"

#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <initializer_list>
#include <memory>

namespace {

// Lets the queue's zero-delay timers fire.
void turnEventLoop()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The site of a page of https://<name>.test on this machine.
Site siteNamed(const char *name)
{
    return Site::ofConnection(QStringLiteral("https://%1.test").arg(QLatin1String(name)), QHostAddress());
}

QStringList idsOf(const QList<PrintTask *> &tasks)
{
    QStringList ids;
    for (const PrintTask *task : tasks)
        ids << task->taskID();
    return ids;
}

// The IDs of the tasks a spied signal handed on, in order.
QStringList idsHanded(const QSignalSpy &spy)
{
    QStringList ids;
    for (const QList<QVariant> &call : spy)
        ids << call.first().value<PrintTask *>()->taskID();
    return ids;
}

} // namespace

class TestPrintTaskQueue : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    std::unique_ptr<Printer> m_printer;

    RecordingTask *newTask(const QString &taskID)
    {
        return new RecordingTask(RecordingTask::dataWithId(taskID), m_printer.get());
    }

    // The queue has started them, and their downloads end, in this order.
    void prepared(std::initializer_list<RecordingTask *> tasks)
    {
        turnEventLoop();
        for (RecordingTask *task : tasks)
            emit m_printer->finishDownload(task);
        turnEventLoop();
    }

    RecordingTask *queued(const QString &taskID, const Site &site = Site())
    {
        PrintTask::TaskData data = RecordingTask::dataWithId(taskID);
        data.site = site;
        auto *task = new RecordingTask(data, m_printer.get());
        m_printer->addTask(task);
        return task;
    }

    RecordingTask *preview(const QString &taskID, const Site &site)
    {
        RecordingTask *task = queued(taskID, site);
        task->beside = true;
        return task;
    }

    // The tasks the queue hands to be drawn beside the render thread are
    // let go of by the test (inLanes), not by the printer's drawers.
    void drawInALaneByHand() { disconnect(m_printer.get(), &PrintTaskQueue::drawInALane, nullptr, nullptr); }

    // A drawer that lets go of each task at the next turn of the event loop.
    void drawInALaneAtOnce()
    {
        drawInALaneByHand();
        connect(m_printer.get(), &PrintTaskQueue::drawInALane, m_printer.get(), &PrintTaskQueue::onDrawerLetGo,
                Qt::QueuedConnection);
    }

    // A finished task in the given state, added through a suspended queue so
    // that it never becomes the current task.
    RecordingTask *finished(const QString &taskID, int state)
    {
        const bool wasActive = m_printer->isActive();
        m_printer->suspend();
        RecordingTask *task = queued(taskID);
        task->setTaskState(state);
        emit m_printer->finishRender(task);
        if (wasActive)
            m_printer->resume();
        return task;
    }

private slots:
    void init() { m_printer = std::make_unique<Printer>(QStringLiteral("P")); }

    void cleanup()
    {
        m_printer.reset();
        QTest::qWait(0);
    }

    void runsOneTaskAtATimeOldestFirst()
    {
        QSignalSpy received(m_printer.get(), &PrintTaskQueue::printerReceiveTask);
        QSignalSpy changed(m_printer.get(), &PrintTaskQueue::stateChanged);
        QSignalSpy toRender(m_printer.get(), &PrintTaskQueue::nextRenderTask);
        RecordingTask *a = queued("A");
        RecordingTask *b = queued("B");
        RecordingTask *c = queued("C");
        QCOMPARE(received.count(), 3);
        // The first step comes from a timer, never from inside addTask.
        QVERIFY(a->transits.isEmpty());
        turnEventLoop();
        QCOMPARE(a->transits.size(), 1);
        QVERIFY(b->transits.isEmpty() && c->transits.isEmpty());

        emit m_printer->finishDownload(a);
        QCOMPARE(toRender.count(), 1);
        QCOMPARE(toRender.first().first().value<PrintTask *>(), a);

        a->setRow(4);
        emit m_printer->finishRender(a);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first(), (QVariantList{"A", 4}));
        QCOMPARE(idsOf(m_printer->finishedTasks()), QStringList{"A"});
        turnEventLoop();
        QCOMPARE(b->transits.size(), 1);
        QVERIFY(c->transits.isEmpty());
        QVERIFY(m_printer->isInUse());

        emit m_printer->finishRender(b);
        turnEventLoop();
        QCOMPARE(c->transits.size(), 1);
        QCOMPARE(m_printer->findFinishedTask("B"), b);
        QCOMPARE(m_printer->findTask("C"), c);
        QCOMPARE(m_printer->findFinishedTask("C"), nullptr);

        emit m_printer->finishPrint(a);
        QCOMPARE(changed.count(), 3);
    }

    // A site's next task is prepared while the one before is drawn, and is
    // drawn only once that one has ended: never two of a site's tasks on
    // the render thread, never more than two of them holding pages.
    void preparesTheNextTaskWhileOneIsDrawn()
    {
        QSignalSpy toRender(m_printer.get(), &PrintTaskQueue::nextRenderTask);
        RecordingTask *a = queued("A");
        RecordingTask *b = queued("B");
        RecordingTask *c = queued("C");
        prepared({a});
        QCOMPARE(b->transits.size(), 1);
        QVERIFY(c->transits.isEmpty());

        emit m_printer->finishDownload(b);
        turnEventLoop();
        QCOMPARE(toRender.count(), 1);
        QVERIFY(c->transits.isEmpty());
        QVERIFY(m_printer->isInProgress(a) && m_printer->isInProgress(b));

        emit m_printer->finishRender(a);
        QCOMPARE(toRender.count(), 2);
        QCOMPARE(toRender.last().first().value<PrintTask *>(), b);
        turnEventLoop();
        QCOMPARE(c->transits.size(), 1);

        // One that fails while it is prepared frees its site's turn; the one
        // drawn goes on.
        c->fail(Error(Error::DownloadFailure));
        emit m_printer->finishTask(c);
        RecordingTask *d = queued("D");
        turnEventLoop();
        QCOMPARE(d->transits.size(), 1);
        QVERIFY(m_printer->isInProgress(b));
    }

    // A site's task that waits for the printer while another site's is
    // drawn lets its site's next be prepared meanwhile, so the render thread
    // finds it ready in turn; the next waits behind it, a third is not
    // started, and the printer draws the tasks in the order they came to
    // wait for it.
    void preparesASitesNextWhileItsTaskWaitsForThePrinter()
    {
        const Site shop = siteNamed("shop");
        const Site other = siteNamed("other");
        QSignalSpy toRender(m_printer.get(), &PrintTaskQueue::nextRenderTask);
        const auto drawn = [&toRender] { return idsHanded(toRender); };
        RecordingTask *o1 = queued("O1", other);
        RecordingTask *o2 = queued("O2", other);
        RecordingTask *a = queued("A", shop);
        RecordingTask *b = queued("B", shop);
        RecordingTask *c = queued("C", shop);
        prepared({o1, a});
        QCOMPARE(drawn(), QStringList{"O1"});
        QCOMPARE(b->transits.size(), 1);
        QCOMPARE(o2->transits.size(), 1);
        QVERIFY(c->transits.isEmpty());

        emit m_printer->finishDownload(b);
        emit m_printer->finishDownload(o2);
        turnEventLoop();
        QVERIFY(c->transits.isEmpty());
        QVERIFY(m_printer->isInProgress(a) && m_printer->isInProgress(b));

        emit m_printer->finishRender(o1);
        turnEventLoop();
        QCOMPARE(drawn(), (QStringList{"O1", "A"}));
        QVERIFY(c->transits.isEmpty());
        emit m_printer->finishRender(a);
        turnEventLoop();
        QCOMPARE(drawn(), (QStringList{"O1", "A", "O2"}));
        QCOMPARE(c->transits.size(), 1);
        emit m_printer->finishRender(o2);
        QCOMPARE(drawn(), (QStringList{"O1", "A", "O2", "B"}));
    }

    // A site's task that comes while the one before waits for the printer
    // is prepared at once, as one that came earlier would have been.
    void aLaterTaskIsPreparedWhileItsSitesWaits()
    {
        const Site shop = siteNamed("shop");
        const Site other = siteNamed("other");
        RecordingTask *o1 = queued("O1", other);
        RecordingTask *a = queued("A", shop);
        prepared({o1, a});
        RecordingTask *b = queued("B", shop);
        turnEventLoop();
        QCOMPARE(b->transits.size(), 1);
    }

    // A site's task that never ends holds its own site's next task, never
    // another site's; each site's tasks start oldest first.
    void sitesTakeTurns()
    {
        const Site shop = siteNamed("shop");
        const Site loop = siteNamed("loop");
        RecordingTask *stuck = queued("L1", loop);
        RecordingTask *loopNext = queued("L2", loop);
        RecordingTask *a = queued("A", shop);
        RecordingTask *b = queued("B", shop);
        turnEventLoop();
        QCOMPARE(stuck->transits.size(), 1);
        QCOMPARE(a->transits.size(), 1);
        QVERIFY(loopNext->transits.isEmpty() && b->transits.isEmpty());

        emit m_printer->finishRender(a);
        turnEventLoop();
        QCOMPARE(b->transits.size(), 1);
        QVERIFY(loopNext->transits.isEmpty());

        // A replaced task keeps its site's turn until its run ends.
        RecordingTask *replacement = queued("L1", loop);
        turnEventLoop();
        QVERIFY(loopNext->transits.isEmpty() && replacement->transits.isEmpty());
        emit m_printer->finishRender(stuck);
        turnEventLoop();
        QCOMPARE(loopNext->transits.size(), 1);
        QVERIFY(replacement->transits.isEmpty());
    }

    // A task that fails while it waits leaves the queue without freeing it:
    // the running task still holds the printer.
    void aWaitingTaskThatFailsDoesNotStartAnother()
    {
        RecordingTask *a = queued("A");
        RecordingTask *b = queued("B");
        RecordingTask *c = queued("C");
        turnEventLoop();
        b->fail(Error(Error::DownloadFailure));
        emit m_printer->finishTask(b);
        turnEventLoop();
        QCOMPARE(idsOf(m_printer->finishedTasks()), QStringList{"B"});
        QCOMPARE(a->transits.size(), 1);
        QVERIFY(c->transits.isEmpty());

        emit m_printer->finishRender(a);
        turnEventLoop();
        QCOMPARE(c->transits.size(), 1);
    }

    void duplicateIdReplacesTheWaitingTaskAndMovesToTheEnd()
    {
        m_printer->suspend();
        QPointer<RecordingTask> old = queued("A");
        old->setRow(0);
        queued("B");
        QObject page;
        int replies = 0;
        connect(old, &PrintTask::sendMessage, &page, [&replies] { ++replies; });
        QSignalSpy removed(m_printer.get(), &PrintTaskQueue::removed);

        RecordingTask *replacement = queued("A");
        QCOMPARE(idsOf(m_printer->unfinishedTasks()), (QStringList{"B", "A"}));
        QCOMPARE(m_printer->findTask("A"), replacement);
        QCOMPARE(m_printer->taskCount(), 2);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first(), (QVariantList{"A", 0}));
        if (old)
            emit old->sendMessage({});
        QCOMPARE(replies, 0);
        QTRY_VERIFY(old.isNull());
    }

    void duplicateIdOfTheRunningTaskWaitsForItsRunToEnd()
    {
        QPointer<RecordingTask> running = queued("A");
        RecordingTask *next = queued("B");
        turnEventLoop();
        QCOMPARE(running->transits.size(), 1);
        QObject page;
        int replies = 0;
        connect(running, &PrintTask::sendMessage, &page, [&replies] { ++replies; });

        RecordingTask *replacement = queued("A");
        turnEventLoop();
        emit running->sendMessage({});
        QCOMPARE(replies, 0);
        // Still the running one: nothing else starts beside it.
        QVERIFY(next->transits.isEmpty() && replacement->transits.isEmpty());
        QCOMPARE(m_printer->findTask("A"), replacement);

        emit m_printer->finishRender(running);
        turnEventLoop();
        QCOMPARE(next->transits.size(), 1);
        QTRY_VERIFY(running.isNull());
        QCOMPARE(idsOf(m_printer->unfinishedTasks()), (QStringList{"B", "A"}));
        QVERIFY(m_printer->finishedTasks().isEmpty());
    }

    void suspendThenResumeStartsTheOldest()
    {
        m_printer->suspend();
        RecordingTask *a = queued("A");
        RecordingTask *b = queued("B");
        turnEventLoop();
        QVERIFY(a->transits.isEmpty() && b->transits.isEmpty());
        QVERIFY(!m_printer->isInUse());
        QCOMPARE(m_printer->queueStatusMessage(),
                 QStringLiteral("P, 2 suspended, 2 total, current printer is suspended."));

        m_printer->resume();
        turnEventLoop();
        QCOMPARE(a->transits.size(), 1);
        QVERIFY(b->transits.isEmpty());

        // Suspending lets the running task go on but starts nothing new.
        m_printer->suspend();
        emit m_printer->finishRender(a);
        turnEventLoop();
        QVERIFY(b->transits.isEmpty());
    }

    // Two sites' tasks of one ID are two tasks: neither replaces the other,
    // and the spooler's results of each one's jobs find that one.
    void sitesShareTaskIDsApart()
    {
        m_printer->suspend();
        PrintTask::TaskData data = RecordingTask::dataWithId(QStringLiteral("T1"));
        data.site = siteNamed("shop");
        auto *shop = new RecordingTask(data, m_printer.get());
        m_printer->addTask(shop);
        data.site = siteNamed("other");
        auto *other = new RecordingTask(data, m_printer.get());
        m_printer->addTask(other);

        QCOMPARE(m_printer->taskCount(), 2);
        QCOMPARE(m_printer->findTask(shop->key()), shop);
        QCOMPARE(m_printer->findTask(other->key()), other);
        QCOMPARE(shop->jobTitle(), QStringLiteral("T1"));
        QCOMPARE(other->jobTitle(), QStringLiteral("T1_2"));
        QCOMPARE(m_printer->findTask(QStringLiteral("T1_2")), other);

        // A site clears its own only, and its page hears of each.
        QObject page;
        QList<QJsonObject> answers;
        connect(other, &PrintTask::sendMessage, &page, [&answers](const QJsonObject &answer) { answers.append(answer); });
        m_printer->deleteUnfinishedTasks(other->site());
        QCOMPARE(m_printer->unfinishedTasks(), QList<PrintTask *>{shop});
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().value(QLatin1String("msg")).toString(), QStringLiteral("canceled document"));
        QVERIFY(!answers.first().value(QLatin1String("detail")).toString().isEmpty());
    }

    // Job titles find the tasks held, and only those, through removals and
    // a long run of tasks; a title freed by its task is given again.
    void jobTitlesFollowTheTasksHeld()
    {
        m_printer->suspend();
        const auto add = [this](const QString &id, const QString &origin) {
            PrintTask::TaskData data = RecordingTask::dataWithId(id);
            data.site = Site::ofConnection(origin, QHostAddress());
            auto *task = new RecordingTask(data, m_printer.get());
            m_printer->addTask(task);
            return task;
        };
        PrintTask *shop = add("T1", "https://shop.test");
        PrintTask *other = add("T1", "https://other.test");
        m_printer->deleteTask(shop);
        QVERIFY(!m_printer->findTask(QStringLiteral("T1")));
        PrintTask *third = add("T1", "https://third.test");
        QCOMPARE(third->jobTitle(), QStringLiteral("T1"));
        for (int i = 0; i < 300; ++i)
            m_printer->deleteTask(add(QStringLiteral("R%1").arg(i), "https://shop.test"));
        PrintTask *kept = add("R7", "https://other.test");
        QCOMPARE(m_printer->findTask(QStringLiteral("T1")), third);
        QCOMPARE(m_printer->findTask(QStringLiteral("T1_2")), other);
        QCOMPARE(m_printer->findTask(QStringLiteral("R7")), kept);
        QVERIFY(!m_printer->findTask(QStringLiteral("R8")));
        QVERIFY(!m_printer->findFinishedTask(QStringLiteral("T1")));
        QCOMPARE(m_printer->taskCount(), 3);
    }

    // A page's task ID may be megabytes: nothing the queue keeps holds on
    // to it once its task has gone, done or deleted.
    void aTaskGoneLeavesNoCopyOfItsId()
    {
        m_printer->suspend();
        const QString id = QStringLiteral("LONG-").leftJustified(1 << 20, QLatin1Char('t'));
        PrintTask *task = queued(id);
        queued(QStringLiteral("other"));
        QVERIFY(!id.isDetached());
        m_printer->deleteTask(task);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(id.isDetached());
        QCOMPARE(m_printer->taskCount(), 1);
        QVERIFY(!m_printer->findTask(id));
    }

    void theRunningTaskCannotBeDeleted()
    {
        QPointer<RecordingTask> running = queued("A");
        QPointer<RecordingTask> waiting = queued("B");
        QPointer<RecordingTask> done = finished("C", PrintTask::Printed);
        turnEventLoop();
        emit m_printer->finishDownload(running);
        QSignalSpy removed(m_printer.get(), &PrintTaskQueue::removed);
        LogCapture capture;

        m_printer->deleteTask(running);
        QVERIFY(capture.contains(QStringLiteral("Failed to delete task(processing) \"A\"")));
        QCOMPARE(removed.count(), 0);

        m_printer->deleteUnfinishedTasks(Site());
        QCOMPARE(idsOf(m_printer->unfinishedTasks()), QStringList{"A"});
        QCOMPARE(idsOf(m_printer->finishedTasks()), QStringList{"C"});
        QCOMPARE(removed.count(), 1);
        QTRY_VERIFY(waiting.isNull());
        QVERIFY(!running.isNull());

        m_printer->deleteTask(done);
        QTRY_VERIFY(done.isNull());
        QCOMPARE(m_printer->taskCount(), 1);
    }

    // What each state of the queue does to a task in each of its states:
    // a held queue (suspended, gone) draws nothing and starts
    // nothing, and keeps what is prepared for its resumption; a clear
    // removes the page's tasks not yet drawn; a gone printer answers each
    // task it had not drawn. Each task is answered at most once. The same
    // for previews, drawn beside the render thread (here in one lane, so
    // that they wait as printouts do).
    void queueStatesAndTaskStates_data()
    {
        QTest::addColumn<QString>("queueState");
        QTest::addColumn<QString>("taskState"); // of the task looked at
        QTest::addColumn<QString>("owner"); // of it: the page's site, another, a LAN peer's
        QTest::addColumn<bool>("preview"); // the tasks are drawn beside the render thread
        QTest::addColumn<int>("answerCode"); // -1: not answered
        QTest::addColumn<bool>("stillWaits"); // unfinished afterwards
        QTest::addColumn<bool>("movesOnAfterResume");

        const QStringList states{"drawn", "prepared", "queued"};
        const QStringList owners{"same site", "other site", "LAN peer"};
        // Stopping suspends the queue and answers what waits in it.
        for (const QString &queueState : QStringList{"suspended", "stopped", "cleared", "printer removed"}) {
            for (const QString &taskState : states) {
                for (const QString &owner : owners) {
                    for (const bool preview : {false, true}) {
                        if (taskState == "drawn" && owner == "LAN peer")
                            continue; // a peer's task is drawn there
                        if (preview && owner == "LAN peer")
                            continue;
                        const bool drawn = taskState == "drawn";
                        // A peer's task that was sent renders there.
                        const bool begun = drawn || (owner == "LAN peer" && taskState == "prepared");
                        int code = -1;
                        bool waits = true;
                        bool movesOn = false;
                        if (queueState == "cleared") {
                            if (owner != "other site" && !begun) {
                                code = Error::CanceledDocument;
                                waits = false;
                            }
                        } else if (queueState == "printer removed") {
                            if (!drawn) {
                                code = Error::InvalidPrinter;
                                waits = false;
                            }
                        } else if (queueState == "stopped") {
                            // A peer's task counts as taken once the peer has
                            // answered, which none does here.
                            if (!drawn) {
                                code = Error::CanceledDocument;
                                waits = false;
                            }
                        } else {
                            movesOn = !begun;
                        }
                        QTest::addRow("%s, %s, %s%s", qPrintable(queueState), qPrintable(taskState), qPrintable(owner),
                                      preview ? ", preview" : "")
                            << queueState << taskState << owner << preview << code << waits << movesOn;
                    }
                }
            }
        }
    }

    void queueStatesAndTaskStates()
    {
        QFETCH(QString, queueState);
        QFETCH(QString, taskState);
        QFETCH(QString, owner);
        QFETCH(bool, preview);
        QFETCH(int, answerCode);
        QFETCH(bool, stillWaits);
        QFETCH(bool, movesOnAfterResume);

        const Site page = siteNamed("shop");
        const Site other = siteNamed("other");
        const Site site = owner == "other site" ? other : page;
        if (preview) {
            m_printer->setPreviewLanes(1);
            drawInALaneAtOnce();
        }
        QSignalSpy toRender(m_printer.get(), preview ? &PrintTaskQueue::drawInALane : &PrintTaskQueue::nextRenderTask);
        const auto make = [this, preview, &owner](const QString &id, const Site &of) {
            RecordingTask *task = queued(id, of);
            task->drawnHere = owner != "LAN peer";
            task->beside = preview;
            return task;
        };
        const auto timesDrawn = [&toRender](const PrintTask *task) {
            int times = 0;
            for (const QList<QVariant> &call : qAsConst(toRender))
                times += call.first().value<PrintTask *>() == task ? 1 : 0;
            return times;
        };
        const auto prepare = [this](RecordingTask *task) {
            turnEventLoop();
            QCOMPARE(task->transits.size(), 1);
            emit m_printer->finishDownload(task);
        };

        // The printer draws one task; the one looked at waits behind it as
        // its state asks. Prepared: behind its site's task drawn, or another
        // site's waiting for the printer. Queued: behind its site's task
        // prepared behind its site's task drawn.
        RecordingTask *blocker = queued("D", taskState == "prepared" ? page : site);
        blocker->beside = preview;
        prepare(blocker);
        QCOMPARE(toRender.last().first().value<PrintTask *>(), blocker);
        QPointer<RecordingTask> task = blocker;
        RecordingTask *ahead = nullptr;
        if (taskState != "drawn") {
            if (taskState == "queued") {
                ahead = make("A", site);
                prepare(ahead);
            }
            task = make("T", site);
            if (taskState == "prepared")
                prepare(task);
            turnEventLoop();
        }
        const int drawnBefore = timesDrawn(task);
        const int aheadDrawnBefore = ahead ? timesDrawn(ahead) : 0;
        const int handedBefore = toRender.count();
        const int transitsBefore = task->transits.size();
        QObject pageSide;
        QList<QJsonObject> answers;
        connect(task, &PrintTask::sendMessage, &pageSide, [&answers](const QJsonObject &answer) { answers.append(answer); });

        if (queueState == "suspended") {
            m_printer->suspend();
        } else if (queueState == "cleared") {
            m_printer->deleteUnfinishedTasks(page);
        } else if (queueState == "stopped") {
            m_printer->suspend();
            Error stopped(Error::CanceledDocument);
            stopped.setDetail(QStringLiteral("the client stopped"));
            m_printer->failWaitingTasks(stopped);
        } else {
            Error gone(Error::InvalidPrinter);
            gone.setDetail(QStringLiteral("the printer P was removed"));
            m_printer->retire(gone);
        }
        // The client's stop waits for it.
        QVERIFY(m_printer->isDrawing());

        // The drawn task ends; whatever was prepared would be drawn now.
        if (blocker != task || queueState != "cleared") {
            blocker->setTaskState(PrintTask::Rendered);
            emit m_printer->finishRender(blocker);
        }
        if (task && task->isDrawnHere() && task->transits.size() > transitsBefore)
            emit m_printer->finishDownload(task);
        turnEventLoop();

        if (answerCode < 0) {
            QVERIFY(answers.isEmpty());
        } else {
            QCOMPARE(answers.size(), 1);
            QCOMPARE(answers.first().value(QLatin1String("msg")).toString(), Error(Error::Code(answerCode)).message());
            QVERIFY(!answers.first().value(QLatin1String("detail")).toString().isEmpty());
        }
        if (task == blocker) {
            QCOMPARE(timesDrawn(task), 1);
            return;
        }
        QCOMPARE(!task.isNull() && m_printer->unfinishedTasks().contains(task), stillWaits);
        if (queueState == "printer removed" || queueState == "stopped")
            QCOMPARE(m_printer->findTask(task->key()), task.data());
        if (queueState == "cleared") {
            // What the clear left goes on as before; another site's task is
            // drawn once the printer is free.
            if (task && owner == "other site" && taskState == "prepared")
                QCOMPARE(timesDrawn(task), 1);
            return;
        }
        // A held queue draws and starts nothing.
        QCOMPARE(timesDrawn(task), drawnBefore);
        if (task)
            QCOMPARE(task->transits.size(), transitsBefore);
        if (ahead)
            QCOMPARE(timesDrawn(ahead), aheadDrawnBefore);
        if (queueState == "stopped")
            return; // nothing resumes a client that stops

        m_printer->resume();
        turnEventLoop();
        if (queueState != "suspended") {
            // A gone queue stays so.
            QVERIFY(!m_printer->isActive());
            QCOMPARE(toRender.count(), handedBefore);
            return;
        }
        if (ahead && ahead->isDrawnHere()) {
            // The one ahead first, in order; then this one is prepared.
            QCOMPARE(timesDrawn(ahead), 1);
            emit m_printer->finishRender(ahead);
            turnEventLoop();
        } else if (ahead) {
            emit m_printer->finishRender(ahead);
            turnEventLoop();
        }
        if (task && task->isDrawnHere() && task->transits.size() > transitsBefore)
            emit m_printer->finishDownload(task);
        const bool movedOn = task && (timesDrawn(task) > drawnBefore || task->transits.size() > transitsBefore);
        QCOMPARE(movedOn, movesOnAfterResume);
        if (task && task->isDrawnHere())
            QVERIFY(timesDrawn(task) <= 1);
    }

    // Previews of different sites are drawn side by side, a lane each and
    // no more lanes than set, beside the printout on the render thread; a
    // lane is free once its task has ended and its drawer has let go of it,
    // in either order, and takes the preview that has waited longest. A
    // site's previews are drawn one after another.
    void previewsOfSitesAreDrawnSideBySide()
    {
        const Site a = Site::ofConnection(QStringLiteral("https://a.test"), QHostAddress());
        const Site b = Site::ofConnection(QStringLiteral("https://b.test"), QHostAddress());
        const Site c = Site::ofConnection(QStringLiteral("https://c.test"), QHostAddress());
        const Site p = Site::ofConnection(QStringLiteral("https://p.test"), QHostAddress());
        m_printer->setPreviewLanes(2);
        drawInALaneByHand();
        QSignalSpy beside(m_printer.get(), &PrintTaskQueue::drawInALane);
        QSignalSpy printed(m_printer.get(), &PrintTaskQueue::nextRenderTask);
        const auto inLanes = [&beside] { return idsHanded(beside); };
        RecordingTask *printout = queued("P", p);
        RecordingTask *a1 = preview("A1", a);
        RecordingTask *a2 = preview("A2", a);
        RecordingTask *b1 = preview("B1", b);
        RecordingTask *c1 = preview("C1", c);
        turnEventLoop();
        for (RecordingTask *task : {printout, a1, b1, c1})
            emit m_printer->finishDownload(task);
        turnEventLoop();
        emit m_printer->finishDownload(a2);
        QCOMPARE(printed.count(), 1);
        QCOMPARE(inLanes(), (QStringList{"A1", "B1"}));

        emit m_printer->finishRender(a1);
        QCOMPARE(inLanes(), (QStringList{"A1", "B1"}));
        m_printer->onDrawerLetGo(a1);
        QCOMPARE(inLanes(), (QStringList{"A1", "B1", "C1"}));
        m_printer->onDrawerLetGo(b1);
        QCOMPARE(inLanes(), (QStringList{"A1", "B1", "C1"}));
        emit m_printer->finishRender(b1);
        QCOMPARE(inLanes(), (QStringList{"A1", "B1", "C1", "A2"}));
        QCOMPARE(m_printer->drawnTask(), printout);
        QCOMPARE(printed.count(), 1);

        // With no lanes previews wait for the render thread like the rest.
        m_printer->setPreviewLanes(0);
        RecordingTask *b2 = preview("B2", b);
        turnEventLoop();
        emit m_printer->finishDownload(b2);
        QCOMPARE(printed.count(), 1);
        emit m_printer->finishRender(printout);
        QCOMPARE(printed.count(), 2);
        QCOMPARE(m_printer->drawnTask(), b2);
    }

    // A preview keeps its lane until its drawer has let go of it and its
    // drawing has ended.
    void aPreviewKeepsItsLaneUntilItsDrawerHasLetGo()
    {
        m_printer->setPreviewLanes(1);
        drawInALaneByHand();
        RecordingTask *task = preview("A", Site());
        turnEventLoop();
        emit m_printer->finishDownload(task);
        m_printer->onDrawerLetGo(task);
        QVERIFY(m_printer->isDrawing());
        emit m_printer->finishRender(task);
        QVERIFY(!m_printer->isDrawing());
    }

    // A replaced preview whose drawing ended goes once its drawer has let
    // go of it; its site's next tasks wait until then.
    void aReplacedPreviewGoesOnceItsDrawerHasLetGo()
    {
        drawInALaneByHand();
        QPointer<RecordingTask> replaced = preview("A", Site());
        RecordingTask *next = preview("B", Site());
        turnEventLoop();
        emit m_printer->finishDownload(replaced);
        turnEventLoop();
        emit m_printer->finishDownload(next);
        RecordingTask *replacement = preview("A", Site());
        emit m_printer->finishRender(replaced);
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!replaced.isNull());
        QVERIFY(m_printer->isDrawing());
        QVERIFY(replacement->transits.isEmpty());
        QSignalSpy beside(m_printer.get(), &PrintTaskQueue::drawInALane);
        m_printer->onDrawerLetGo(replaced);
        QTRY_VERIFY(replaced.isNull());
        QCOMPARE(beside.count(), 1);
        QCOMPARE(beside.first().first().value<PrintTask *>(), next);
        // Prepared while its site's task before it is drawn.
        QCOMPARE(replacement->transits.size(), 1);
    }

    // One site's flood leaves room for the others: a site with no task
    // there finds room however many others hold, shares shrink as sites
    // come, and every refusal says which printer and why.
    void eachSiteFindsRoom()
    {
        const Site flood = siteNamed("flood");
        const Site second = siteNamed("second");
        const Site third = siteNamed("third");
        const auto refusal = [this](const Site &site) {
            const Error refused = m_printer->refusalFor(site);
            return refused.code() == Error::NoError ? QString() : refused.detail();
        };
        m_printer->suspend();
        m_printer->setMaxTaskCount(10);
        QCOMPARE(m_printer->reservedPlaces(), 1);
        QList<RecordingTask *> floods;
        while (refusal(flood).isEmpty())
            floods.append(queued(QStringLiteral("F%1").arg(floods.size()), flood));
        QCOMPARE(floods.size(), 9);
        QCOMPARE(refusal(flood), QStringLiteral("this site already has 9 unfinished tasks on printer P, its share "
                                                "while 1 sites have tasks there; send more once some have ended"));
        // The reserved place.
        QCOMPARE(refusal(second), QString());
        queued("S0", second);
        for (const Site &site : {second, third})
            QCOMPARE(refusal(site), QStringLiteral("the queue of printer P is full: it holds 10 tasks, its limit, and "
                                                   "none has ended that could make room; send more once some have "
                                                   "ended"));
        // As the flood's tasks end the second site takes their places, all
        // but the reserved one; the flood adds nothing while over its share.
        for (int i = 0; i < 3; ++i)
            m_printer->deleteTask(floods.at(i));
        QCOMPARE(refusal(second), QString());
        queued("S1", second);
        QCOMPARE(refusal(second), QString());
        queued("S2", second);
        QCOMPARE(refusal(second), QStringLiteral("printer P keeps its last 1 places for sites that have no task "
                                                 "there, and this site has 3; send more once some have ended"));
        QVERIFY2(refusal(flood).startsWith(QLatin1String("this site already has 6 unfinished tasks on printer P, its "
                                                         "share while 2 sites")),
                 qPrintable(refusal(flood)));
        QCOMPARE(m_printer->siteShare(flood), 4);
        QCOMPARE(m_printer->siteShare(third), 3);
        QCOMPARE(refusal(third), QString());

        // A queue of one task keeps nothing aside.
        m_printer->setMaxTaskCount(1);
        QCOMPARE(m_printer->reservedPlaces(), 0);
        QCOMPARE(m_printer->siteShare(siteNamed("fourth")), 1);
    }

    void finishReports()
    {
        RecordingTask *a = queued("A");
        turnEventLoop();
        emit m_printer->finishRender(a);
        LogCapture capture;
        emit m_printer->finishRender(a);
        QVERIFY(capture.contains(QStringLiteral("Failed to find task in unfinished task \"A\"")));
        QCOMPARE(idsOf(m_printer->finishedTasks()), QStringList{"A"});

        // Finishing a task the queue holds keeps it for status queries.
        emit m_printer->finishTask(a);
        QCOMPARE(m_printer->findTask("A"), a);

        // One it does not hold is deleted.
        QPointer<RecordingTask> stray = newTask("S");
        emit m_printer->finishTask(stray);
        QVERIFY(capture.contains(QStringLiteral("Failed to find task \"S\" try to delete.")));
        QTRY_VERIFY(stray.isNull());
    }

    void restartAnnouncesEachTask()
    {
        RecordingTask *a = finished("A", PrintTask::Failed);
        RecordingTask *b = finished("B", PrintTask::Printed);
        QSignalSpy restarted(m_printer.get(), &PrintTaskQueue::taskRestartByTask);
        LogCapture capture;
        m_printer->restartTasks({a, b});
        QCOMPARE(restarted.count(), 2);
        QCOMPARE(restarted.at(1).first().value<PrintTask *>(), b);
        QVERIFY(capture.contains(QStringLiteral("Restart task : \"A\"")));
        QCOMPARE(m_printer->taskCount(), 2);
    }

    void isFull_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QVector<int>>("finishedStates"); // oldest first
        QTest::addColumn<int>("unfinished");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QStringList>("left");

        QTest::newRow("below capacity") << 3 << QVector<int>{7} << 1 << false
                                        << QStringList{"F0", "U0"};
        QTest::newRow("oldest finished rendered is evicted")
            << 3 << QVector<int>{7, 8} << 1 << false << QStringList{"F1", "U0"};
        QTest::newRow("finished ones only") << 3 << QVector<int>{6, 9, 8} << 0 << false
                                            << QStringList{"F1", "F2"};
        QTest::newRow("oldest finished still rendering is kept")
            << 3 << QVector<int>{5, 7} << 1 << true << QStringList{"F0", "F1", "U0"};
        QTest::newRow("unfinished are never evicted") << 2 << QVector<int>{} << 2 << true
                                                      << QStringList{"U0", "U1"};
        QTest::newRow("capacity 0 evicts every finished task")
            << 0 << QVector<int>{7, 9} << 0 << true << QStringList{};
        QTest::newRow("capacity 0 and an empty queue") << 0 << QVector<int>{} << 0 << true
                                                       << QStringList{};
        QTest::newRow("over capacity evicts as many as it takes")
            << 2 << QVector<int>{6, 7, 8} << 0 << false << QStringList{"F2"};
    }

    void isFull()
    {
        QFETCH(int, capacity);
        QFETCH(QVector<int>, finishedStates);
        QFETCH(int, unfinished);
        QFETCH(bool, full);
        QFETCH(QStringList, left);

        m_printer->suspend();
        for (int i = 0; i < finishedStates.size(); ++i)
            finished(QStringLiteral("F%1").arg(i), finishedStates[i]);
        for (int i = 0; i < unfinished; ++i)
            queued(QStringLiteral("U%1").arg(i));
        m_printer->setMaxTaskCount(capacity);

        QCOMPARE(m_printer->isFull(), full);
        QStringList ids = idsOf(m_printer->finishedTasks()) + idsOf(m_printer->unfinishedTasks());
        QCOMPARE(ids, left);
    }

    void destroyingTheQueueDeletesEveryTask()
    {
        QPointer<RecordingTask> running = queued("A");
        QPointer<RecordingTask> waiting = queued("B");
        QPointer<RecordingTask> done = finished("C", PrintTask::Printed);
        turnEventLoop();
        m_printer.reset();
        QTRY_VERIFY(running.isNull() && waiting.isNull() && done.isNull());
    }

    void statusLine()
    {
        for (int i = 0; i < 3; ++i)
            finished(QStringLiteral("F%1").arg(i), PrintTask::Printed);
        m_printer->suspend();
        queued("A");
        queued("B");
        m_printer->resume();
        QCOMPARE(m_printer->queueStatusMessage(), QStringLiteral("P, 2 processing, 5 total."));
    }

    void statusLineKeepsAPercentInTheName()
    {
        PrintTaskQueue queue(QStringLiteral("Label %2"));
        QCOMPARE(queue.queueStatusMessage(), QStringLiteral("Label %2, 0 processing, 0 total."));
    }
};

QTEST_GUILESS_MAIN(TestPrintTaskQueue)
#include "tst_print_task_queue.moc"
