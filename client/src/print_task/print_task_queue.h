#pragma once

#include "linked_hash_map.h"
#include "print_task.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

// The task queue of one printer. It owns the tasks handed to it and keeps
// finished tasks for status queries and the task list until they are
// evicted or deleted. A task is known by its site and ID: sites may use the
// same IDs. Sites take turns: each site prepares one task at a time (its
// downloads, template runs and pages), its oldest first; the next is
// prepared while the one before waits for the printer or is drawn, and
// waits itself until that one has been drawn. The render thread draws one
// task at a time, the one that waited for it first; previews, whose output
// is a file of their own, are drawn beside it on the render manager's
// preview drawers, a few at once (previewLanes), each the one that waited
// first. Nothing is drawn unless the queue is active: a suspended, stopped
// or gone queue keeps what is prepared and draws it, in order, once
// resumed. So a site's output keeps its order (one of its tasks is drawn at
// a time), holds at most two tasks' pages, and one site's slow or looping
// task never holds another site's.
class PrintTaskQueue : public QObject
{
    Q_OBJECT
public:
    explicit PrintTaskQueue(const QString &name, QObject *parent = nullptr);
    ~PrintTaskQueue() override;

    // Replaces an unfinished task of the same site and ID and appends this
    // one.
    void addTask(PrintTask *task);
    // Refused for a task that has begun to render (the one drawn, or a LAN
    // peer's that was sent). A task removed before that, prepared or not,
    // tells its page so. The user's removals:
    void deleteTask(PrintTask *task);
    void deleteTasks(const QList<PrintTask *> &tasks);
    void clearTasks();
    // A page's: the site's tasks only, all but the one drawn.
    void deleteUnfinishedTasks(const Site &site);
    void restartTasks(const QList<PrintTask *> &tasks);

    // why, as "by the user at the machine", goes into heldDetail.
    void suspend(const QString &why = QString());
    // Draws what was prepared meanwhile, oldest first; not a gone queue.
    void resume();
    bool isActive() const { return m_active; }
    // For a task that waits here, or is about to, while the queue is
    // suspended: says so, naming the printer and why; empty when the queue
    // is active or gone, or the task has begun to render.
    QString heldDetail(const PrintTask *task) const;
    // Every unfinished task but the one drawn and those a LAN peer has
    // taken (answered) fails with cause, answers its page once and stays
    // for status queries; those end as they would have. For a printer that
    // cannot take them, or a client that stops.
    void failWaitingTasks(const Error &cause);
    // The printer has gone: every unfinished task but the one drawn fails
    // with cause (a LAN peer's sent task too: its replies no longer reach
    // a printer gone), and nothing starts here any more.
    void retire(const Error &cause);
    bool isGone() const { return m_gone; }
    // Prepared, being prepared or drawn.
    bool isInProgress(const PrintTask *task) const;
    // The task handed to the render thread, until its rendering ends.
    PrintTask *drawnTask() const { return m_drawing; }
    // Whether a task is drawn, on the render thread or beside it.
    bool isDrawing() const;
    // The tasks drawn here that have yet to render: a drawn task finishes
    // before it leaves the draw, and once rendered holds no job to lose.
    QList<PrintTask *> tasksRendering() const;
    // How many previews are drawn at once beside the render thread; 0 draws
    // them there, in turn with the rest.
    void setPreviewLanes(int lanes) { m_previewLanes = lanes; }
    int previewLanes() const { return m_previewLanes; }
    bool isInUse() const;
    // Evicts the oldest finished tasks to make room for one more; true when
    // the queue is still at capacity.
    bool isFull();
    // Whether a new task of the site finds room: NoError, else 7 with a
    // detail that names the printer and why. A site that holds no
    // unfinished task here is refused only by a full queue; the last
    // reservedPlaces are kept for such sites, so one finds room however
    // many tasks others hold. A site holding some may add while it holds
    // less than its share and the unfinished tasks leave the reserve free.
    // The oldest finished tasks go to make room (isFull).
    Error refusalFor(const Site &site);
    // A tenth of the capacity; none for a capacity below 2.
    int reservedPlaces() const;
    // The capacity beside the reserve, divided among the sites holding
    // unfinished tasks here, this one counted; at least 1. A site over its
    // share, as others come, adds nothing until it is back under it.
    int siteShare(const Site &site) const;

    int taskCount() const;
    PrintTask *findTask(const PrintTask::Key &key) const;
    bool containsTask(const PrintTask::Key &key) const;
    // The task whose job title this is (see PrintTask::jobTitle): its ID
    // unless another site's task of that ID came first. For spooler job
    // results, the user, and the replies of a LAN peer, which knows tasks
    // by ID alone.
    PrintTask *findTask(const QString &jobTitle) const;
    PrintTask *findFinishedTask(const QString &jobTitle) const;
    QList<PrintTask *> unfinishedTasks() const { return m_unfinished.values(); }
    QList<PrintTask *> finishedTasks() const { return m_finished.values(); }

    int maxTaskCount() const { return m_maxTaskCount; }
    void setMaxTaskCount(int count) { m_maxTaskCount = count; }

    QString queueStatusMessage() const;

protected:
    // The name the queue's messages and details give the printer.
    void setQueueName(const QString &name) { m_name = name; }

public slots:
    void tryPrerenderTask();
    void onFinishDownload(PrintTask *task);
    void onFinishRender(PrintTask *task);
    void onFinishPrint(PrintTask *task);
    void onFinishTask(PrintTask *task);
    // A preview drawer has let go of the task, drawn or not.
    void onDrawerLetGo(PrintTask *task);

signals:
    void printerReceiveTask(PrintTask *task);
    void removed(const QString taskID, int row);
    void finishDownload(PrintTask *task);
    void nextRenderTask(PrintTask *task);
    // A preview given a lane: a preview drawer draws it.
    void drawInALane(PrintTask *task);
    void finishRender(PrintTask *task);
    void finishPrint(PrintTask *task);
    void finishTask(PrintTask *task);
    void stateChanged(const QString taskID, int row);
    void taskRestartByTask(PrintTask *task);
    // Suspended, resumed or gone: isActive() has changed.
    void activeChanged(bool active);

private:
    using TaskMap = LinkedHashMap<PrintTask::Key, PrintTask *>;

    // Removes a task that has not begun to render; an unfinished one is
    // failed with cause and answers its page. Starts nothing: the caller
    // moves the queue on.
    bool removeTask(PrintTask *task, const QString &cause);
    bool hasBegunToRender(const PrintTask *task) const;
    // On the render thread or beside it, until its drawing ends and its
    // drawer has let go.
    bool isBeingDrawn(const PrintTask *task) const;
    bool isSiteDrawing(const Site &site) const;
    // A task with an output of its own, while the printer has lanes.
    bool goesToALane(const PrintTask *task) const;
    // Whether the thread or lane that would draw the task is free.
    bool hasRoomToDraw(const PrintTask *task) const;
    // A task its preview drawer may still hold goes once the drawer has let
    // go of it.
    void deleteOnceLetGo(PrintTask *task);
    // Fails an unfinished task that has not begun to render and tells its
    // page; nothing of it reaches the page after that.
    void answerRemoved(PrintTask *task, Error::Code code, const QString &cause);
    // Without a word to the page.
    void dropTask(PrintTask *task);
    // Fails the unfinished tasks but the one drawn, and those a LAN peer
    // has taken unless told so.
    void failUnfinished(const Error &cause, bool sentToo);
    bool isTakenByPeer(const PrintTask *task) const;
    PrintTask *withJobTitle(const TaskMap &map, const QString &title) const;
    // Enters the task's job title into m_jobTitles.
    void indexJobTitle(PrintTask *task);
    // Null while the task's ID is free as a title, else that ID with a
    // number: a title kept beside its ID would be counted twice.
    QString freeJobTitle(const QString &taskID) const;
    void dropReplacedTask(PrintTask *task);
    // Whether a map holds this very task (a replaced task shares its ID).
    static bool holds(const TaskMap &map, const PrintTask *task);
    void removeFrom(TaskMap &map, PrintTask *task);
    // Ends a task's part in its site's turn or the printer's drawing,
    // without moving the queue on.
    void forgetInProgress(PrintTask *task);
    // The same, then the queue moves on.
    void leaveTurn(PrintTask *task);
    // The site's prepared task waits for the printer once none of its
    // site's is ahead of it there, and its site's next may start; a turn
    // that holds nothing goes.
    void settleTurn(const Site &site);
    // Hands the tasks that waited for the printer first to the render
    // thread and the preview drawers, as long as the queue is active and
    // they have room.
    void drawNext();
    void insertUnfinished(PrintTask *task);
    void removeUnfinished(const PrintTask::Key &key);
    void setActive(bool active);

    // A site's task being prepared (a LAN peer's: until the peer has
    // rendered it), and its task that waits for the printer.
    struct SiteTurn {
        PrintTask *preparing = nullptr;
        // Prepared, behind its site's task that waits or is drawn.
        bool prepared = false;
        PrintTask *waiting = nullptr;
        // The order in which waiting tasks are drawn.
        quint64 waitingSince = 0;
    };

    QString m_name;
    // Set by the printer manager when it registers the printer.
    int m_maxTaskCount = 500;
    bool m_active = true;
    // Why the queue was suspended, for the tasks it holds.
    QString m_heldBecause;
    bool m_gone = false;
    // Each site's tasks in progress but the one drawn; a replaced one
    // stays until its run ends.
    QHash<Site, SiteTurn> m_siteTurns;
    quint64 m_waitCount = 0;
    PrintTask *m_drawing = nullptr;
    // A preview lane's task. The lane is free once its drawing has ended
    // and the drawer has let go of it, in either order.
    struct Lane {
        PrintTask *task = nullptr;
        bool ended = false;
        bool letGo = false;
        // Replaced, and ended: deleted once the drawer has let go.
        bool dropWhenLetGo = false;
    };
    // The lanes taken, by their tasks.
    QHash<const PrintTask *, Lane> m_lanes;
    int m_previewLanes = 0;
    TaskMap m_unfinished;
    QHash<Site, int> m_unfinishedBySite;
    TaskMap m_finished;
    // Every held task by its job title, so finding one takes no walk
    // through them all; a task leaves it as it leaves the queue.
    QHash<QString, QPointer<PrintTask>> m_jobTitles;
};
