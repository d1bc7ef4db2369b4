#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QVector>

class PrintTask;
class PrintTaskQueue;

// The tasks of one printer's queue as the task list shows them, one row per
// task in order of arrival; each row's tooltip names the task's site, as two
// sites may use one task ID. It follows the queue through its signals; the
// queue owns the tasks. Its parent is the table view that shows it.
//
// A page may send hundreds of tasks at once: the view hears of arrivals,
// changes and removals together, at most every UpdateDelayMs, so it lays
// out and paints once for them instead of once per task. Until then a
// removed task leaves an empty row and an arrived one no row yet.
class TaskTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int UpdateDelayMs = 50;

    TaskTableModel(PrintTaskQueue *queue, QObject *parent);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // A task's real row is never greater than the one stored in it (rows
    // are only appended and removed), so the search walks down from there.
    // -1 when no row shows the task, or none shows it yet.
    int rowOf(int hint, const QString &taskID) const;
    // The tasks of the rows selected in the table view, in the view's order.
    QList<PrintTask *> selectedTasks() const;

    // "Print Waiting", "Preview Success", "Rendered" and so on.
    QString statusText(const PrintTask *task) const;

signals:
    // The view has heard of what changed since the last time.
    void updated();

public slots:
    void taskAdded(PrintTask *task);
    void taskChanged(const QString taskID, int row);
    void taskDeleted(const QString taskID, int row);
    void allRowsChanged();

private:
    // The task's row among those shown and those still to be shown.
    int slotOf(int hint, const QString &taskID) const;
    void scheduleUpdate();
    // Tells the view of the rows removed, added and changed since the last
    // time, in that order.
    void announceUpdates();
    void announceRemovals();

    static constexpr int ColumnCount = 4;
    QPointer<PrintTaskQueue> m_queue;
    // The rows shown, then the tasks that arrived since; each task stores
    // its index here as its row. A removed task leaves a null entry until
    // the next update, so the rows below keep their numbers until then; a
    // task deleted behind the queue's back leaves one too, never a dangling
    // one.
    QVector<QPointer<PrintTask>> m_rows;
    int m_shownRows = 0;
    bool m_removals = false;
    // Shown rows whose task changed since the last update; empty when first
    // is greater than last.
    int m_changedFirst = 0;
    int m_changedLast = -1;
    QTimer m_update;
};
