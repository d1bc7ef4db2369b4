#include "finished_task_ledger.h"
#include "log_capture.h"
#include "recording_task.h"
#include "temp_program_folder.h"

#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

// A request of one document whose content carries `payload` characters, as
// a waybill with an embedded logo does.
PrintTask::TaskData request(const QString &taskID, const QString &documentID, const QString &waybillCode,
                            int payload)
{
    PrintTask::TaskData data = RecordingTask::dataWithId(taskID);
    data.requestID = QStringLiteral("R-") + taskID.left(16);
    data.printer = QStringLiteral("P");
    PrintTask::DocumentData document;
    document.documentID = documentID;
    document.contents = {QJsonObject{
        {QStringLiteral("templateURL"), QStringLiteral("https://templates.example/waybill/4711.tpl")},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("waybillCode"), waybillCode},
                                             {QStringLiteral("logo"), QString(payload, u'L')}}}}};
    data.documents = {document};
    return data;
}

} // namespace

class TestFinishedTaskLedger : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    std::vector<std::unique_ptr<Printer>> m_printers;
    FinishedTaskLedger &m_ledger = FinishedTaskLedger::instance();

    Printer *printer(int index)
    {
        while (int(m_printers.size()) <= index)
            m_printers.push_back(std::make_unique<Printer>(QStringLiteral("P%1").arg(m_printers.size())));
        return m_printers[std::size_t(index)].get();
    }

    // Through the queue as a rendered (or failed) task goes.
    QPointer<RecordingTask> finish(Printer *printer, const PrintTask::TaskData &data, bool failed = false)
    {
        auto *task = new RecordingTask(data, printer);
        task->start();
        printer->suspend(); // never becomes the current task
        printer->addTask(task);
        task->setTaskState(failed ? PrintTask::Failed : PrintTask::Printed);
        if (failed)
            task->fail(Error(Error::InvalidData));
        else
            emit printer->finishRender(task);
        emit printer->finishTask(task);
        return task;
    }

    QPointer<RecordingTask> finish(int printerIndex, const QString &id, int payload, bool failed = false)
    {
        return finish(printer(printerIndex), request(id, QStringLiteral("D-") + id, QStringLiteral("W-") + id, payload),
                      failed);
    }

private slots:
    void cleanup()
    {
        m_printers.clear();
        QTest::qWait(0);
        m_ledger.setBound(FinishedTaskLedger::DefaultBound);
        QCOMPARE(m_ledger.bytesKept(), 0);
    }

    // Past the bound requests go oldest first, a failed task's only after
    // every printed one's, whichever printer holds them; the tasks stay.
    void newestAndFailedTasksKeepRestart()
    {
        m_ledger.setBound(1 * MiB);
        LogCapture capture;
        const QPointer<RecordingTask> failed = finish(0, "FAILED", 200 * 1024, true);
        QVector<QPointer<RecordingTask>> printed;
        for (int i = 0; i < 8; ++i)
            printed << finish(i % 3, QStringLiteral("PRINTED-%1").arg(i), 200 * 1024);

        QVERIFY(m_ledger.bytesKept() <= m_ledger.bound());
        QVERIFY(failed && failed->canRestart());
        QVERIFY(failed->getTaskData().documents.first().contents.size() == 1);
        QVERIFY(printed.last()->canRestart());
        QVERIFY(printed.at(6)->canRestart());
        QVERIFY(!printed.first()->canRestart());
        QVERIFY(printed.first()->getTaskData().documents.first().contents.isEmpty());
        for (const QPointer<RecordingTask> &task : qAsConst(printed))
            QVERIFY(task && task->printer()->findFinishedTask(task->taskID()) == task);
        QVERIFY(capture.contains(QStringLiteral("Task \"PRINTED-0\" lets its request of")));

        // Once only failed ones hold requests, theirs go too, oldest first.
        QVector<QPointer<RecordingTask>> laterFailed;
        for (int i = 0; i < 5; ++i)
            laterFailed << finish(i % 3, QStringLiteral("FAILED-%1").arg(i), 200 * 1024, true);
        for (const QPointer<RecordingTask> &task : qAsConst(printed))
            QVERIFY(!task->canRestart());
        QVERIFY(!failed->canRestart());
        for (const QPointer<RecordingTask> &task : qAsConst(laterFailed))
            QVERIFY(task->canRestart());
        QVERIFY(m_ledger.bytesKept() <= m_ledger.bound());
    }

    // Identifiers count too: tasks that keep megabytes of them go oldest
    // first, across printers, and take their share with them.
    void longIdsEvictTheOldestFinishedTasks()
    {
        m_ledger.setBound(4 * MiB);
        const QString longPart(300 * 1024, u'x'); // 600 KiB as text, thrice a task
        QVector<QPointer<RecordingTask>> tasks;
        for (int i = 0; i < 6; ++i) {
            const QString id = QString::number(i) + longPart;
            tasks << finish(printer(i % 2), request(id, id, id, 10), false);
            QVERIFY(m_ledger.bytesKept() <= m_ledger.bound());
        }
        QTRY_VERIFY(tasks.first().isNull());
        QVERIFY(tasks.last() && tasks.at(4));
        QCOMPARE(printer(0)->taskCount() + printer(1)->taskCount(), 2);
        QVERIFY(printer(1)->findFinishedTask(tasks.last()->taskID()) == tasks.last());

        // A task the list deletes frees its share at once.
        const qint64 before = m_ledger.bytesKept();
        printer(1)->deleteTask(tasks.last());
        QVERIFY(m_ledger.bytesKept() <= before - 3 * 600 * 1024);
    }

    // An honest busy day: four printers each keep all of their 500
    // finished tasks, and the newest of them keep Restart.
    void aBusyDayKeepsEveryFinishedTask()
    {
        for (int i = 0; i < 2000; ++i)
            finish(i % 4, QStringLiteral("2026121500%1-%2").arg(i, 6, 10, QLatin1Char('0')).arg(i % 4), 33 * 1024);
        for (int p = 0; p < 4; ++p) {
            QCOMPARE(printer(p)->taskCount(), 500);
            QVERIFY(printer(p)->finishedTasks().last()->canRestart());
        }
        QVERIFY(m_ledger.bytesKept() <= m_ledger.bound());
    }
};

QTEST_GUILESS_MAIN(TestFinishedTaskLedger)
#include "tst_finished_task_ledger.moc"
