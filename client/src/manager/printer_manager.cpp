/*
 * Keeps the registry of printers the adapters report, the JSON list text pages read, a short list
 * of retired printers whose tasks can still be found, and two thread pools for spooler calls.
 * Adapter signals drive addPrinter, deletePrinter and renamePrinter. Each of these updates
 * m_printers and m_listText together and emits a signal, and that signal also starts a new
 * default-printer lookup. Spooler work runs on m_spoolerCalls or m_defaultLookup, and its
 * follow-up is posted back to the application object's thread through answerOnGuiThread; the
 * follow-up is dropped if its context object is gone. Shut-down runs stop first, then checkIdle
 * after each finished task, until no queue is in use and no task renders (or the render wait has
 * run out); then printerManagerIdle is emitted.
 */
#include "printer_manager.h"

#include "adapter/printer_adapter.h"
#include "adapter/printer_adapter_remote.h"
#include "discover_helper.h"
#include "log_excerpt.h"
#include "print_task.h"
#include "printer/printer.h"
#include "render_manager.h"
#include "spooler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QtDebug>

#include <algorithm>
#include <iterator>
#include <utility>

PrinterManager::PrinterManager(const Adapters &adapters, DiscoverHelper *discoverHelper, QObject *parent)
    : QObject(parent)
    , m_adapters(adapters)
    , m_discoverHelper(discoverHelper)
    , m_spoolerCalls(new QThreadPool)
    , m_defaultLookup(new QThreadPool)
{
    // Single-shot, so the wait fires at most once per start. checkIdle starts it only when it is
    // not active, and after it fires m_renderWaitOver keeps checkIdle from waiting again.
    m_renderWait.setSingleShot(true);
    m_renderWait.setInterval(DefaultRenderWaitMs);
    connect(&m_renderWait, &QTimer::timeout, this, [this] {
        // Nothing drawn any longer reaches a page, and the program may end
        // only once nothing draws.
        for (Printer *printer : allPrinters()) {
            for (PrintTask *task : printer->tasksRendering())
                qWarning() << "Task" << logExcerpt(task->taskID()) << "of printer" << printer->printerName()
                           << "is still rendering after" << m_renderWait.interval()
                           << "ms; stopping without it: its drawing ends at its next page";
            if (RenderManager *manager = printer->renderManager())
                manager->stopDrawing();
        }
        // Set before checkIdle, so the recheck no longer waits on rendering and can emit
        // printerManagerIdle once no queue is in use.
        m_renderWaitOver = true;
        checkIdle();
    });

    for (PrinterAdapter *adapter : m_adapters) {
        // A null slot stands for a kind not available, so it gets no connections.
        if (!adapter)
            continue;
        connect(adapter, &PrinterAdapter::taskPrinted, this, &PrinterManager::onTaskPrinted);
        connect(adapter, &PrinterAdapter::printJobError, this, &PrinterManager::handlePrintJobError);
        connect(adapter, &PrinterAdapter::printerAdded, this, &PrinterManager::addPrinter);
        connect(adapter, &PrinterAdapter::printerDeleted, this, &PrinterManager::deletePrinter);
        connect(adapter, &PrinterAdapter::printerRenamed, this, &PrinterManager::renamePrinter);
        connect(adapter, &PrinterAdapter::printersListed, this, [this] {
            // Each adapter's printersListed rechecks all of them, so printersKnown is emitted only
            // once the last adapter still listing has finished, and again on any later
            // printersListed.
            if (arePrintersKnown())
                emit printersKnown();
        });
    }
    if (m_discoverHelper) {
        // Parented to the manager, so Qt deletes it with the manager.
        m_discoverHelper->setParent(this);
        for (PrinterAdapter *adapter : m_adapters) {
            // qobject_cast gives null for adapters that are not remote, so only remote adapters
            // hear of peers.
            if (auto *remote = qobject_cast<PrinterAdapterRemote *>(adapter))
                connect(m_discoverHelper, &DiscoverHelper::peerHeard, remote, &PrinterAdapterRemote::peerHeard);
        }
        // init comes after the peerHeard connections, so peers heard from the start reach the
        // remote adapters.
        m_discoverHelper->init();
    }
    m_spoolerCalls->setMaxThreadCount(SpoolerThreads);
    // One thread: lookUpDefaultPrinter keeps only one look in flight, and this separate pool means
    // the look never queues behind pages' calls on m_spoolerCalls.
    m_defaultLookup->setMaxThreadCount(1);
    // Printers coming and going may come with another default.
    connect(this, &PrinterManager::printerAdded, this, &PrinterManager::lookUpDefaultPrinter);
    connect(this, &PrinterManager::printerDeleted, this, &PrinterManager::lookUpDefaultPrinter);
    connect(this, &PrinterManager::printerRenamed, this, &PrinterManager::lookUpDefaultPrinter);
    // The first look starts at construction, so defaultPrinterName gets a value soon after start.
    lookUpDefaultPrinter();
}

PrinterManager::~PrinterManager()
{
    // Calls not started yet never will; the ones under way may use the
    // printers.
    m_spoolerCalls->clear();
    // What is still drawn reaches nobody now: it ends at its next page, so
    // the render threads and drawers are done soon.
    for (Printer *printer : m_printers.values() + m_retired) {
        if (RenderManager *manager = printer->renderManager())
            manager->stopDrawing();
    }
    // Printers are disposed only when both pools have finished, because a call still running may
    // touch them. Otherwise the pools and printers stay alive.
    if (waitForSpoolerCalls(SpoolerEndWaitMs)) {
        delete m_spoolerCalls;
        delete m_defaultLookup;
        for (Printer *printer : m_printers.values() + m_retired)
            printer->dispose();
    } else {
        qWarning() << "Spooler calls still under way at the end; their printers are left as they are";
    }
    // Adapters are deleted in either case and their slots nulled, so loops over m_adapters skip
    // them.
    for (PrinterAdapter *&adapter : m_adapters) {
        delete adapter;
        adapter = nullptr;
    }
}

void PrinterManager::addPrinter(const QString &name, Printer *printer)
{
    // Rejected without any signal, so the registry never holds a null printer or an empty name.
    if (!printer || name.isEmpty()) {
        qCritical() << "Invalid printer added :" << name << static_cast<void *>(printer);
        return;
    }
    // A new printer gets the current limit here, because setMaxTaskCount reaches only printers
    // registered at that moment.
    printer->setMaxTaskCount(m_maxTaskCount);
    connect(printer, &PrintTaskQueue::taskRestartByTask, this, &PrinterManager::taskRestartByTask);
    m_printers.insert(name, printer);
    // Kept in step with m_printers so the list text pages get matches the registry.
    m_listText.add(name, printer);
    emit printerAdded(name);
}

void PrinterManager::deletePrinter(const QString &name)
{
    if (Printer *printer = retire(name)) {
        m_retired.append(printer);
        // With RetiredPrinterLimit 8, the ninth retired printer pushes out the oldest, which is
        // disposed; its tasks can no longer be found.
        if (m_retired.size() > RetiredPrinterLimit)
            m_retired.takeFirst()->dispose();
    }
    // Emitted even for a name that was never registered, so the connected default lookup runs
    // either way.
    emit printerDeleted(name);
}

void PrinterManager::releasePrinter(const QString &name)
{
    // Unlike deletePrinter, the printer is not kept in m_retired and no signal is emitted.
    retire(name);
}

Printer *PrinterManager::retire(const QString &name)
{
    Printer *printer = m_printers.value(name);
    if (!printer)
        return nullptr;
    m_printers.remove(name);
    m_listText.remove(name);
    qInfo() << "Printer" << name << "has gone; its tasks not yet drawn fail";
    Error gone(Error::InvalidPrinter);
    gone.setDetail(QT_TRANSLATE_NOOP("QObject", "the printer %1 was removed before the task was drawn"), {name});
    // The queue answers its undrawn tasks with InvalidPrinter and a detail naming the printer.
    printer->retire(gone);
    return printer;
}

QList<Printer *> PrinterManager::allPrinters() const
{
    QList<Printer *> printers = m_printers.values();
    // Retired printers are appended in reverse of m_retired, newest first, so a reused ID finds
    // the latest gone printer's task before older ones.
    std::copy(m_retired.crbegin(), m_retired.crend(), std::back_inserter(printers));
    return printers;
}

void PrinterManager::renamePrinter(const QString &oldName, const QString &newName)
{
    Printer *printer = m_printers.value(oldName);
    // An unknown old name changes nothing and emits no signal.
    if (!printer)
        return;
    printer->rename(newName);
    m_printers.remove(oldName);
    m_printers.insert(newName, printer);
    // Removed and added again, so the list entry moves to the end under the new name.
    m_listText.remove(oldName);
    m_listText.add(newName, printer);
    emit printerRenamed(oldName, newName);
}

bool PrinterManager::arePrintersKnown() const
{
    // A null adapter counts as listed, so only existing adapters can hold printersKnown back.
    return std::all_of(m_adapters.cbegin(), m_adapters.cend(),
                       [](const PrinterAdapter *adapter) { return !adapter || adapter->hasListed(); });
}

Printer *PrinterManager::findPrinter(const QString &name) const
{
    return m_printers.value(name);
}

QString PrinterManager::defaultPrinterName()
{
    // An invalid age means no look has answered yet; then no new look starts here and the one
    // under way is relied on. A stale name is returned at once while a new look runs.
    if (m_defaultPrinterAge.isValid() && m_defaultPrinterAge.hasExpired(DefaultPrinterFreshMs))
        lookUpDefaultPrinter();
    return m_defaultPrinter;
}

void PrinterManager::lookUpDefaultPrinter()
{
    // Asked while a look is under way: the spooler's answer may be older.
    if (m_defaultPrinterLooking) {
        // One repeat covers any number of asks made while the look runs.
        m_defaultPrinterLookAgain = true;
        return;
    }
    m_defaultPrinterLooking = true;
    // The answer runs only if the manager still exists when it reaches the GUI thread.
    const QPointer<QObject> guard(this);
    m_defaultLookup->start([guard, this] {
        Spooler *spooler = Spooler::instance();
        // Cleared first, so lastErrorIsUnanswered reflects only this call.
        Spooler::setLastError(QString());
        const QString name = spooler->defaultPrinterName();
        // No name from a spooler that is away says nothing of its default,
        // even when it answers again by the time it is asked whether it does.
        const bool known = !name.isEmpty() || (!Spooler::lastErrorIsUnanswered() && spooler->answers());
        answerOnGuiThread(guard, [this, name, known] {
            m_defaultPrinterLooking = false;
            // The age restarts on every answer, known or not, so through defaultPrinterName a
            // silent spooler is asked at most about once per DefaultPrinterFreshMs.
            m_defaultPrinterAge.start();
            // The repeat starts before this answer is applied; its own answer arrives later and
            // may change the default again.
            if (std::exchange(m_defaultPrinterLookAgain, false))
                lookUpDefaultPrinter();
            // Sticky: once any look has reached the spooler, the default counts as known.
            m_defaultPrinterKnown = m_defaultPrinterKnown || known;
            // An unknown answer keeps the last name. A known empty name clears it: with old name
            // "A" and a known "", defaultPrinterChanged("") is emitted.
            if (known && name != m_defaultPrinter) {
                m_defaultPrinter = name;
                emit defaultPrinterChanged(name);
            }
            emit defaultPrinterLookedUp();
        });
    });
}

void PrinterManager::answerOnGuiThread(const QPointer<QObject> &context, std::function<void()> then)
{
    // Posted to the application object, whose thread is the GUI thread. context is checked only
    // when the posted call runs, not when it is posted.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context, then = std::move(then)] {
            // A null then, when the work returns nothing to do, is skipped.
            if (context && then)
                then();
        },
        Qt::QueuedConnection);
}

void PrinterManager::callSpooler(QObject *context, SpoolerWork work)
{
    const QPointer<QObject> guard(context);
    // work runs on a pool thread whether or not context still exists; only the GUI-thread step
    // checks the guard.
    m_spoolerCalls->start([guard, work = std::move(work)] { answerOnGuiThread(guard, work()); });
}

bool PrinterManager::callSpoolerForPage(QObject *page, qint64 keptBytes, SpoolerWork work)
{
    // Checked before counting. For example, a page with 4 calls, 16 calls in total, or 15 MiB kept
    // plus a 2 MiB request (17 > 16 MiB) is refused, and work never runs.
    if (m_pageCalls.value(page) >= PageCallLimit || m_pageCallCount >= TotalPageCallLimit
        || m_pageCallBytes + keptBytes > PageCallByteLimit)
        return false;
    // The counts go up here and come down in the posted answer, both on the GUI thread, so they
    // need no lock.
    ++m_pageCalls[page];
    ++m_pageCallCount;
    m_pageCallBytes += keptBytes;
    const QPointer<QObject> guard(page);
    const QPointer<PrinterManager> manager(this);
    // Counted from now: the page waits for the calls queued before its own.
    const int limitMs = Spooler::commandLimitMs();
    const QDeadlineTimer deadline(limitMs);
    // page is also captured raw, because the raw pointer keys m_pageCalls even after the page is
    // deleted.
    m_spoolerCalls->start([guard, manager, page, keptBytes, deadline, limitMs, work = std::move(work)] {
        std::function<void()> then;
        {
            // Scoped to work() only, so the spooler calls it makes share the page's deadline.
            const SpoolerDeadline calls(deadline, limitMs);
            then = work();
        }
        // Counted off on the GUI thread, whether the page is still there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, manager, page, keptBytes, then = std::move(then)] {
                // The counts are touched only while the manager exists; the page's answer still
                // runs without it as long as the page exists.
                if (manager) {
                    // The entry is removed at zero, so finished pages leave no key behind.
                    if (--manager->m_pageCalls[page] <= 0)
                        manager->m_pageCalls.remove(page);
                    --manager->m_pageCallCount;
                    manager->m_pageCallBytes -= keptBytes;
                }
                if (guard && then)
                    then();
            },
            Qt::QueuedConnection);
    });
    return true;
}

bool PrinterManager::waitForSpoolerCalls(int waitMs)
{
    QElapsedTimer waited;
    waited.start();
    // The remaining budget is recomputed for each pool: with waitMs 6000 and 4500 ms spent on
    // spooler calls, the default lookup gets 1500. A waitMs of -1 stays -1, which means no limit.
    const auto left = [&] { return waitMs < 0 ? -1 : int(qMax<qint64>(0, waitMs - waited.elapsed())); };
    // Short-circuits: when the spooler calls outlast the wait, the default lookup is not waited
    // for.
    return m_spoolerCalls->waitForDone(left()) && m_defaultLookup->waitForDone(left());
}

PrinterAdapter *PrinterManager::printerAdapter(int index) const
{
    if (index < 0 || index >= AdapterCount)
        return nullptr;
    return m_adapters[size_t(index)];
}

PrinterAdapter *PrinterManager::adapterOfPrinter(const QString &name) const
{
    const Printer *printer = findPrinter(name);
    // The printer's kind is used as the adapter index.
    return printer ? printerAdapter(printer->kind()) : nullptr;
}

void PrinterManager::refresh()
{
    for (PrinterAdapter *adapter : m_adapters) {
        if (adapter)
            adapter->refresh();
    }
}

void PrinterManager::userDeletePrinter(const QString &name)
{
    qInfo() << "Try to delete printer by user" << name;
    PrinterAdapter *adapter = adapterOfPrinter(name);
    // Either no registered printer of that name or no adapter for its kind; this is only logged.
    if (!adapter) {
        qWarning() << "Failed to get printer adapter by printer name :" << name;
        return;
    }
    adapter->userDeletePrinter(name);
}

bool PrinterManager::hasTask(const PrintTask::Key &key) const
{
    for (Printer *printer : allPrinters()) {
        // takesID drops tasks of a gone printer that are no longer unfinished.
        if (const PrintTask *task = printer->findTask(key); task && takesID(printer, task))
            return true;
    }
    return false;
}

bool PrinterManager::holdsTaskID(const QString &taskID) const
{
    for (Printer *printer : allPrinters()) {
        for (const QList<PrintTask *> &tasks : {printer->unfinishedTasks(), printer->finishedTasks()}) {
            for (const PrintTask *task : tasks) {
                // A remote printer's tasks keep their ID taken even after the printer is gone;
                // other printers go through takesID.
                if (task->taskID() == taskID && (printer->isRemote() || takesID(printer, task)))
                    return true;
            }
        }
    }
    return false;
}

// A gone printer's queue holds at most its drawn task unfinished: the rest
// were answered when it went, so no reply of theirs can reach a page any
// more.
bool PrinterManager::takesID(const Printer *printer, const PrintTask *task)
{
    // For a registered printer any task it holds counts; for a gone one, only a task still
    // unfinished.
    return !printer->isGone() || printer->unfinishedTasks().contains(const_cast<PrintTask *>(task));
}

PrintTask *PrinterManager::findTaskInAllPrinters(const PrintTask::Key &key) const
{
    // The first match in allPrinters order wins: registered printers first, then gone ones, newest
    // first.
    for (Printer *printer : allPrinters()) {
        if (PrintTask *task = printer->findTask(key))
            return task;
    }
    return nullptr;
}

PrintTask *PrinterManager::gerTaskByPrinterNameAndID(const QString &printerName,
                                                      const QString &taskID) const
{
    // The two lookups differ only in which of a printer's task lists find searches.
    return taskReported(printerName, [&taskID](const Printer *printer) { return printer->findTask(taskID); });
}

PrintTask *PrinterManager::getFinishedTaskByPrinerNameAndID(const QString &printerName,
                                                            const QString &taskID) const
{
    return taskReported(printerName,
                        [&taskID](const Printer *printer) { return printer->findFinishedTask(taskID); });
}

PrintTask *PrinterManager::taskReported(const QString &printerName,
                                        const std::function<PrintTask *(const Printer *)> &find) const
{
    QList<const Printer *> named;
    // The registered printer of that name is tried first.
    if (const Printer *printer = findPrinter(printerName))
        named.append(printer);
    // A cupsd queue deleted in cupsd takes its jobs with it, and its jobs
    // are watched no more: what could still be told of them (gone with
    // their queue) says nothing of whether they printed.
    for (auto it = m_retired.crbegin(); it != m_retired.crend(); ++it) {
        // Gone printers with the exact same name are added newest first, except those of
        // DriverKind.
        if ((*it)->kind() != Printer::DriverKind && (*it)->printerName() == printerName)
            named.append(*it);
    }
    // Only logged; the loop below then finds nothing and null is returned.
    if (named.isEmpty())
        qWarning() << "Failed to find printer by " << logExcerpt(printerName);
    for (const Printer *printer : qAsConst(named)) {
        if (PrintTask *task = find(printer))
            return task;
    }
    return nullptr;
}

void PrinterManager::handlePrintJobError(const QString &printerName, const QString &taskID, int code)
{
    PrintTask *task = gerTaskByPrinterNameAndID(printerName, taskID);
    if (!task) {
        qWarning() << "Failed to find task by " << logExcerpt(taskID) << "error code=" << code;
        return;
    }
    // The task hears of the code before the failure check, so even a task that already failed gets
    // onPrinterError.
    task->onPrinterError(Error::Code(code));
    if (code == Error::PrintJobDelete)
        qWarning() << "Task " << logExcerpt(taskID) << "JOB deleted.";
    // A failed task keeps the error it failed with, say when its half-written
    // job was cancelled.
    if (task->error().code() != Error::NoError) {
        qInfo() << "Task" << logExcerpt(taskID) << "failed already with" << task->error().code() << ", not with" << code;
        return;
    }
    // The task fails with the spooler's code and a detail naming its printer and ID; triggerError
    // is then emitted on the task.
    Error error{Error::Code(code)};
    error.setDetail(QT_TRANSLATE_NOOP("QObject", "Printer(%1) taskID(%2) error"), {task->printerName(), taskID});
    task->fail(error);
    emit task->triggerError();
}

void PrinterManager::onTaskPrinted(const QString &printerName, const QString &taskID)
{
    // Only finished tasks are searched, so a printed report for a task still unfinished is
    // dropped.
    if (PrintTask *task = getFinishedTaskByPrinerNameAndID(printerName, taskID))
        task->onPrinted();
}

void PrinterManager::finishTask(PrintTask *task)
{
    // printerHolding matches this exact task object, so a reused ID on another printer cannot move
    // the wrong queue on.
    if (Printer *printer = printerHolding(task))
        emit printer->finishTask(task);
    // During shut-down, this check after each finished task is how printerManagerIdle arrives once
    // the last queue empties.
    checkIdle();
}

void PrinterManager::setMaxTaskCount(int count)
{
    if (count == m_maxTaskCount)
        return;
    m_maxTaskCount = count;
    // Only registered printers are updated: retired ones keep their old limit, and new ones get it
    // in addPrinter.
    for (Printer *printer : m_printers.values())
        printer->setMaxTaskCount(count);
}

Error PrinterManager::stoppedBeforeDrawn()
{
    Error stopped(Error::CanceledDocument);
    stopped.setDetail(QT_TRANSLATE_NOOP("QObject", "the client stopped before the task was drawn"), {});
    return stopped;
}

void PrinterManager::stop()
{
    // Set first, so checkIdle, here and after each later finishTask, can emit printerManagerIdle.
    m_stopping = true;
    const Error stopped = stoppedBeforeDrawn();
    for (Printer *printer : m_printers.values()) {
        // Suspended first, so no waiting task starts while the waiting tasks are failed.
        printer->suspend();
        // Not started now: their pages hear so before the client goes.
        if (!printer->unfinishedTasks().isEmpty())
            qWarning() << "Tasks waiting in the queue of" << printer->printerName()
                       << "are not printed: the client stops";
        printer->failWaitingTasks(stopped);
    }
    checkIdle();
}

void PrinterManager::checkIdle()
{
    // Outside shut-down, idle queues call for nothing.
    if (!m_stopping)
        return;
    // Only registered printers are checked for use; retired ones count only through isRendering.
    for (Printer *printer : m_printers.values()) {
        if (printer->isInUse()) {
            qDebug() << "Task queue is using.";
            return;
        }
    }
    // A job handed to the render thread would be lost at exit.
    if (!m_renderWaitOver && isRendering()) {
        if (!m_renderWait.isActive()) {
            qInfo() << "Waiting up to" << m_renderWait.interval() << "ms for a task being rendered";
            // Started once. Later checks return while it runs, and its timeout calls checkIdle
            // again.
            m_renderWait.start();
        }
        return;
    }
    // Stopped in case idle came before the wait ran out, so it cannot fire later and emit
    // printerManagerIdle a second time.
    m_renderWait.stop();
    emit printerManagerIdle();
}

// A task prepared but not drawn waits in its queue and is not printed. A
// drawn task is finished, and so told to the manager, before it leaves its
// queue's draw: once rendered it holds no job the exit could lose.
bool PrinterManager::isRendering() const
{
    // Retired printers count too, since a drawn task of theirs may still be rendering.
    for (Printer *printer : allPrinters()) {
        if (!printer->tasksRendering().isEmpty())
            return true;
    }
    return false;
}

Printer *PrinterManager::printerHolding(const PrintTask *task) const
{
    for (Printer *printer : allPrinters()) {
        // Compared by pointer, because the key alone may match another printer's task after an ID
        // was reused.
        if (printer->findTask(task->key()) == task)
            return printer;
    }
    return nullptr;
}
