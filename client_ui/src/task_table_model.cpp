#include "task_table_model.h"

#include "print_task.h"
#include "print_task_queue.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>

#include <algorithm>

TaskTableModel::TaskTableModel(PrintTaskQueue *queue, QObject *parent)
    : QAbstractTableModel(parent)
    , m_queue(queue)
{
    connect(queue, &PrintTaskQueue::printerReceiveTask, this, &TaskTableModel::taskAdded);
    connect(queue, &PrintTaskQueue::removed, this, &TaskTableModel::taskDeleted);
    connect(queue, &PrintTaskQueue::stateChanged, this, &TaskTableModel::taskChanged);
}

int TaskTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int TaskTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TaskTableModel::statusText(const PrintTask *task) const
{
    QString word;
    switch (task->taskState()) {
    case PrintTask::Received:
        word = (!m_queue || m_queue->isActive()) ? tr("Waiting") : tr("Suspend");
        break;
    case PrintTask::DownloadingTemplates:
    case PrintTask::DownloadingDependencies:
    case PrintTask::Evaluated:
    case PrintTask::DownloadingResources:
    case PrintTask::ReadyToRender:
        word = tr("Working");
        break;
    case PrintTask::ErrorRecorded:
    case PrintTask::Failed:
        word = tr("Abnormal");
        break;
    case PrintTask::Rendered:
        return tr("Rendered");
    case PrintTask::Printed:
        word = tr("Success");
        break;
    default:
        word = tr("Unexpected Error");
        break;
    }
    return (task->isPreview() ? tr("Preview ") : tr("Print ")) + word;
}

QVariant TaskTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const PrintTask *task = m_rows.at(index.row());
    if (!task)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        return task->taskID();
    case 1:
        return statusText(task);
    case 2:
        return task->documentCount();
    case 3:
        return task->receiveTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    default:
        return QVariant();
    }
}

QVariant TaskTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("Task ID");
    case 1:
        return tr("Task Status");
    case 2:
        return tr("Documents Count");
    case 3:
        return tr("Task Receive Time");
    default:
        return QVariant();
    }
}

int TaskTableModel::rowOf(int hint, const QString &taskID) const
{
    for (int row = std::min(hint, int(m_rows.size()) - 1); row >= 0; --row) {
        const PrintTask *task = m_rows.at(row);
        if (task && task->taskID() == taskID)
            return row;
    }
    return -1;
}

QList<PrintTask *> TaskTableModel::selectedTasks() const
{
    QList<PrintTask *> tasks;
    const auto *view = qobject_cast<const QAbstractItemView *>(parent());
    if (!view || !view->selectionModel())
        return tasks;
    for (const QModelIndex &index : view->selectionModel()->selectedRows()) {
        if (index.row() < m_rows.size() && m_rows.at(index.row()))
            tasks.append(m_rows.at(index.row()));
    }
    return tasks;
}

void TaskTableModel::taskAdded(PrintTask *task)
{
    const int row = m_rows.size();
    beginInsertRows(QModelIndex(), row, row);
    task->setRow(row);
    m_rows.append(task);
    endInsertRows();
    announceRowChanged(row);
}

void TaskTableModel::taskChanged(const QString taskID, int row)
{
    const int found = rowOf(row, taskID);
    if (found >= 0)
        announceRowChanged(found);
}

void TaskTableModel::taskDeleted(const QString taskID, int row)
{
    const int found = rowOf(row, taskID);
    if (found < 0)
        return;
    beginRemoveRows(QModelIndex(), found, found);
    m_rows.remove(found);
    endRemoveRows();
    // Each task keeps its exact row: sites may share task IDs, so the ID
    // alone would find another site's task below a stale row.
    for (int row = found; row < m_rows.size(); ++row) {
        if (m_rows.at(row))
            m_rows.at(row)->setRow(row);
    }
    // The next task now holds this row number; after the last row there is
    // nothing to announce (the page hears of that removal itself).
    if (found < m_rows.size())
        announceRowChanged(found);
}

void TaskTableModel::announceRowChanged(int row)
{
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}
