#include "one_page_request.h"
#include "printout_messages.h"

#include "adapter/printer_adapter_driver.h"
#include "log_capture.h"
#include "print_task.h"
#include "printing_service.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "temp_program_folder.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QtTest>

#include <memory>

// Prints through the driver adapter and its printer monitor to a cupsd of
// the test's own, and does to the jobs what users and upgrades do to them:
// the page hears how each job ended.
class TestSpoolerJobResultsCups : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    PrivateCupsd m_cupsd;
    RawPrintListener m_printer;
    // Takes the connection and never the job: a job there stays printing.
    RawPrintListener m_stalledPrinter;
    QNetworkAccessManager m_nam;
    std::unique_ptr<PrintingService> m_service;

    struct Print
    {
        PrintTask *task = nullptr;
        std::shared_ptr<QVector<QJsonObject>> messages = std::make_shared<QVector<QJsonObject>>();
    };

    bool hasPrinter(const QString &queue) { return m_service->printerManager()->findPrinter(queue) != nullptr; }

    Print print(const QString &taskID, const QString &queue)
    {
        Print print;
        QJsonObject object = onePagePrintRequest(taskID, queue);
        auto [error, task] = m_service->handlePrintTaskJson(QString(), object);
        if (error.code() != Error::NoError || !task)
            return print;
        connect(task, &PrintTask::sendMessage, this,
                [messages = print.messages](const QJsonObject &message) { messages->append(message); });
        task->start();
        task->addToQueue();
        print.task = task;
        return print;
    }

    // The messages of the print once it has ended, "failed" or "printed".
    QStringList outcome(const Print &print, const QString &queue, int timeoutMs = 20000)
    {
        const PrintoutMessages described{"R-" + print.task->taskID(), print.task->taskID(), queue, {"D1"}};
        const bool ended = QTest::qWaitFor(
            [&] {
                const QStringList lines = described.describe(*print.messages);
                return !lines.isEmpty() && !lines.last().startsWith(QLatin1String("rendered"))
                    && !lines.last().startsWith(QLatin1String("print "));
            },
            timeoutMs);
        // Nothing trails behind.
        if (ended)
            QTest::qWait(300);
        return described.describe(*print.messages);
    }

    // Starts again once the monitor has looked for cupsd while it was away;
    // forgetting its jobs, it gives their ids out again.
    bool restartCupsd(bool forgettingJobs, const LogCapture &log)
    {
        m_cupsd.stop();
        if (forgettingJobs && !m_cupsd.forgetJobs())
            return false;
        if (!QTest::qWaitFor([&] { return log.contains("The spooler does not answer")
                                          || log.contains("WaitForMultipleObjects was failed"); },
                             10000))
            qWarning() << "The monitor did not look while cupsd was away";
        return m_cupsd.start();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_printer.listen());
        QVERIFY(m_stalledPrinter.listen());
        m_stalledPrinter.hold();
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        m_service = std::make_unique<PrintingService>(
            &m_nam, PrinterManager::Adapters{new PrinterAdapterDriver(), nullptr, nullptr});
    }

    void cleanupTestCase()
    {
        m_service.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_cupsd.stop();
    }

    // Each row prints to a queue of its own, waits until cupsd has the job,
    // then ends the job in cupsd the row's way.
    void aJobEndedInTheSpoolerEndsItsTask_data()
    {
        QTest::addColumn<bool>("stalled");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("end");
        const QString deleted = QStringLiteral("failed 25 print job delete [canceled]");
        QTest::newRow("completed") << false << "" << "printed [success]";
        QTest::newRow("cancelled while waiting") << false << "cancel" << deleted;
        QTest::newRow("cancelled while printing") << true << "cancel" << deleted;
        QTest::newRow("queue deleted while printing") << true << "delete queue" << deleted;
        QTest::newRow("lost by a cupsd started again") << true << "restart forgetting jobs" << deleted;
    }

    void aJobEndedInTheSpoolerEndsItsTask()
    {
        QFETCH(bool, stalled);
        QFETCH(QString, action);
        const QString queue = QStringLiteral("ZR_RESULT_%1").arg(QTest::currentDataTag()).replace(' ', '_');
        QVERIFY2(m_cupsd.addRawQueue(queue, (stalled ? m_stalledPrinter : m_printer).port()),
                 qPrintable(m_cupsd.errorString()));
        const bool waiting = !stalled && !action.isEmpty();
        if (waiting)
            QVERIFY2(m_cupsd.setPrinting(queue, false), qPrintable(m_cupsd.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(hasPrinter(queue), 10000);

        const QString taskID = queue + "-task";
        LogCapture log;
        const Print print = this->print(taskID, queue);
        QVERIFY(print.task);
        QVERIFY(QTest::qWaitFor([&] { return m_cupsd.jobTitles(queue).contains(taskID); }, 20000));
        // The monitor follows the job: what it never saw it cannot miss.
        if (!action.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(log.contains('"' + queue + "\" Received job notification for"), 10000);
        if (action == QLatin1String("cancel"))
            QVERIFY2(m_cupsd.cancelJob(queue, taskID), qPrintable(m_cupsd.errorString()));
        else if (action == QLatin1String("delete queue"))
            QVERIFY2(m_cupsd.deleteQueue(queue), qPrintable(m_cupsd.errorString()));
        else if (action == QLatin1String("restart forgetting jobs"))
            QVERIFY2(restartCupsd(true, log), qPrintable(m_cupsd.errorString()));

        const QStringList lines = outcome(print, queue);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.mid(0, 2), (QStringList{"print success", "rendered [success]"}));
        QTEST(lines.last(), "end");
        QCOMPARE(print.task->taskState(), int(lines.last().startsWith("printed") ? PrintTask::Printed
                                                                                   : PrintTask::Failed));
    }

    // Stopped and started again, as an upgrade does, here without its
    // spool: within seconds a new queue is listed and a new print, under an
    // id given out before, is reported printed.
    void aSpoolerStartedAgainIsWatchedAgain()
    {
        LogCapture log;
        QVERIFY2(restartCupsd(true, log), qPrintable(m_cupsd.errorString()));
        const QString queue = QStringLiteral("ZR_RESULT_AFTER_RESTART");
        QVERIFY2(m_cupsd.addRawQueue(queue, m_printer.port()), qPrintable(m_cupsd.errorString()));
        QElapsedTimer timer;
        timer.start();
        QTRY_VERIFY_WITH_TIMEOUT(hasPrinter(queue), 10000);
        qInfo() << "listed after" << timer.elapsed() << "ms";

        const Print print = this->print(QStringLiteral("after-restart"), queue);
        QVERIFY(print.task);
        QCOMPARE(outcome(print, queue, 10000),
                 (QStringList{"print success", "rendered [success]", "printed [success]"}));
    }
};

QTEST_MAIN(TestSpoolerJobResultsCups)
#include "tst_spooler_job_results_cups.moc"
