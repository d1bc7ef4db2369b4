#include "one_page_request.h"
#include "printout_messages.h"

#include "adapter/printer_adapter_driver.h"
#include "log_capture.h"
#include "print_task.h"
#include "printer/printer.h"
#include "printer_monitor.h"
#include "printing_service.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "spooler.h"
#include "temp_program_folder.h"

#include "linux/cups_connection.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QtConcurrent>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/types.h>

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
    PrinterMonitor *m_monitor = nullptr;
    bool m_withoutHistory = false;
    bool m_withoutEvents = false;

    // Refuses every event subscription, as a policy of a locked-down
    // station does; everything else is allowed. By user, not address: cupsd
    // lets every local connection past an address rule.
    static QStringList refusingSubscriptions()
    {
        return {"DefaultPolicy no-subscriptions", "<Policy no-subscriptions>",
                "  <Limit Create-Printer-Subscriptions Create-Job-Subscriptions>", "    AuthType Default",
                "    Require user no-such-user", "  </Limit>", "  <Limit All>", "    Order deny,allow", "  </Limit>",
                "</Policy>"};
    }

    int subscriptionRequests() const
    {
        QFile log(m_cupsd.folder() + "/log/access_log");
        return log.open(QIODevice::ReadOnly) ? log.readAll().count("Create-Printer-Subscriptions") : -1;
    }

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
        auto [error, task] = m_service->handlePrintTaskJson(QByteArray(), object);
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

    // As cupsd forgets a subscription made after it last saved them: gone,
    // its id not given out again.
    bool forgetSubscriptions()
    {
        QFile file(m_cupsd.folder() + "/subscriptions.conf");
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QString saved = QString::fromUtf8(file.readAll());
        file.close();
        saved.remove(QRegularExpression(QStringLiteral("<Subscription \\d+>.*?</Subscription>\\n?"),
                                        QRegularExpression::DotMatchesEverythingOption));
        const QByteArray kept = saved.toUtf8();
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(kept) == kept.size();
    }

    // Started again with the given lines in its configuration.
    bool reconfigureCupsd(const QStringList &directives)
    {
        LogCapture log;
        m_cupsd.setDirectives(directives);
        if (!restartCupsd(false, log))
            return false;
        // Watched again: a print right now must not meet the old subscription.
        return QTest::qWaitFor([&] { return log.contains("The spooler answers again"); }, 10000);
    }

    QStringList listedPrinters()
    {
        QStringList names;
        for (const Printer *printer : m_service->printerManager()->availablePrinters())
            names << printer->printerName();
        return names;
    }

    // What `lpstat -r` says, as any other program of the user asks cupsd.
    static QString schedulerStatus()
    {
        QProcess lpstat;
        lpstat.start(QStringLiteral("lpstat"), {QStringLiteral("-r")});
        if (!lpstat.waitForFinished(20000))
            return QStringLiteral("no answer within 20 s");
        return QString::fromLocal8Bit(lpstat.readAllStandardOutput() + lpstat.readAllStandardError()).trimmed();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_printer.listen());
        QVERIFY(m_stalledPrinter.listen());
        m_stalledPrinter.hold();
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        LogCapture log;
        m_monitor = new PrinterMonitor();
        m_service = std::make_unique<PrintingService>(
            &m_nam, PrinterManager::Adapters{new PrinterAdapterDriver(m_monitor), nullptr, nullptr});
        // The monitor's thread learns where cupsd is at its first call, which
        // must not fall while a test has it stopped.
        QTRY_VERIFY(log.contains("End to get available printers"));
    }

    void cleanupTestCase()
    {
        m_service.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_cupsd.stop();
    }

    // Each row prints to a queue of its own, waits until cupsd has the job,
    // then ends the job in cupsd the row's way. The last rows run on a cupsd
    // that keeps no job history: a job leaves its list as soon as it ends,
    // and only its events tell how.
    void aJobEndedInTheSpoolerEndsItsTask_data()
    {
        QTest::addColumn<bool>("stalled");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("history");
        QTest::addColumn<bool>("events");
        QTest::addColumn<QString>("end");
        const QString deleted = QStringLiteral("failed 25 print job delete [canceled]");
        const QString printed = QStringLiteral("printed [success]");
        QTest::newRow("completed") << false << "" << true << true << printed;
        QTest::newRow("cancelled while waiting") << false << "cancel" << true << true << deleted;
        QTest::newRow("cancelled while printing") << true << "cancel" << true << true << deleted;
        QTest::newRow("queue deleted while printing") << true << "delete queue" << true << true << deleted;
        QTest::newRow("lost by a cupsd started again") << true << "restart forgetting jobs" << true << true << deleted;
        QTest::newRow("no history, printed at once") << false << "" << false << true << printed;
        QTest::newRow("no history, held, then released") << false << "hold" << false << true << printed;
        QTest::newRow("no history, cancelled while waiting") << false << "cancel" << false << true << deleted;
        QTest::newRow("no history, queue deleted while printing") << true << "delete queue" << false << true << deleted;
        // Neither events nor history: a job gone from the list printed.
        QTest::newRow("no history, no events, printed at once") << false << "" << false << false << printed;
    }

    void aJobEndedInTheSpoolerEndsItsTask()
    {
        QFETCH(bool, stalled);
        QFETCH(QString, action);
        QFETCH(bool, history);
        QFETCH(bool, events);
        if (!history && !m_withoutHistory) {
            QVERIFY2(reconfigureCupsd({"PreserveJobHistory No"}), qPrintable(m_cupsd.errorString()));
            m_withoutHistory = true;
        }
        if (!events && !m_withoutEvents) {
            QVERIFY2(reconfigureCupsd(QStringList{"PreserveJobHistory No"} + refusingSubscriptions()),
                     qPrintable(m_cupsd.errorString()));
            m_withoutEvents = true;
        }
        const QString queue =
            QStringLiteral("ZR_RESULT_%1").arg(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "_");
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
        // Without history a job printed at once may be gone already.
        if (history || !action.isEmpty())
            QVERIFY(QTest::qWaitFor([&] { return m_cupsd.jobTitles(queue).contains(taskID); }, 20000));
        // The monitor follows the job: what it never saw it cannot miss.
        if (!action.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(log.contains('"' + queue + "\" Received job notification for"), 10000);
        if (action == QLatin1String("cancel")) {
            QVERIFY2(m_cupsd.cancelJob(queue, taskID), qPrintable(m_cupsd.errorString()));
        } else if (action == QLatin1String("hold")) {
            QVERIFY2(m_cupsd.holdJob(queue, taskID, true), qPrintable(m_cupsd.errorString()));
            QVERIFY2(m_cupsd.setPrinting(queue, true), qPrintable(m_cupsd.errorString()));
            QTest::qWait(2 * PrinterMonitor::CycleMs);
            QVERIFY2(m_cupsd.holdJob(queue, taskID, false), qPrintable(m_cupsd.errorString()));
        } else if (action == QLatin1String("delete queue")) {
            QVERIFY2(m_cupsd.deleteQueue(queue), qPrintable(m_cupsd.errorString()));
        } else if (action == QLatin1String("restart forgetting jobs")) {
            QVERIFY2(restartCupsd(true, log), qPrintable(m_cupsd.errorString()));
        }

        const QStringList lines = outcome(print, queue);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.mid(0, 2), (QStringList{"print success", "rendered [success]"}));
        QTEST(lines.last(), "end");
        QCOMPARE(print.task->taskState(), int(lines.last().startsWith("printed") ? PrintTask::Printed
                                                                                   : PrintTask::Failed));
    }

    // On cupsd that refuses them, subscriptions are asked for less and less
    // often (it was every cycle, a log line in cupsd each time).
    void refusedSubscriptionsAreAskedForLessOften()
    {
        QVERIFY(m_withoutEvents);
        LogCapture log;
        const int before = subscriptionRequests();
        QTest::qWait(6000);
        const int asked = subscriptionRequests() - before;
        QVERIFY2(before > 0 && asked <= 3, qPrintable(QStringLiteral("%1 then %2").arg(before).arg(asked)));
        QVERIFY(!log.contains("The spooler refuses event subscriptions"));
    }

    // cupsd goes down just as prints come: a print waits for it, and prints
    // once it is back; one that waits longer than its limit fails as blocked.
    // Either way the outcome is decided by the order of events, not by how
    // fast cupsd starts: back in time, the wait outlasts any start; away,
    // cupsd starts only once the print has given up. The cupsd keeps no
    // history; one that forgot the monitor's subscription too tells nothing
    // of a job printed before the monitor looks again: the job is gone
    // then, and was not lost by the start before it.
    void aPrintWaitsForCupsdStartingAgain_data()
    {
        QTest::addColumn<bool>("back");
        QTest::addColumn<bool>("printedBeforeTheMonitorLooks");
        QTest::addColumn<QString>("end");
        QTest::newRow("back within the wait") << true << false << "printed [success]";
        QTest::newRow("back, forgetting events, printed before the monitor looks")
            << true << true << "printed [success]";
        QTest::newRow("not back within the wait") << false << false << "failed 22 print job blocked [canceled]";
    }

    void aPrintWaitsForCupsdStartingAgain()
    {
        QFETCH(bool, back);
        QFETCH(bool, printedBeforeTheMonitorLooks);
        QVERIFY(m_withoutHistory);
        const QString queue = QStringLiteral("ZR_RESTARTING_%1%2")
                                  .arg(back ? "BACK" : "AWAY", printedBeforeTheMonitorLooks ? "_EARLY" : "");
        QVERIFY2(m_cupsd.addRawQueue(queue, m_printer.port()), qPrintable(m_cupsd.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(hasPrinter(queue), 10000);
        Spooler::setPrintWaitMs(back ? 600000 : 1500);
        const auto restoreWait = qScopeGuard([] { Spooler::setPrintWaitMs(0); });

        LogCapture log;
        m_cupsd.stop();
        const Print print = this->print(queue + "-task", queue);
        QVERIFY(print.task);
        QStringList lines;
        if (back) {
            // Down a while after the page was told the print is taken.
            const PrintoutMessages described{"R-" + print.task->taskID(), print.task->taskID(), queue, {"D1"}};
            QVERIFY(QTest::qWaitFor([&] { return !described.describe(*print.messages).isEmpty(); }, 60000));
            QTest::qWait(1500);
            // Kept by the monitor's thread too, should the test end first.
            const auto held = std::make_shared<QSemaphore>();
            const auto released = std::make_shared<QSemaphore>();
            const auto release = qScopeGuard([released] { released->release(); });
            if (printedBeforeTheMonitorLooks) {
                QVERIFY(QTest::qWaitFor([&] { return log.contains("The spooler does not answer"); }, 60000));
                QMetaObject::invokeMethod(
                    m_monitor, [held, released] { held->release(); released->acquire(); }, Qt::QueuedConnection);
                QVERIFY(held->tryAcquire(1, 60000));
                QVERIFY(forgetSubscriptions());
            }
            const int before = m_printer.received().size();
            QVERIFY2(m_cupsd.start(), qPrintable(m_cupsd.errorString()));
            if (printedBeforeTheMonitorLooks) {
                QVERIFY(m_printer.waitForJobs(before + 1, 120000));
                QVERIFY(QTest::qWaitFor(
                    [&] { return !m_cupsd.jobTitles(queue).contains(print.task->taskID()); }, 60000));
            }
            released->release();
            lines = outcome(print, queue, 120000);
        } else {
            lines = outcome(print, queue, 120000);
            QVERIFY2(m_cupsd.start(), qPrintable(m_cupsd.errorString()));
        }
        QCOMPARE(lines.value(0), QStringLiteral("print success"));
        QTEST(lines.last(), "end");
        QVERIFY(hasPrinter(queue));
    }

    // cupsd takes connections and answers nothing (stopped, swapping): each
    // call ends at its limit, and the connection it held is not lent again,
    // so once cupsd answers every call gets its own answer.
    void aStuckCupsdEndsEachCallAtItsLimit()
    {
        const QString queue = QStringLiteral("ZR_STUCK");
        QVERIFY2(m_cupsd.addRawQueue(queue, m_printer.port()), qPrintable(m_cupsd.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(hasPrinter(queue), 10000);
        const QStringList listed = listedPrinters();
        CupsConnection::setCallLimitMs(1000);
        const auto restoreLimit = qScopeGuard([] { CupsConnection::setCallLimitMs(0); });

        QVERIFY(::kill(pid_t(m_cupsd.pid()), SIGSTOP) == 0);
        auto resume = qScopeGuard([this] { ::kill(pid_t(m_cupsd.pid()), SIGCONT); });
        QElapsedTimer timer;
        timer.start();
        QFuture<bool> answered = QtConcurrent::run([] { return Spooler::instance()->answers(); });
        QTRY_VERIFY_WITH_TIMEOUT(answered.isFinished(), 5000);
        qInfo() << "a call to a stuck cupsd ended after" << timer.elapsed() << "ms";
        QVERIFY(!answered.result());
        // The monitor's looks end the same way: its printers stay.
        QTest::qWait(3000);
        QCOMPARE(listedPrinters(), listed);

        ::kill(pid_t(m_cupsd.pid()), SIGCONT);
        resume.dismiss();
        QFuture<QStringList> names = QtConcurrent::run([queue] {
            QStringList found;
            for (int i = 0; i < 3; ++i) {
                const std::unique_ptr<SpoolerQueue> opened = Spooler::instance()->open(queue);
                if (opened && opened->jobs())
                    found << opened->name();
            }
            return found;
        });
        QTRY_VERIFY_WITH_TIMEOUT(names.isFinished(), 10000);
        QCOMPARE(names.result(), (QStringList{queue, queue, queue}));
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

    // More queues than cupsd takes clients: each is listed and prints, other
    // programs still reach cupsd, and the client ends at once. Runs last: it
    // ends the client.
    void manyQueuesLeaveCupsdToOthers()
    {
        constexpr int Queues = 40;
        QVERIFY2(reconfigureCupsd({"PreserveJobHistory No", "MaxClients 20"}), qPrintable(m_cupsd.errorString()));
        QStringList queues;
        for (int i = 0; i < Queues; ++i) {
            queues << QStringLiteral("ZR_MANY_%1").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY2(m_cupsd.addRawQueue(queues.last(), m_printer.port()), qPrintable(m_cupsd.errorString()));
        }
        const auto unlisted = [&] {
            QStringList missing = queues;
            for (const QString &name : listedPrinters())
                missing.removeAll(name);
            return missing;
        };
        QTRY_COMPARE_WITH_TIMEOUT(unlisted(), QStringList(), 30000);
        QCOMPARE(schedulerStatus(), QStringLiteral("scheduler is running"));

        const Print print = this->print(QStringLiteral("on-the-last-queue"), queues.last());
        QVERIFY(print.task);
        QCOMPARE(outcome(print, queues.last()), (QStringList{"print success", "rendered [success]", "printed [success]"}));
        QCOMPARE(schedulerStatus(), QStringLiteral("scheduler is running"));

        LogCapture log;
        QElapsedTimer ending;
        ending.start();
        m_service.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qInfo() << "ended after" << ending.elapsed() << "ms";
        // No thread was stuck in a cupsd call when told to end: each would
        // say so. How long the end took is the machine's.
        const QStringList busy = log.lines().filter(QStringLiteral("still busy"));
        QVERIFY2(busy.isEmpty(), qPrintable(busy.join('\n')));
    }
};

QTEST_MAIN(TestSpoolerJobResultsCups)
#include "tst_spooler_job_results_cups.moc"
