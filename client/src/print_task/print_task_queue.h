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
// downloads, template runs and pages), its oldest first, and has one at a
// time drawn; the next is prepared while the one before is drawn and is
// handed to the render thread only once that one has ended. So a site's
// output keeps its order, holds at most two tasks' pages, and one site's
// slow or looping task never holds another site's. Renders of a printer
// still run one at a time, on its render thread.
class PrintTaskQueue : public QObject
{
    Q_OBJECT
public:
    explicit PrintTaskQueue(const QString &name, QObject *parent = nullptr);
    ~PrintTaskQueue() override;

    // Replaces an unfinished task of the same site and ID and appends this
    // one.
    void addTask(PrintTask *task);
    // Refused for a task in progress. A task removed before it ran tells
    // its page so. The user's removals:
    void deleteTask(PrintTask *task);
    void deleteTasks(const QList<PrintTask *> &tasks);
    void clearTasks();
    // A page's: the site's tasks only.
    void deleteUnfinishedTasks(const Site &site);
    void restartTasks(const QList<PrintTask *> &tasks);

    void suspend();
    void resume();
    bool isActive() const { return m_active; }
    bool isInProgress(const PrintTask *task) const;
    bool isInUse() const;
    // Evicts the oldest finished tasks to make room for one more; true when
    // the queue is still at capacity.
    bool isFull();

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

public slots:
    void tryPrerenderTask();
    void onFinishDownload(PrintTask *task);
    void onFinishRender(PrintTask *task);
    void onFinishPrint(PrintTask *task);
    void onFinishTask(PrintTask *task);

signals:
    void printerReceiveTask(PrintTask *task);
    void removed(const QString taskID, int row);
    void finishDownload(PrintTask *task);
    void nextRenderTask(PrintTask *task);
    void finishRender(PrintTask *task);
    void finishPrint(PrintTask *task);
    void finishTask(PrintTask *task);
    void stateChanged(const QString taskID, int row);
    void taskRestartByTask(PrintTask *task);

private:
    using TaskMap = LinkedHashMap<PrintTask::Key, PrintTask *>;

    // Removes a task that is not in progress; one that had not run yet is
    // failed with cause and answers its page.
    void removeTask(PrintTask *task, const QString &cause);
    // Without a word to the page.
    void dropTask(PrintTask *task);
    PrintTask *withJobTitle(const TaskMap &map, const QString &title) const;
    // Enters the task's job title into m_jobTitles.
    void indexJobTitle(PrintTask *task);
    // Null while the task's ID is free as a title, else that ID with a
    // number: a title kept beside its ID would be counted twice.
    QString freeJobTitle(const QString &taskID) const;
    void dropReplacedTask(PrintTask *task);
    // Whether a map holds this very task (a replaced task shares its ID).
    static bool holds(const TaskMap &map, const PrintTask *task);
    static void removeFrom(TaskMap &map, PrintTask *task);
    // Ends a task's part in its site's turn; a prepared task that waited
    // for it is drawn now.
    void leaveTurn(PrintTask *task);
    void draw(PrintTask *task);

    // A site's tasks in progress: the one prepared (until it is handed to
    // the render thread) and the one drawn (until its rendering ends).
    struct Turn {
        PrintTask *preparing = nullptr;
        // The prepared task waits for the drawn one to end.
        bool prepared = false;
        PrintTask *drawing = nullptr;
    };

    QString m_name;
    // Set by the printer manager when it registers the printer.
    int m_maxTaskCount = 500;
    bool m_active = true;
    // Each site's tasks in progress; a replaced one stays until its run ends.
    QHash<Site, Turn> m_turns;
    TaskMap m_unfinished;
    TaskMap m_finished;
    // Every held task by its job title, so finding one takes no walk
    // through them all; entries of tasks gone stay until the index is
    // made anew from the tasks held.
    QHash<QString, QPointer<PrintTask>> m_jobTitles;
};
