/*
 * One printer's page. A TaskTableModel, parented to the table view, shows the queue, and the
 * buttons and menu act on the Printer. Suspending and resuming go through the printer; its
 * activeChanged signal then updates the button text and the status message, whoever made the
 * change. Service-wide signals for failed tasks or missing fonts reach every page, so each page
 * filters them by its printer name before it suspends. Status text is passed up through
 * statusMessageChanged after each model update or state change.
 */
#include "task_list_widget.h"

#include "debug_dialog.h"
#include "msg_box.h"
#include "print_task.h"
#include "printer/printer.h"
#include "printing_service.h"
#include "task_table_model.h"
#include "ui_task_list_widget.h"

#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtDebug>

TaskListWidget::TaskListWidget(PrintingService *service, Printer *printer, const QString &printerName,
                               QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TaskListWidget)
    , m_service(service)
    , m_printer(printer)
    , m_printerName(printerName)
{
    ui->setupUi(this);
    // Has no parent; the unique pointer owns it, and the same box is reopened after each failed
    // search.
    m_notFoundBox = std::make_unique<QMessageBox>();
    m_notFoundBox->setText(tr("Not find task id in current printer task list"));
    m_notFoundBox->addButton(tr("OK"), QMessageBox::AcceptRole);
    // The view must be the parent, because selectedTasks finds the selection through its parent.
    m_model = new TaskTableModel(printer, ui->tableView);

    QTableView *table = ui->tableView;
    table->verticalHeader()->hide();
    table->horizontalHeader()->show();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setModel(m_model);
    table->setContextMenuPolicy(Qt::CustomContextMenu);

    connect(table, &QWidget::customContextMenuRequested, this, &TaskListWidget::showContextMenu);
    connect(ui->btnSuspend, &QPushButton::clicked, this, &TaskListWidget::onClickChangeState);
    connect(ui->btnDeleteAll, &QPushButton::clicked, this, &TaskListWidget::onClickDeleteAll);
    connect(ui->btnFind, &QPushButton::clicked, this, &TaskListWidget::onClickFind);

    // The order matters: showContextMenu takes restart as action 0 and delete as action 1.
    m_menu = new QMenu(table);
    m_menu->addAction(tr("Restart Task"), this, &TaskListWidget::onClickRestartTask);
    m_menu->addAction(tr("Delete"), this, &TaskListWidget::onClickDelete);

    connect(m_model, &TaskTableModel::updated, this, &TaskListWidget::updateStatusMessage);
    // The button and the status bar follow the queue at once, whoever
    // suspends or resumes it, not with the next change of a task.
    connect(printer, &PrintTaskQueue::activeChanged, this, &TaskListWidget::showQueueState);
    // Sets the button text and status message for the state the queue is in now.
    showQueueState();
    // Emitted for tasks of every printer; onSuspend keeps only this page's.
    connect(service, &PrintingService::taskFailed, this, &TaskListWidget::onSuspend);
    connect(service, &PrintingService::fontFamilyNotMatched, this, &TaskListWidget::onFontsMissing);
}

TaskListWidget::~TaskListWidget()
{
    delete ui;
}

void TaskListWidget::showContextMenu(const QPoint &point)
{
    // Remote printers get no menu at all.
    if (m_printer->kind() == Printer::RemoteKind) {
        qWarning() << "Remote Printer not support context menu.";
        return;
    }
    QAction *restart = m_menu->actions().at(0);
    QAction *remove = m_menu->actions().at(1);
    // Reset on each opening, then narrowed by each selected task. Restart hides if any task cannot
    // restart or is in progress. Delete hides only for an in-progress task past Received.
    restart->setVisible(true);
    remove->setVisible(true);
    const QList<PrintTask *> tasks = m_model->selectedTasks();
    for (const PrintTask *task : tasks) {
        if (!task->canRestart())
            restart->setVisible(false);
        if (!task->isInProgress())
            continue;
        restart->setVisible(false);
        if (task->taskState() != PrintTask::Received)
            remove->setVisible(false);
    }
    // A right-click on empty space with nothing selected shows no menu.
    if (ui->tableView->selectionModel()->hasSelection())
        m_menu->popup(ui->tableView->viewport()->mapToGlobal(point));
}

void TaskListWidget::onClickDebug()
{
    qDebug() << "Click debug right menu";
    const QList<PrintTask *> tasks = m_model->selectedTasks();
    if (tasks.isEmpty())
        return;
    auto *dialog = new DebugDialog(m_service, this);
    dialog->setTask(tasks.first());
    // The dialog frees itself when it closes, however it is closed.
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->open();
}

void TaskListWidget::onClickChangeState()
{
    // Toggles: a running queue is suspended with a reason naming the user, and a suspended one is
    // resumed.
    if (m_printer->isActive())
        suspendQueue(QStringLiteral("by the user at the machine"));
    else
        onResume(m_printerName);
}

void TaskListWidget::onClickRestartTask()
{
    m_printer->restartTasks(m_model->selectedTasks());
}

void TaskListWidget::onClickDelete()
{
    m_printer->deleteTasks(m_model->selectedTasks());
}

void TaskListWidget::onClickDeleteAll()
{
    // Everything is cleared only while the printer is idle; otherwise a window-modal notice
    // explains why not.
    if (!m_printer->isInUse()) {
        m_printer->clearTasks();
        return;
    }
    auto *box = new MsgBox(QMessageBox::Information, QString(),
                           tr("Task queue is working, please delete after stop running."), QMessageBox::NoButton,
                           this);
    box->addButton(tr("OK"), QMessageBox::AcceptRole);
    // Frees itself on close, so each click makes a fresh box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void TaskListWidget::onClickFind()
{
    const QString taskID = ui->editTaskID->text();
    const PrintTask *task = m_printer->findTask(taskID);
    // The task's stored row is the search start. A task that arrived within the last update
    // interval has no shown row yet, so it gives -1 and the not-found box.
    const int row = task ? m_model->rowOf(task->row(), taskID) : -1;
    if (row < 0) {
        m_notFoundBox->open();
        return;
    }
    ui->tableView->setFocus();
    ui->tableView->selectRow(row);
}

// The pages hear why their tasks wait: no task ID, which is its site's.
void TaskListWidget::onSuspend(PrintTask *task)
{
    // Another printer's failure leaves this queue running.
    if (task && task->printerName() == m_printerName)
        suspendQueue(QStringLiteral("after a task failed there, until someone answers the failure box at the machine"));
}

void TaskListWidget::onFontsMissing(PrintTask *task)
{
    if (task && task->printerName() == m_printerName)
        suspendQueue(QStringLiteral("until someone answers at the machine whether to download the fonts a task "
                                    "misses"));
}

void TaskListWidget::onResume(const QString &printerName)
{
    // Only a resume addressed to this page's printer has any effect.
    if (printerName != m_printerName)
        return;
    m_printer->resume();
}

void TaskListWidget::suspendQueue(const QString &why)
{
    m_printer->suspend(why);
}

void TaskListWidget::showQueueState()
{
    // The button offers the opposite of the queue's current state.
    ui->btnSuspend->setText(m_printer->isActive() ? tr("Suspend Print") : tr("Resume Print"));
    updateStatusMessage();
}

void TaskListWidget::updateStatusMessage()
{
    emit statusMessageChanged(m_printer->queueStatusMessage());
}
