/*
 * Turns one queue's signals into table rows. Arrivals, changes and removals are recorded in m_rows
 * and the changed range, and a single-shot timer gathers them into one announcement to the view.
 * Stored task rows are used as search hints, and they are renumbered after removals so the hints
 * stay at or above each task's real row.
 */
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
    // Single-shot and never restarted while pending, so a steady stream of events still reaches
    // the view within UpdateDelayMs of the first one.
    m_update.setSingleShot(true);
    m_update.setInterval(UpdateDelayMs);
    connect(&m_update, &QTimer::timeout, this, &TaskTableModel::announceUpdates);
    connect(queue, &PrintTaskQueue::printerReceiveTask, this, &TaskTableModel::taskAdded);
    connect(queue, &PrintTaskQueue::removed, this, &TaskTableModel::taskDeleted);
    connect(queue, &PrintTaskQueue::stateChanged, this, &TaskTableModel::taskChanged);
    // A waiting task reads "Waiting" or "Suspend" after its queue's state.
    connect(queue, &PrintTaskQueue::activeChanged, this, &TaskTableModel::allRowsChanged);
}

int TaskTableModel::rowCount(const QModelIndex &parent) const
{
    // Only rows already announced count; pending arrivals stay invisible to the view.
    return parent.isValid() ? 0 : m_shownRows;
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
        // Without a queue, a received task reads as waiting.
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
        // Returned without the Print or Preview prefix.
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
    if (!index.isValid() || index.row() >= m_shownRows)
        return QVariant();
    const PrintTask *task = m_rows.at(index.row());
    // A removed task still on screen shows as a blank row until the next update.
    if (!task)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role == Qt::ToolTipRole)
        return task->site().isNull() ? QVariant() : QVariant(tr("Site: %1").arg(task->site().text()));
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
    const int row = slotOf(hint, taskID);
    // A slot among pending arrivals is not a visible row.
    return row < m_shownRows ? row : -1;
}

int TaskTableModel::slotOf(int hint, const QString &taskID) const
{
    // Starts at the hint, capped at the last slot, and walks down. For example, hint 7 with 5
    // slots starts at 4.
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
        if (index.row() < m_shownRows && m_rows.at(index.row()))
            tasks.append(m_rows.at(index.row()));
    }
    return tasks;
}

void TaskTableModel::taskAdded(PrintTask *task)
{
    // The index the task is about to take, so its stored row matches its slot.
    task->setRow(m_rows.size());
    m_rows.append(task);
    scheduleUpdate();
}

void TaskTableModel::taskChanged(const QString taskID, int row)
{
    const int found = slotOf(row, taskID);
    // A task not shown yet is shown as it is then.
    if (found < 0 || found >= m_shownRows)
        return;
    // An empty range is replaced; otherwise it widens. For example, changes at 4 and then 2 give
    // 2..4.
    if (m_changedFirst > m_changedLast) {
        m_changedFirst = found;
        m_changedLast = found;
    } else {
        m_changedFirst = std::min(m_changedFirst, found);
        m_changedLast = std::max(m_changedLast, found);
    }
    scheduleUpdate();
}

void TaskTableModel::allRowsChanged()
{
    if (m_shownRows == 0)
        return;
    m_changedFirst = 0;
    // Every shown row, because each waiting row's text depends on the queue's state.
    m_changedLast = m_shownRows - 1;
    scheduleUpdate();
}

// Each task keeps its exact row until the update renumbers them: sites may
// share task IDs, so the ID alone would find another site's task below a
// stale row.
void TaskTableModel::taskDeleted(const QString taskID, int row)
{
    const int found = slotOf(row, taskID);
    if (found < 0)
        return;
    // Nulling rather than removing keeps every lower row's number valid for later lookups until
    // the update.
    m_rows[found] = nullptr;
    m_removals = true;
    scheduleUpdate();
}

void TaskTableModel::scheduleUpdate()
{
    if (!m_update.isActive())
        m_update.start();
}

void TaskTableModel::announceUpdates()
{
    // Sent first, while the changed row numbers still match the rows the view holds.
    if (m_changedFirst <= m_changedLast)
        emit dataChanged(index(m_changedFirst, 0), index(m_changedLast, ColumnCount - 1));
    m_changedFirst = 0;
    m_changedLast = -1;
    if (m_removals)
        announceRemovals();
    // Arrivals sit after the shown rows, so they are inserted as one block at the end.
    if (m_rows.size() > m_shownRows) {
        beginInsertRows(QModelIndex(), m_shownRows, m_rows.size() - 1);
        m_shownRows = m_rows.size();
        endInsertRows();
    }
    emit updated();
}

void TaskTableModel::announceRemovals()
{
    m_removals = false;
    const auto isNull = [](const QPointer<PrintTask> &task) { return task.isNull(); };
    // The first empty slot anywhere; rows above it need no renumbering.
    const int firstGone = int(std::find_if(m_rows.cbegin(), m_rows.cend(), isNull) - m_rows.cbegin());
    // From the bottom up, each run of empty rows at once: the rows above
    // keep their numbers meanwhile.
    for (int last = m_shownRows - 1; last >= firstGone; --last) {
        if (m_rows.at(last))
            continue;
        int first = last;
        // Widens to the whole run of empty rows. For example, shown [A, -, -, B, -] removes 4,
        // then 1..2, and leaves [A, B].
        while (first > firstGone && !m_rows.at(first - 1))
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        m_rows.remove(first, last - first + 1);
        m_shownRows -= last - first + 1;
        endRemoveRows();
        // The loop's decrement then continues just above the run removed.
        last = first;
    }
    // Those not shown yet go without a word.
    m_rows.erase(std::remove_if(m_rows.begin() + m_shownRows, m_rows.end(), isNull), m_rows.end());
    for (int row = firstGone; row < m_rows.size(); ++row)
        m_rows.at(row)->setRow(row);
}
