#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>

class Printer;
class PrintingService;
class PrintTask;
class QMenu;
class QMessageBox;
class TaskTableModel;

namespace Ui {
class TaskListWidget;
}

// The page of one printer in the main window: its tasks with their state,
// a search by task ID, suspending and resuming its queue, deleting all
// tasks, and a context menu that restarts or deletes the selected ones.
class TaskListWidget : public QWidget
{
    Q_OBJECT
public:
    // The service and the printer are not owned.
    TaskListWidget(PrintingService *service, Printer *printer, const QString &printerName,
                   QWidget *parent = nullptr);
    ~TaskListWidget() override;

signals:
    void statusMessageChanged(const QString &message);

public slots:
    void showContextMenu(const QPoint &point);
    void onClickDebug();
    void onClickChangeState();
    void onClickRestartTask();
    void onClickDelete();
    void onClickDeleteAll();
    void onClickFind();
    // Only a task of this page's printer stops its queue: its failure, or
    // its missing fonts, hold the printer until the box is answered.
    void onSuspend(PrintTask *task);
    void onFontsMissing(PrintTask *task);
    void onResume(const QString &printerName);
    void updateStatusMessage();

private:
    // why: as PrintTaskQueue::suspend.
    void suspendQueue(const QString &why);
    void showQueueState();

    Ui::TaskListWidget *ui;
    QMenu *m_menu = nullptr;
    PrintingService *m_service = nullptr;
    Printer *m_printer = nullptr;
    TaskTableModel *m_model = nullptr;
    QString m_printerName;
    // Kept for the life of the page and opened again on each failed search.
    std::unique_ptr<QMessageBox> m_notFoundBox;
};
