#include "print_task_queue.h"

#include "finished_task_ledger.h"
#include "log_excerpt.h"
#include "print_task.h"

#include <QTimer>
#include <QtDebug>

#include <utility>

PrintTaskQueue::PrintTaskQueue(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
{
    // Tasks travel through queued connections into render threads.
    qRegisterMetaType<PrintTask *>("PrintTask*");
    connect(this, &PrintTaskQueue::finishTask, this, &PrintTaskQueue::onFinishTask);
    connect(this, &PrintTaskQueue::finishDownload, this, &PrintTaskQueue::onFinishDownload);
    connect(this, &PrintTaskQueue::finishRender, this, &PrintTaskQueue::onFinishRender);
    connect(this, &PrintTaskQueue::finishPrint, this, &PrintTaskQueue::onFinishPrint);
}

PrintTaskQueue::~PrintTaskQueue()
{
    // The pages have had their answers at shut-down.
    for (PrintTask *task : m_unfinished.values() + m_finished.values()) {
        if (!isInProgress(task))
            dropTask(task);
    }
    // The printer's render thread has stopped by now, so the task it may
    // have been rendering is free to go too.
    for (const SiteTurn &turn : qAsConst(m_siteTurns)) {
        if (turn.preparing)
            turn.preparing->deleteLater();
        if (turn.waiting)
            turn.waiting->deleteLater();
    }
    if (m_drawing)
        m_drawing->deleteLater();
    // So are the preview drawers, which the render manager waited for.
    for (const Lane &lane : qAsConst(m_lanes))
        lane.task->deleteLater();
}

void PrintTaskQueue::addTask(PrintTask *task)
{
    PrintTask *replaced = m_unfinished.value(task->key());
    if (replaced && replaced != task)
        dropReplacedTask(replaced);
    if (replaced != task)
        task->setJobTitle(freeJobTitle(task->taskID()));
    insertUnfinished(task);
    indexJobTitle(task);
    emit printerReceiveTask(task);
    // An active queue has every site with a task waiting prepare one, so a
    // site preparing one already has nothing to start: no walk over all the
    // tasks for each one a batch adds. A site whose prepared task only waits
    // for the printer prepares this one meanwhile.
    const auto turn = m_siteTurns.constFind(task->site());
    if (turn == m_siteTurns.constEnd() || !turn->preparing)
        tryPrerenderTask();
}

// The new task answers for the ID from now on: the old one sends no more
// replies and goes. A replaced task that is running keeps the queue until
// its run ends, so no second task of its site starts beside it.
void PrintTaskQueue::dropReplacedTask(PrintTask *task)
{
    if (!isInProgress(task)) {
        task->disconnect();
        dropTask(task);
        return;
    }
    disconnect(task, &PrintTask::sendMessage, nullptr, nullptr);
    removeUnfinished(task->key());
    emit removed(task->taskID(), task->row());
}

bool PrintTaskQueue::isInProgress(const PrintTask *task) const
{
    if (isBeingDrawn(task))
        return true;
    const auto turn = m_siteTurns.constFind(task->site());
    return turn != m_siteTurns.constEnd() && (turn->preparing == task || turn->waiting == task);
}

bool PrintTaskQueue::isBeingDrawn(const PrintTask *task) const
{
    return task == m_drawing || m_lanes.contains(task);
}

bool PrintTaskQueue::isDrawing() const
{
    return m_drawing || !m_lanes.isEmpty();
}

QList<PrintTask *> PrintTaskQueue::tasksRendering() const
{
    QList<PrintTask *> rendering;
    if (m_drawing && m_drawing->taskState() < PrintTask::Rendered)
        rendering.append(m_drawing);
    for (const Lane &drawing : qAsConst(m_lanes)) {
        if (!drawing.ended && drawing.task->taskState() < PrintTask::Rendered)
            rendering.append(drawing.task);
    }
    return rendering;
}

bool PrintTaskQueue::isSiteDrawing(const Site &site) const
{
    if (m_drawing && m_drawing->site() == site)
        return true;
    for (const Lane &lane : m_lanes) {
        if (lane.task->site() == site)
            return true;
    }
    return false;
}

// A LAN peer's task renders there once it is sent.
bool PrintTaskQueue::hasBegunToRender(const PrintTask *task) const
{
    return isBeingDrawn(task) || (isInProgress(task) && !task->isDrawnHere());
}

// Its state moves on only with the peer's replies: one still Received may
// wait for its request to go.
bool PrintTaskQueue::isTakenByPeer(const PrintTask *task) const
{
    return hasBegunToRender(task) && !isBeingDrawn(task) && task->taskState() != PrintTask::Received;
}

void PrintTaskQueue::tryPrerenderTask()
{
    if (!m_active)
        return;
    // Each site that prepares nothing starts its oldest task not yet started.
    const QList<PrintTask *> waiting = m_unfinished.values();
    for (PrintTask *task : waiting) {
        if (isBeingDrawn(task))
            continue;
        SiteTurn &turn = m_siteTurns[task->site()];
        if (turn.preparing || turn.waiting == task)
            continue;
        turn.preparing = task;
        QTimer::singleShot(0, task, &PrintTask::transit);
    }
}

void PrintTaskQueue::onFinishDownload(PrintTask *task)
{
    if (!isInProgress(task)) {
        // Removed while it was prepared: it has nobody to print for.
        qWarning() << "Task" << logExcerpt(task->taskID()) << "was prepared after it left the queue";
        return;
    }
    if (!task->isDrawnHere()) {
        emit nextRenderTask(task);
        return;
    }
    const auto turn = m_siteTurns.find(task->site());
    if (turn == m_siteTurns.end() || turn->preparing != task)
        return;
    turn->prepared = true;
    settleTurn(task->site());
    drawNext();
    // Its site prepares its next task meanwhile.
    tryPrerenderTask();
}

void PrintTaskQueue::settleTurn(const Site &site)
{
    const auto turn = m_siteTurns.find(site);
    if (turn == m_siteTurns.end())
        return;
    if (turn->prepared && !turn->waiting && !isSiteDrawing(site)) {
        turn->waiting = std::exchange(turn->preparing, nullptr);
        turn->prepared = false;
        turn->waitingSince = ++m_waitCount;
    }
    if (!turn->preparing && !turn->waiting)
        m_siteTurns.erase(turn);
}

bool PrintTaskQueue::goesToALane(const PrintTask *task) const
{
    return m_previewLanes > 0 && task->hasOutputOfItsOwn();
}

bool PrintTaskQueue::hasRoomToDraw(const PrintTask *task) const
{
    return goesToALane(task) ? m_lanes.size() < m_previewLanes : !m_drawing;
}

void PrintTaskQueue::drawNext()
{
    while (m_active) {
        auto next = m_siteTurns.end();
        for (auto turn = m_siteTurns.begin(); turn != m_siteTurns.end(); ++turn) {
            if (turn->waiting && hasRoomToDraw(turn->waiting)
                && (next == m_siteTurns.end() || turn->waitingSince < next->waitingSince))
                next = turn;
        }
        if (next == m_siteTurns.end())
            return;
        PrintTask *task = std::exchange(next->waiting, nullptr);
        if (goesToALane(task)) {
            m_lanes.insert(task, Lane{task});
            settleTurn(task->site());
            emit drawInALane(task);
        } else {
            m_drawing = task;
            settleTurn(task->site());
            emit nextRenderTask(task);
        }
    }
}

void PrintTaskQueue::onDrawerLetGo(PrintTask *task)
{
    const auto lane = m_lanes.find(task);
    if (lane == m_lanes.end())
        return;
    lane->letGo = true;
    if (!lane->ended)
        return;
    const bool drop = lane->dropWhenLetGo;
    const Site site = task->site();
    m_lanes.erase(lane);
    if (drop)
        task->deleteLater();
    settleTurn(site);
    drawNext();
    tryPrerenderTask();
}

void PrintTaskQueue::deleteOnceLetGo(PrintTask *task)
{
    const auto lane = m_lanes.find(task);
    if (lane != m_lanes.end() && !lane->letGo)
        lane->dropWhenLetGo = true;
    else
        task->deleteLater();
}

void PrintTaskQueue::forgetInProgress(PrintTask *task)
{
    const auto lane = m_lanes.find(task);
    if (task == m_drawing) {
        m_drawing = nullptr;
    } else if (lane != m_lanes.end()) {
        // Its drawer may still be on its way out of it: the task keeps its
        // place among those drawn until the drawer has let go.
        lane->ended = true;
        if (lane->letGo)
            m_lanes.erase(lane);
    } else {
        const auto turn = m_siteTurns.find(task->site());
        if (turn == m_siteTurns.end())
            return;
        if (turn->preparing == task) {
            turn->preparing = nullptr;
            turn->prepared = false;
        } else if (turn->waiting == task) {
            turn->waiting = nullptr;
        } else {
            return;
        }
    }
    settleTurn(task->site());
}

void PrintTaskQueue::leaveTurn(PrintTask *task)
{
    forgetInProgress(task);
    drawNext();
    tryPrerenderTask();
}

void PrintTaskQueue::onFinishRender(PrintTask *task)
{
    const QString taskID = task->taskID();
    if (!holds(m_unfinished, task)) {
        if (isInProgress(task)) {
            // A replaced task ended its run: its site moves on without it.
            deleteOnceLetGo(task);
            leaveTurn(task);
            return;
        }
        qCritical() << "Failed to find task in unfinished task" << logExcerpt(taskID);
        return;
    }
    removeUnfinished(task->key());
    // Only a task in progress frees its site's turn: a task that fails
    // while it waits must not start another beside the ones running.
    if (isInProgress(task))
        leaveTurn(task);
    m_finished.insert(task->key(), task);
    emit stateChanged(taskID, task->row());
}

void PrintTaskQueue::onFinishPrint(PrintTask *task)
{
    emit stateChanged(task->taskID(), task->row());
}

void PrintTaskQueue::onFinishTask(PrintTask *task)
{
    const QString taskID = task->taskID();
    qInfo() << "task finished now clean up taskId =" << logExcerpt(taskID);
    const Error error = task->error();
    if (error.code() != Error::NoError) {
        qCritical() << "Task " << logExcerpt(taskID) << "error " << error.code() << "state "
                    << task->taskState();
        onFinishRender(task);
    }
    if (holds(m_unfinished, task) || holds(m_finished, task)) {
        task->cleanUp();
    } else {
        qWarning() << "Failed to find task" << logExcerpt(taskID) << "try to delete.";
        task->deleteLater();
    }
}

void PrintTaskQueue::deleteTask(PrintTask *task)
{
    if (removeTask(task, QStringLiteral("the task was removed from the task list before it ran")))
        tryPrerenderTask();
}

bool PrintTaskQueue::removeTask(PrintTask *task, const QString &cause)
{
    qInfo() << "Print task queue delete task :" << logExcerpt(task->taskID());
    if (hasBegunToRender(task)) {
        qWarning() << "Failed to delete task(processing)" << logExcerpt(task->taskID());
        return false;
    }
    forgetInProgress(task);
    if (holds(m_unfinished, task))
        answerRemoved(task, Error::CanceledDocument, cause);
    dropTask(task);
    return true;
}

void PrintTaskQueue::answerRemoved(PrintTask *task, Error::Code code, const QString &cause)
{
    Error removed(code);
    removed.setDetail(cause);
    task->answerRemoved(removed);
    // Work of its preparation still under way ends with the task, unheard.
    task->disconnect();
}

void PrintTaskQueue::dropTask(PrintTask *task)
{
    const QString taskID = task->taskID();
    removeFrom(m_unfinished, task);
    removeFrom(m_finished, task);
    // A page's task ID may be megabytes: the index lets go of it with the task.
    const auto titled = m_jobTitles.constFind(task->jobTitle());
    if (titled != m_jobTitles.constEnd() && titled.value() == task)
        m_jobTitles.erase(titled);
    // At once: the ledger must not pick a task that is on its way out.
    FinishedTaskLedger::instance().forget(task);
    emit removed(taskID, task->row());
    task->deleteLater();
}

void PrintTaskQueue::deleteTasks(const QList<PrintTask *> &tasks)
{
    for (PrintTask *task : tasks)
        removeTask(task, QStringLiteral("the task was removed from the task list before it ran"));
    tryPrerenderTask();
}

void PrintTaskQueue::deleteUnfinishedTasks(const Site &site)
{
    const QList<PrintTask *> unfinished = m_unfinished.values();
    for (PrintTask *task : unfinished) {
        if (task->site() == site && !hasBegunToRender(task))
            removeTask(task, QStringLiteral("the task was cleared by clearUnfinishedTask before it was drawn"));
    }
    tryPrerenderTask();
}

void PrintTaskQueue::clearTasks()
{
    deleteTasks(m_unfinished.values());
    deleteTasks(m_finished.values());
}

void PrintTaskQueue::restartTasks(const QList<PrintTask *> &tasks)
{
    for (PrintTask *task : tasks) {
        qInfo() << "Restart task :" << logExcerpt(task->taskID());
        emit taskRestartByTask(task);
    }
}

void PrintTaskQueue::suspend(const QString &why)
{
    m_heldBecause = why;
    setActive(false);
}

QString PrintTaskQueue::heldDetail(const PrintTask *task) const
{
    if (m_active || m_gone || hasBegunToRender(task))
        return QString();
    if (m_heldBecause.isEmpty())
        return QStringLiteral("printer %1 is suspended; the task waits until it is resumed").arg(m_name);
    return QStringLiteral("printer %1 is suspended %2; the task waits until it is resumed").arg(m_name, m_heldBecause);
}

void PrintTaskQueue::resume()
{
    if (m_gone)
        return;
    setActive(true);
    drawNext();
    tryPrerenderTask();
}

void PrintTaskQueue::retire(const Error &cause)
{
    m_gone = true;
    setActive(false);
    failUnfinished(cause, true);
}

void PrintTaskQueue::failWaitingTasks(const Error &cause)
{
    failUnfinished(cause, false);
}

void PrintTaskQueue::failUnfinished(const Error &cause, bool sentToo)
{
    const QList<PrintTask *> unfinished = m_unfinished.values();
    for (PrintTask *task : unfinished) {
        if (isBeingDrawn(task) || (!sentToo && isTakenByPeer(task)))
            continue;
        forgetInProgress(task);
        answerRemoved(task, cause.code(), cause.detail());
        removeUnfinished(task->key());
        m_finished.insert(task->key(), task);
        emit stateChanged(task->taskID(), task->row());
        task->cleanUp();
    }
}

bool PrintTaskQueue::isInUse() const
{
    return m_active && !m_unfinished.isEmpty();
}

bool PrintTaskQueue::isFull()
{
    const qint64 total = taskCount();
    if (total < m_maxTaskCount)
        return false;
    for (qint64 pass = total - m_maxTaskCount + 1; pass > 0; --pass) {
        if (m_finished.isEmpty())
            break;
        PrintTask *oldest = m_finished.first();
        // Only tasks past their progress go; a pass that deletes nothing
        // would be followed by passes that delete nothing either.
        if (oldest->taskState() < PrintTask::ErrorRecorded || isInProgress(oldest))
            break;
        deleteTask(oldest);
    }
    return taskCount() >= m_maxTaskCount;
}

Error PrintTaskQueue::refusalFor(const Site &site)
{
    Error refused(Error::TaskQueueOverflow);
    const int held = m_unfinishedBySite.value(site);
    if (held > 0 && held >= siteShare(site)) {
        refused.setDetail(QT_TRANSLATE_NOOP("QObject", "this site already has %1 unfinished tasks on printer %2, "
                                                       "its share while %3 sites have tasks there; send more "
                                                       "once some have ended"),
                          {QString::number(held), m_name, QString::number(m_unfinishedBySite.size())});
        return refused;
    }
    if (isFull()) {
        refused.setDetail(QT_TRANSLATE_NOOP("QObject", "the queue of printer %1 is full: it holds %2 tasks, its "
                                                       "limit, and none has ended that could make room; send "
                                                       "more once some have ended"),
                          {m_name, QString::number(taskCount())});
        return refused;
    }
    // Finished tasks are not counted: they go as the room is needed.
    if (held > 0 && m_unfinished.size() + reservedPlaces() >= m_maxTaskCount) {
        refused.setDetail(QT_TRANSLATE_NOOP("QObject", "printer %1 keeps its last %2 places for sites that have "
                                                       "no task there, and this site has %3; send more once some "
                                                       "have ended"),
                          {m_name, QString::number(reservedPlaces()), QString::number(held)});
        return refused;
    }
    return Error();
}

int PrintTaskQueue::reservedPlaces() const
{
    return m_maxTaskCount < 2 ? 0 : qMax(1, m_maxTaskCount / 10);
}

int PrintTaskQueue::siteShare(const Site &site) const
{
    const int sites = m_unfinishedBySite.size() + (m_unfinishedBySite.contains(site) ? 0 : 1);
    return qMax(1, (m_maxTaskCount - reservedPlaces()) / sites);
}

int PrintTaskQueue::taskCount() const
{
    return m_unfinished.size() + m_finished.size();
}

PrintTask *PrintTaskQueue::findTask(const PrintTask::Key &key) const
{
    if (PrintTask *task = m_unfinished.value(key))
        return task;
    return m_finished.value(key);
}

bool PrintTaskQueue::containsTask(const PrintTask::Key &key) const
{
    return findTask(key) != nullptr;
}

PrintTask *PrintTaskQueue::findTask(const QString &jobTitle) const
{
    if (PrintTask *task = withJobTitle(m_unfinished, jobTitle))
        return task;
    return withJobTitle(m_finished, jobTitle);
}

PrintTask *PrintTaskQueue::findFinishedTask(const QString &jobTitle) const
{
    return withJobTitle(m_finished, jobTitle);
}

// Titles are unique among the tasks held (freeJobTitle), so the one task
// indexed under a title is the one, if the map still holds it.
PrintTask *PrintTaskQueue::withJobTitle(const TaskMap &map, const QString &title) const
{
    PrintTask *task = m_jobTitles.value(title);
    return task && holds(map, task) && task->jobTitle() == title ? task : nullptr;
}

void PrintTaskQueue::indexJobTitle(PrintTask *task)
{
    m_jobTitles.insert(task->jobTitle(), task);
}

QString PrintTaskQueue::freeJobTitle(const QString &taskID) const
{
    if (!findTask(taskID))
        return QString();
    QString title;
    for (int n = 2; title.isNull() || findTask(title); ++n)
        title = taskID + QLatin1Char('_') + QString::number(n);
    return title;
}

void PrintTaskQueue::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged(active);
}

QString PrintTaskQueue::queueStatusMessage() const
{
    // One substitution pass: a "%" in the printer name stays as it is.
    const QString unfinished = QString::number(m_unfinished.size());
    const QString total = QString::number(taskCount());
    const QString message =
        m_active ? tr("%1, %2 processing, %3 total.").arg(m_name, unfinished, total)
                 : tr("%1, %2 suspended, %3 total, current printer is suspended.")
                       .arg(m_name, unfinished, total);
    qDebug() << "Update status message " << message;
    return message;
}

bool PrintTaskQueue::holds(const TaskMap &map, const PrintTask *task)
{
    return map.value(task->key()) == task;
}

void PrintTaskQueue::removeFrom(TaskMap &map, PrintTask *task)
{
    if (!holds(map, task))
        return;
    if (&map == &m_unfinished)
        removeUnfinished(task->key());
    else
        map.remove(task->key());
}

void PrintTaskQueue::insertUnfinished(PrintTask *task)
{
    if (!m_unfinished.contains(task->key()))
        ++m_unfinishedBySite[task->site()];
    m_unfinished.insert(task->key(), task);
}

void PrintTaskQueue::removeUnfinished(const PrintTask::Key &key)
{
    if (!m_unfinished.remove(key))
        return;
    const auto count = m_unfinishedBySite.find(key.first);
    if (count != m_unfinishedBySite.end() && --count.value() <= 0)
        m_unfinishedBySite.erase(count);
}
