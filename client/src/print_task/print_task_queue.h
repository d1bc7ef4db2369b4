#pragma once

#include "linked_hash_map.h"

#include <QList>
#include <QObject>
#include <QString>

class PrintTask;

// The task queue of one printer. It owns the tasks handed to it, runs one at
// a time up to its rendering, and keeps finished tasks for status queries and
// the task list until they are evicted or deleted.
class PrintTaskQueue : public QObject
{
    Q_OBJECT
public:
    explicit PrintTaskQueue(const QString &name, QObject *parent = nullptr);
    ~PrintTaskQueue() override;

    // Replaces an unfinished task of the same ID and appends this one.
    void addTask(PrintTask *task);
    // Refused for the task in progress.
    void deleteTask(PrintTask *task);
    void deleteTasks(const QList<PrintTask *> &tasks);
    void deleteUnfinishedTasks();
    void clearTasks();
    void restartTasks(const QList<PrintTask *> &tasks);

    void suspend();
    void resume();
    bool isActive() const { return m_active; }
    bool isInUse() const;
    // Evicts the oldest finished tasks to make room for one more; true when
    // the queue is still at capacity.
    bool isFull();

    int taskCount() const;
    PrintTask *findTask(const QString &taskID) const;
    PrintTask *findFinishedTask(const QString &taskID) const;
    bool containsTask(const QString &taskID) const;
    QList<PrintTask *> unfinishedTasks() const { return m_unfinished.values(); }
    QList<PrintTask *> finishedTasks() const { return m_finished.values(); }

    int maxTaskCount() const { return m_maxTaskCount; }
    void setMaxTaskCount(int count) { m_maxTaskCount = count; }

    QString queueStatusMessage() const;

public slots:
    void tryPrerenderTask();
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
    using TaskMap = LinkedHashMap<QString, PrintTask *>;

    void dropReplacedTask(PrintTask *task);
    // Whether a map holds this very task (a replaced task shares its ID).
    static bool holds(const TaskMap &map, const PrintTask *task);
    static void removeFrom(TaskMap &map, PrintTask *task);

    QString m_name;
    // Set by the printer manager when it registers the printer.
    int m_maxTaskCount = 500;
    bool m_active = true;
    PrintTask *m_currentTask = nullptr;
    TaskMap m_unfinished;
    TaskMap m_finished;
};
