#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QVector>

class PrintTask;
class PrintTaskQueue;

// The tasks of one printer's queue as the task list shows them, one row per
// task in order of arrival. It follows the queue through its signals; the
// queue owns the tasks. Its parent is the table view that shows it.
class TaskTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    TaskTableModel(PrintTaskQueue *queue, QObject *parent);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // A task's real row is never greater than the one stored in it (rows
    // are only appended and removed), so the search walks down from there.
    // -1 when no row shows the task.
    int rowOf(int hint, const QString &taskID) const;
    // The tasks of the rows selected in the table view, in the view's order.
    QList<PrintTask *> selectedTasks() const;

    // "Print Waiting", "Preview Success", "Rendered" and so on.
    QString statusText(const PrintTask *task) const;

public slots:
    void taskAdded(PrintTask *task);
    void taskChanged(const QString taskID, int row);
    void taskDeleted(const QString taskID, int row);

private:
    void announceRowChanged(int row);

    static constexpr int ColumnCount = 4;
    QPointer<PrintTaskQueue> m_queue;
    // A task deleted behind the queue's back leaves a null row, never a
    // dangling one.
    QVector<QPointer<PrintTask>> m_rows;
};
