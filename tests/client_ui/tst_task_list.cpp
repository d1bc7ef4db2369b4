/*
 * Drives TaskListWidget, the per-printer task table page, against a real Printer queue and
 * PrintingService, using RecordingTask objects as the queue's tasks. init builds a fresh service,
 * printer and page for every test and shows the page. cleanup destroys them page first, then
 * printer, then service, and flushes deferred deletes so objects released with deleteLater are
 * gone before the next init. Most tests suspend the queue before adding tasks, so the tasks stay
 * waiting and can be selected, deleted or given any state. The page is observed through child
 * widgets found by object name, the TaskTableModel behind the table, and spies on
 * statusMessageChanged and the model's signals, with QAbstractItemModelTester checking the model
 * while its rows change.
 */
#include "recording_task.h"
#include "find_child.h"
#include "log_capture.h"
#include "printing_service.h"
#include "task_list_widget.h"
#include "task_table_model.h"
#include "temp_program_folder.h"
#include "test_pictures.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

// A printer shared by a LAN peer, as far as the page can tell.
class PeerPrinter : public Printer
{
public:
    // Marks the printer as RemoteKind, its only difference from a plain Printer; the page checks
    // that kind before it offers its context menu.
    explicit PeerPrinter(const QString &name)
        : Printer(name)
    {
        setKind(RemoteKind);
    }
};

// Builds a minimal TaskData in which documents is only a count, resized to that many default
// entries; the model shows that count in column 2 (statusText passes 3).
PrintTask::TaskData taskData(const QString &taskID, const QString &printer, bool preview = false, int documents = 1)
{
    PrintTask::TaskData data;
    data.taskID = taskID;
    data.printer = printer;
    data.preview = preview;
    data.documents.resize(documents);
    return data;
}

// Searches only shown top-level QMessageBoxes with exactly this text, so nullptr means no such box
// is on screen.
QMessageBox *visibleBox(const QString &text)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->text() == text)
            return box;
    }
    return nullptr;
}

// Message box texts the tests compare verbatim against what the page shows.
const QString kNotFound = QStringLiteral("Not find task id in current printer task list");
const QString kQueueWorking = QStringLiteral("Task queue is working, please delete after stop running.");

} // namespace

class TestTaskList : public QObject
{
    Q_OBJECT

private:
    // Must be valid before any test runs; initTestCase checks it.
    TempProgramFolder m_folder;
    QNetworkAccessManager m_nam;
    // Recreated in init for every test so tasks and queue state cannot carry over between tests.
    std::unique_ptr<PrintingService> m_service;
    std::unique_ptr<Printer> m_printer;
    std::unique_ptr<TaskListWidget> m_page;

    // The table is looked up by object name on each call, so it always belongs to the current
    // m_page.
    QTableView *table() const { return child<QTableView>(m_page.get(), "tableView"); }
    TaskTableModel *model() const { return qobject_cast<TaskTableModel *>(table()->model()); }
    // The context menu is a QMenu child of the table; showContextMenu shows it, and the menu tests
    // trigger its actions directly.
    QMenu *menu() const { return table()->findChild<QMenu *>(); }

    // Tasks added to a suspended queue stay waiting, so none is in progress
    // and each may be deleted. Returns once the table shows them.
    QVector<PrintTask *> addTasks(const QStringList &ids, bool previews = false, const Site &site = Site())
    {
        QVector<PrintTask *> tasks;
        for (const QString &id : ids) {
            PrintTask::TaskData data = taskData(id, m_printer->printerName());
            data.preview = previews;
            data.site = site;
            auto *task = new RecordingTask(data, m_printer.get());
            m_printer->addTask(task);
            tasks.append(task);
        }
        // On timeout this only warns, so a table that is missing tasks is caught by the caller's
        // later checks.
        if (!QTest::qWaitFor([this] { return model()->rowCount() == m_printer->taskCount(); }))
            qWarning() << "The table does not show every task";
        return tasks;
    }

    void selectRows(const QVector<int> &rows)
    {
        // The selection is replaced, not extended: it is cleared first, then each listed row is
        // selected whole.
        table()->clearSelection();
        for (int row : rows)
            table()->selectionModel()->select(model()->index(row, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Column 1 holds the status text.
    QString status(int row) const { return model()->index(row, 1).data().toString(); }

private slots:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    // The page is shown and exposed before every test so that its child widgets and context menu
    // can be shown and painted.
    void init()
    {
        m_service = std::make_unique<PrintingService>(&m_nam);
        m_printer = std::make_unique<Printer>(QStringLiteral("Label printer"));
        m_page = std::make_unique<TaskListWidget>(m_service.get(), m_printer.get(), m_printer->printerName());
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }

    void cleanup()
    {
        // The page goes before the printer and the printer before the service, because the page
        // was built with pointers to both.
        m_page.reset();
        m_printer.reset();
        m_service.reset();
        // Runs pending deleteLater calls from the test so deleted tasks and widgets are gone
        // before the next init.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Each row pairs a raw task state with the preview flag and queue activity; in these rows
    // suspension changes only the waiting wording, "Rendered" drops the Print/Preview prefix, and
    // the unknown state 42 falls back to a generic error text.
    void statusText_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("text");
        QTest::newRow("waiting") << 0 << false << true << "Print Waiting";
        QTest::newRow("waiting, suspended") << 0 << false << false << "Print Suspend";
        QTest::newRow("preview waiting, suspended") << 0 << true << false << "Preview Suspend";
        QTest::newRow("downloading") << 1 << false << true << "Print Working";
        QTest::newRow("preview waiting to render") << 5 << true << false << "Preview Working";
        QTest::newRow("error recorded") << 6 << false << true << "Print Abnormal";
        QTest::newRow("preview failed") << 9 << true << true << "Preview Abnormal";
        QTest::newRow("rendered") << 7 << false << true << "Rendered";
        QTest::newRow("preview rendered") << 7 << true << false << "Rendered";
        QTest::newRow("printed") << 8 << false << false << "Print Success";
        QTest::newRow("preview done") << 8 << true << true << "Preview Success";
        QTest::newRow("no such state") << 42 << false << true << "Print Unexpected Error";
    }

    void statusText()
    {
        QFETCH(int, state);
        QFETCH(bool, preview);
        QFETCH(bool, active);
        QFETCH(QString, text);
        // Suspending before the add keeps the queue from starting the task, so setTaskState alone
        // decides its status.
        if (!active)
            m_printer->suspend();
        auto *task = new RecordingTask(taskData("T1", m_printer->printerName(), preview, 3), m_printer.get());
        m_printer->addTask(task);
        QTRY_COMPARE(model()->rowCount(), 1);
        task->setTaskState(state);
        // Read without waiting, so the new state must show in the model as soon as setTaskState
        // returns.
        QCOMPARE(status(0), text);
        QCOMPARE(model()->index(0, 0).data().toString(), QStringLiteral("T1"));
        // Column 2 is the document count, 3 here from taskData.
        QCOMPARE(model()->index(0, 2).data(), QVariant(3));
        QCOMPARE(model()->index(0, 3).data().toString(),
                 task->receiveTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        QCOMPARE(model()->index(0, 2).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        // With no site set, the tooltip role is empty; rowsTellSitesApart covers the tooltip when
        // a site is given.
        QVERIFY(!model()->index(0, 2).data(Qt::ToolTipRole).isValid());
        QCOMPARE(model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Task Status"));
        // Vertical headers carry no data.
        QVERIFY(!model()->headerData(0, Qt::Vertical).isValid());
    }

    // The status line follows adds, state changes and deletes, the removal
    // of the last row included.
    void modelKeepsItsContract()
    {
        // For as long as it lives, the tester fails the test on any inconsistent index or signal
        // from the model, covering every step below.
        QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy messages(m_page.get(), &TaskListWidget::statusMessageChanged);
        m_printer->suspend();
        const QVector<PrintTask *> tasks = addTasks({"T1", "T2", "T3", "T4"});
        QCOMPARE(model()->rowCount(), 4);
        // The status line names the printer, counts suspended and total tasks, and notes that the
        // printer is suspended.
        QCOMPARE(messages.last().first().toString(),
                 QStringLiteral("Label printer, 4 suspended, 4 total, current printer is suspended."));

        QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
        tasks[2]->setTaskState(PrintTask::Printed);
        // Together, the state change and onFinishPrint must yield exactly one dataChanged, and it
        // must be for row 2.
        m_printer->onFinishPrint(tasks[2]);
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toModelIndex().row(), 2);
        QCOMPARE(status(2), QStringLiteral("Print Success"));

        m_printer->deleteTask(tasks[3]);
        // The status line after a delete arrives later, so it is waited for.
        QTRY_COMPARE(messages.last().first().toString(),
                     QStringLiteral("Label printer, 3 suspended, 3 total, current printer is suspended."));
        m_printer->deleteTask(tasks[0]);
        m_printer->deleteTask(tasks[1]);
        QTRY_COMPARE(model()->rowCount(), 1);
        QCOMPARE(model()->index(0, 0).data().toString(), QStringLiteral("T3"));
        // rowOf takes a starting row and an ID: T3 is found at row 0 although its stored row
        // started at 2, and an ID not in the table gives -1.
        QCOMPARE(model()->rowOf(tasks[2]->row(), "T3"), 0);
        QCOMPARE(model()->rowOf(0, "T1"), -1);
        m_printer->deleteTask(tasks[2]);
        QTRY_COMPARE(model()->rowCount(), 0);
        // On an empty table, even a starting row past the end gives -1.
        QCOMPARE(model()->rowOf(5, "T3"), -1);
        QCOMPARE(messages.last().first().toString(),
                 QStringLiteral("Label printer, 0 suspended, 0 total, current printer is suspended."));
    }

    // A page's tasks sent at once reach the view together: one insertion,
    // one change and one status line for them all, not one per task, so the
    // table lays out and paints once. Removals in one go leave each task its
    // exact row.
    void manyUpdatesAreAnnouncedTogether()
    {
        QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_printer->suspend();
        QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy messages(m_page.get(), &TaskListWidget::statusMessageChanged);
        QStringList ids;
        // The 200 IDs T0 to T199 are all added in one loop before addTasks waits on the event
        // loop.
        for (int i = 0; i < 200; ++i)
            ids << QStringLiteral("T%1").arg(i);
        const QVector<PrintTask *> tasks = addTasks(ids);
        QCOMPARE(model()->rowCount(), 200);
        // One rowsInserted and one status message for all 200 adds show that adds made before the
        // event loop runs are announced together.
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(messages.count(), 1);
        QCOMPARE(model()->index(199, 0).data().toString(), QStringLiteral("T199"));

        QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
        QSignalSpy removed(model(), &QAbstractItemModel::rowsRemoved);
        // Rows 10 to 99 finish: 90 changes that must arrive as a single dataChanged.
        for (int i = 10; i < 100; ++i) {
            tasks[i]->setTaskState(PrintTask::Printed);
            m_printer->onFinishPrint(tasks[i]);
        }
        // Rows 0 to 2 are contiguous and row 150 stands apart, so the removals come as two
        // rowsRemoved ranges.
        for (int i : {0, 1, 2, 150})
            m_printer->deleteTask(tasks[i]);
        // The new task brings one more rowsInserted, yet a single further status message covers
        // the changes, deletes and add together.
        addTasks({"T200"});
        // 200 - 4 + 1 = 197 rows.
        QCOMPARE(model()->rowCount(), 197);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(removed.count(), 2);
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(messages.count(), 2);
        QCOMPARE(messages.last().first().toString(),
                 QStringLiteral("Label printer, 197 suspended, 197 total, current printer is suspended."));
        // Every task's stored row must match its table row after the removals shifted them; for
        // example, T10 moves from row 10 to row 7, which is why status(7) reads Print Success.
        for (int row = 0; row < model()->rowCount(); ++row) {
            PrintTask *task = m_printer->findTask(model()->index(row, 0).data().toString());
            QVERIFY(task);
            QCOMPARE(task->row(), row);
        }
        QCOMPARE(status(7), QStringLiteral("Print Success"));
        QCOMPARE(model()->index(196, 0).data().toString(), QStringLiteral("T200"));
    }

    // Task IDs are unique within a site only: two sites' tasks of one ID
    // look alike but for the site that each row's tooltip names.
    void rowsTellSitesApart()
    {
        m_printer->suspend();
        // Both sites use the same ID T1, and the page keeps a row for each.
        addTasks({"T1"}, false, Site::named(QStringLiteral("https://shop.test")));
        addTasks({"T1"}, false, Site::named(QStringLiteral("https://market.test")));
        QCOMPARE(model()->rowCount(), 2);
        QCOMPARE(model()->columnCount(), 4);
        for (int column = 0; column < 4; ++column) {
            // The receive times may lie a second apart.
            if (column < 3)
                QCOMPARE(model()->index(0, column).data(), model()->index(1, column).data());
            // Every column, the receive time included, names the row's site in its tooltip.
            QCOMPARE(model()->index(0, column).data(Qt::ToolTipRole).toString(),
                     QStringLiteral("Site: https://shop.test"));
            QCOMPARE(model()->index(1, column).data(Qt::ToolTipRole).toString(),
                     QStringLiteral("Site: https://market.test"));
        }
    }

    // Their stored rows are one too high now; the search walks down to them.
    void findAfterDeletingTheFirst()
    {
        m_printer->suspend();
        const QVector<PrintTask *> tasks = addTasks({"T1", "T2", "T3"});
        selectRows({0});
        // Deletes row 0 through the page's own handler; the posted deletes are flushed so the
        // removed task is gone before the searches.
        m_page->onClickDelete();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(model()->rowCount(), 2);
        // T3 now sits at row 1 and T2 at row 0, each one row below its stored row.
        for (const auto &[id, row] : {std::pair<QString, int>{"T3", 1}, {"T2", 0}}) {
            child<QLineEdit>(m_page.get(), "editTaskID")->setText(id);
            child<QPushButton>(m_page.get(), "btnFind")->click();
            QVERIFY(!visibleBox(kNotFound));
            const QModelIndexList selected = table()->selectionModel()->selectedRows();
            QCOMPARE(selected.size(), 1);
            QCOMPARE(selected.first().row(), row);
            // The search selects through the table's selection model, so selectedTasks reports the
            // found task.
            QCOMPARE(model()->selectedTasks().first()->taskID(), id);
        }
    }

    void searchWithoutMatch_data()
    {
        QTest::addColumn<QString>("text");
        // An empty ID finds nothing either and shows the same box.
        QTest::newRow("empty") << QString();
        QTest::newRow("unknown") << QStringLiteral("T9");
    }

    void searchWithoutMatch()
    {
        QFETCH(QString, text);
        addTasks({"T1"});
        child<QLineEdit>(m_page.get(), "editTaskID")->setText(text);
        child<QPushButton>(m_page.get(), "btnFind")->click();
        QMessageBox *box = visibleBox(kNotFound);
        QVERIFY(box);
        // The box has a single OK button; clicking it closes the box and leaves nothing selected.
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().first()->text(), QStringLiteral("OK"));
        box->buttons().first()->click();
        QVERIFY(!visibleBox(kNotFound));
        QVERIFY(!table()->selectionModel()->hasSelection());
    }

    void contextMenu_data()
    {
        QTest::addColumn<QVector<int>>("states");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<bool>("finishedPreviews");
        // In these rows Restart shows only for the all-done selection, and a downloading or
        // error-recorded task among the selection hides Delete as well.
        QTest::newRow("all done") << QVector<int>{7, 8, 9} << true << true << false;
        QTest::newRow("waiting and rendered") << QVector<int>{0, 7} << false << true << false;
        QTest::newRow("downloading") << QVector<int>{1} << false << false << false;
        QTest::newRow("error recorded and printed") << QVector<int>{6, 8} << false << false << false;
        // Their requests are gone once they ended.
        QTest::newRow("finished previews") << QVector<int>{8, 9} << false << true << true;
    }

    void contextMenu()
    {
        QFETCH(QVector<int>, states);
        QFETCH(bool, restart);
        QFETCH(bool, remove);
        QFETCH(bool, finishedPreviews);
        m_printer->suspend();
        QStringList ids;
        for (int i = 0; i < states.size(); ++i)
            ids << QStringLiteral("T%1").arg(i + 1);
        // One extra task, left unselected, follows the selected rows; it is put in a downloading
        // state, which hides both actions when selected.
        const QVector<PrintTask *> tasks = addTasks(ids + QStringList{"unselected"}, finishedPreviews);
        QVector<int> rows;
        for (int i = 0; i < states.size(); ++i) {
            tasks[i]->setTaskState(states[i]);
            // cleanUp runs only in the finished-previews case, after the state is set.
            if (finishedPreviews)
                tasks[i]->cleanUp();
            rows << i;
        }
        // A task that is not selected does not count.
        tasks.last()->setTaskState(PrintTask::DownloadingTemplates);
        selectRows(rows);
        m_page->showContextMenu(QPoint(5, 5));
        QVERIFY(menu()->isVisible());
        QCOMPARE(menu()->actions().at(0)->text(), QStringLiteral("Restart Task"));
        // Action 0 is Restart Task and action 1 deletes; menuActionsActOnTheSelection relies on
        // the same order.
        QCOMPARE(menu()->actions().at(0)->isVisible(), restart);
        QCOMPARE(menu()->actions().at(1)->isVisible(), remove);
        menu()->hide();

        table()->clearSelection();
        // With nothing selected, the same call shows no menu.
        m_page->showContextMenu(QPoint(5, 5));
        QVERIFY(!menu()->isVisible());
    }

    void menuActionsActOnTheSelection()
    {
        m_printer->suspend();
        const QVector<PrintTask *> tasks = addTasks({"T1", "T2", "T3"});
        // The queue announces each restart with its task, so two selected rows give two emissions
        // in row order.
        QSignalSpy restarted(m_printer.get(), &PrintTaskQueue::taskRestartByTask);
        selectRows({0, 2});
        // Triggered directly without showing the menu; the action works on whatever rows are
        // selected.
        menu()->actions().at(0)->trigger();
        QCOMPARE(restarted.count(), 2);
        QCOMPARE(restarted.at(1).first().value<PrintTask *>(), tasks[2]);
        // Deleting the selection removes T1 and T3 from the queue at once, while the table follows
        // later.
        menu()->actions().at(1)->trigger();
        QCOMPARE(m_printer->taskCount(), 1);
        QVERIFY(m_printer->findTask("T2"));
        QTRY_COMPARE(model()->rowCount(), 1);
    }

    void peerPrinterRefusesTheMenu()
    {
        // The name is only a label; what makes the page refuse its menu is the RemoteKind that
        // PeerPrinter sets.
        PeerPrinter peer(QStringLiteral("ZRPrinter\\192.0.2.7\\Label"));
        TaskListWidget page(m_service.get(), &peer, peer.printerName());
        auto *view = child<QTableView>(&page, "tableView");
        peer.suspend();
        peer.addTask(new RecordingTask(taskData("T1", peer.printerName()), &peer));
        QTRY_COMPARE(view->model()->rowCount(), 1);
        view->selectRow(0);
        // Records messages logged while it lives, here the refusal line.
        LogCapture log;
        page.showContextMenu(QPoint(5, 5));
        QVERIFY(log.contains(QStringLiteral("Remote Printer not support context menu.")));
        // The menu object still exists on the table but stays hidden.
        QVERIFY(!view->findChild<QMenu *>()->isVisible());
    }

    void failureSuspendsOnlyItsOwnPage()
    {
        Printer other(QStringLiteral("Other printer"));
        TaskListWidget otherPage(m_service.get(), &other, other.printerName());
        RecordingTask failed(taskData("T1", m_printer->printerName()), m_printer.get());
        // A failure reported through the service for this page's printer suspends only that
        // printer and turns only this page's button to Resume Print.
        emit m_service->taskFailed(&failed);
        QVERIFY(!m_printer->isActive());
        QCOMPARE(child<QPushButton>(m_page.get(), "btnSuspend")->text(), QStringLiteral("Resume Print"));
        QVERIFY(other.isActive());
        QCOMPARE(child<QPushButton>(&otherPage, "btnSuspend")->text(), QStringLiteral("Suspend Print"));

        RecordingTask waitsForFonts(taskData("T2", other.printerName()), &other);
        // A font mismatch for a task of the other printer suspends that printer's queue.
        emit m_service->fontFamilyNotMatched(&waitsForFonts, {QStringLiteral("Some Face")});
        QVERIFY(!other.isActive());
    }

    // The button resumes the queue, which starts its waiting task; a resume
    // for another printer changes nothing.
    void suspendAndResume()
    {
        auto *button = child<QPushButton>(m_page.get(), "btnSuspend");
        button->click();
        QVERIFY(!m_printer->isActive());
        QCOMPARE(button->text(), QStringLiteral("Resume Print"));
        const QVector<PrintTask *> tasks = addTasks({"T1"});
        // A resume naming another printer is ignored: the queue stays suspended and the row still
        // reads Print Suspend.
        m_page->onResume(QStringLiteral("Other printer"));
        QVERIFY(!m_printer->isActive());
        QCOMPARE(status(0), QStringLiteral("Print Suspend"));
        button->click();
        QVERIFY(m_printer->isActive());
        QCOMPARE(button->text(), QStringLiteral("Suspend Print"));
        // transits lists the states the queue moved the task through; after the resume it holds
        // one entry, 0.
        QTRY_COMPARE(static_cast<RecordingTask *>(tasks[0])->transits, QVector<int>{0});
    }

    // Whoever suspends or resumes the queue (the client as it stops, a
    // failure box), the button, the status message and the waiting rows
    // follow it, though no task changes.
    void pageFollowsTheQueue()
    {
        auto *button = child<QPushButton>(m_page.get(), "btnSuspend");
        const QVector<PrintTask *> tasks = addTasks({"T1"});
        // With the queue active, the task is started straight away; waiting here makes sure that
        // happened before the suspend.
        QTRY_COMPARE(static_cast<RecordingTask *>(tasks[0])->transits, QVector<int>{0});
        QCOMPARE(status(0), QStringLiteral("Print Waiting"));
        QSignalSpy said(m_page.get(), &TaskListWidget::statusMessageChanged);
        // The view repaints the rows it is told of.
        QSignalSpy repainted(model(), &QAbstractItemModel::dataChanged);

        m_printer->suspend();
        QCOMPARE(button->text(), QStringLiteral("Resume Print"));
        // Exactly one status message is sent for the suspend, before suspend() returns.
        QCOMPARE(said.size(), 1);
        QCOMPARE(said.takeFirst().first().toString(),
                 QStringLiteral("Label printer, 1 suspended, 1 total, current printer is suspended."));
        // One dataChanged for the waiting row lets the view repaint it as Print Suspend.
        QTRY_COMPARE(repainted.size(), 1);
        QCOMPARE(repainted.first().first().toModelIndex().row(), 0);
        QCOMPARE(status(0), QStringLiteral("Print Suspend"));

        said.clear();
        m_printer->resume();
        QCOMPARE(button->text(), QStringLiteral("Suspend Print"));
        // Only the first message after the resume is checked.
        QVERIFY(!said.isEmpty());
        QCOMPARE(said.first().first().toString(), QStringLiteral("Label printer, 1 processing, 1 total."));
        QTRY_COMPARE(status(0), QStringLiteral("Print Waiting"));
    }

    void deleteAll_data()
    {
        QTest::addColumn<bool>("suspended");
        QTest::newRow("in use") << false;
        QTest::newRow("suspended") << true;
    }

    void deleteAll()
    {
        QFETCH(bool, suspended);
        const QVector<PrintTask *> tasks = addTasks({"T1", "T2"});
        // The running queue has taken up the first task once; finishDownload then marks it as the
        // task being drawn.
        QTRY_COMPARE(static_cast<RecordingTask *>(tasks.first())->transits.size(), 1);
        emit m_printer->finishDownload(tasks.first());
        if (suspended)
            m_printer->suspend();
        // With the queue running, Delete All opens a one-button box and deletes nothing; when the
        // queue is suspended it asks nothing and removes every task except the one being drawn.
        child<QPushButton>(m_page.get(), "btnDeleteAll")->click();
        auto *box = m_page->findChild<QMessageBox *>();
        if (suspended) {
            QVERIFY(!box);
            // The task being drawn stays.
            QCOMPARE(m_printer->taskCount(), 1);
            QTRY_COMPARE(model()->rowCount(), 1);
            return;
        }
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->text(), kQueueWorking);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(m_printer->taskCount(), 2);
        box->buttons().first()->click();
        // The box goes away after its button is clicked; QTRY waits for that.
        QTRY_VERIFY(!m_page->findChild<QMessageBox *>());
    }

    void pagePicture()
    {
        // Three tasks in different states, with the middle one searched for, are saved as the
        // task_list_page picture.
        m_printer->suspend();
        const QVector<PrintTask *> tasks = addTasks({"20261214-0001", "20261214-0002", "20261214-0003"});
        tasks[0]->setTaskState(PrintTask::Printed);
        tasks[1]->setTaskState(PrintTask::Failed);
        child<QLineEdit>(m_page.get(), "editTaskID")->setText("20261214-0002");
        child<QPushButton>(m_page.get(), "btnFind")->click();
        QVERIFY(TestPictures::saveWidget(m_page.get(), QStringLiteral("task_list_page")));
    }
};

QTEST_MAIN(TestTaskList)
#include "tst_task_list.moc"
