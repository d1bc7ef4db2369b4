/*
 * Sends print requests through PrintingService's built-in task classes to queues of a private
 * cupsd, whose raw queues forward their data to a RawPrintListener. initTestCase starts the daemon
 * and adds three queues: a raw one, one from a test PPD whose nickname is rewritten to name an XPS
 * writer, and a raw one that refuses jobs. Each test builds its own service and registers an
 * initialised driver printer for one queue. It then submits one-page requests and checks task
 * states, the client messages via PrintoutMessages, the listener's jobs and the spooler's
 * page_log. The listener and daemon are shared, so tests compare job counts against a baseline
 * taken first.
 */
#include "initialised_printer.h"
#include "one_page_request.h"
#include "printout_messages.h"

#include "log_capture.h"
#include "print_task_printout.h"
#include "printing_service.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "temp_program_folder.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QtTest>

namespace {

// These names must match the queues that initTestCase adds to the private cupsd.
const QString RawQueue = QStringLiteral("ZR_PRINTOUT_RAW");
// A driver whose model says it writes XPS files.
const QString XpsQueue = QStringLiteral("ZR_PRINTOUT_XPS");
// Refuses every job, as cupsreject leaves it.
const QString RefusingQueue = QStringLiteral("ZR_PRINTOUT_REFUSING");

QJsonObject request(const QString &taskID, const QString &queue = RawQueue)
{
    // The tests expect each request's ID to be R- followed by its task ID, and raw printing is the
    // default.
    return onePagePrintRequest(taskID, queue);
}

} // namespace

// Does what the desktop does when a task fails: the printer's queue is
// suspended before the user is asked.
class SuspendingService : public PrintingService
{
public:
    using PrintingService::PrintingService;
    // Does nothing but suspend the failing task's printer. Tasks held behind it therefore stay put
    // until resume() or stop().
    void triggerError(PrintTask *task) override { task->printer()->suspend(); }
};

// Takes the files the client hands to the desktop instead of opening them.
class FileOpenRecorder : public QObject
{
    Q_OBJECT
public:
    // While this object lives, file URLs opened through QDesktopServices go to open() instead of
    // the desktop; the destructor restores the default handler.
    FileOpenRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FileOpenRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList paths;

public slots:
    void open(const QUrl &url) { paths.append(url.toLocalFile()); }
};

// Print requests through the built-in task classes to a raw queue of a
// cupsd of the test's own.
class TestPrintTaskPrintoutCups : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    PrivateCupsd m_cupsd;
    RawPrintListener m_listener;
    QNetworkAccessManager m_nam;

    // The spooler's log of finished jobs: one line per job, with its title.
    QString pageLog() const
    {
        // Titles are searched as " id " with spaces around them, so one task ID is not counted
        // inside a longer one.
        return QString::fromUtf8(readFileBytes(m_cupsd.folder() + QStringLiteral("/log/page_log")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_listener.listen());
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addRawQueue(RawQueue, m_listener.port()), qPrintable(m_cupsd.errorString()));
        QByteArray ppd = readFileBytes(qEnvironmentVariable("ZR_TEST_DATA") + "/zr_label_printer.ppd");
        // After this rename, the queue's make-and-model contains "XPS", which is what
        // anXpsPrinterPrintEndsWithPrinted checks first.
        ppd.replace("*NickName: \"ZR Test Label Printer\"", "*NickName: \"ZR Test XPS Writer\"");
        const QString ppdPath = m_folder.path() + "/xps_writer.ppd";
        QFile ppdFile(ppdPath);
        // A short write fails here rather than later as an unclear addPpdQueue error.
        QVERIFY(ppdFile.open(QIODevice::WriteOnly) && ppdFile.write(ppd) == ppd.size());
        ppdFile.close();
        QVERIFY2(m_cupsd.addPpdQueue(XpsQueue, ppdPath, m_listener.port()), qPrintable(m_cupsd.errorString()));
        // The refusing queue still points at the listener; cupsd itself turns jobs away because it
        // is not accepting them.
        QVERIFY2(m_cupsd.addRawQueue(RefusingQueue, m_listener.port()) && m_cupsd.setAcceptingJobs(RefusingQueue, false),
                 qPrintable(m_cupsd.errorString()));
    }

    void cleanupTestCase() { m_cupsd.stop(); }

    // Each request is answered at once, prints one job named after its
    // task, then reports rendered; the queue then runs the next task.
    void requestsPrintInTurn()
    {
        PrintingService service(&m_nam);
        auto *printer = initialisedDriverPrinter(RawQueue);
        QVERIFY(printer);
        service.printerManager()->addPrinter(RawQueue, printer);
        QSignalSpy printFinished(&service, &PrintingService::taskPrintFinished);

        const QStringList ids{"TASK-PRINTOUT-A", "TASK-PRINTOUT-B"};
        QVector<QVector<QJsonObject>> messages(ids.size());
        QVector<PrintTask *> tasks;
        for (int i = 0; i < ids.size(); ++i) {
            QJsonObject object = request(ids.at(i));
            auto [error, task] = service.handlePrintTaskJson(QByteArray(), object);
            QCOMPARE(error.code(), Error::NoError);
            QVERIFY(qobject_cast<PrintTaskPrintout *>(task));
            connect(task, &PrintTask::sendMessage, this,
                    [&messages, i](const QJsonObject &message) { messages[i].append(message); });
            task->start();
            // The answer is sent synchronously by start, so exactly one message exists before the
            // task is queued.
            QCOMPARE(messages.at(i).size(), 1);
            task->addToQueue();
            tasks.append(task);
        }

        for (PrintTask *task : qAsConst(tasks))
            QVERIFY(QTest::qWaitFor([task = task] { return !task->isInProgress(); }, 30000));
        QVERIFY(m_listener.waitForJobs(ids.size()));
        // The page log is written after a job completes, so it is polled until the last task's
        // title shows up.
        QVERIFY(QTest::qWaitFor([&] { return pageLog().contains(" " + ids.last() + " "); }, 20000));

        const QString log = pageLog();
        // The first task's line comes before the last one's, which shows the queue ran the tasks
        // in turn.
        QVERIFY(log.indexOf(" " + ids.first() + " ") < log.indexOf(" " + ids.last() + " "));
        for (int i = 0; i < ids.size(); ++i) {
            // A raw-queue print ends at Rendered, and no printed message is expected.
            QCOMPARE(tasks.at(i)->taskState(), int(PrintTask::Rendered));
            QCOMPARE(log.count(" " + ids.at(i) + " "), 1);
            const PrintoutMessages described{"R-" + ids.at(i), ids.at(i), RawQueue, {"D1"}};
            QCOMPARE(described.describe(messages.at(i)), (QStringList{"print success", "rendered [success]"}));
        }
        QCOMPARE(m_listener.received().size(), ids.size());
        // What reaches the listener is the rendered data, and it starts as a PDF.
        QVERIFY(m_listener.received().first().startsWith("%PDF"));
        QCOMPARE(printFinished.count(), ids.size());
        // After both tasks, the printer is no longer in use.
        QVERIFY(!printer->isInUse());
    }

    // The driver writes a file and makes no job: once the file is closed
    // the print has happened.
    void anXpsPrinterPrintEndsWithPrinted()
    {
        PrintingService service(&m_nam);
        auto *printer = initialisedDriverPrinter(XpsQueue);
        QVERIFY(printer);
        QVERIFY(printer->makeAndModel().contains("XPS"));
        service.printerManager()->addPrinter(XpsQueue, printer);
        FileOpenRecorder opened;

        QJsonObject object = request("TASK-XPS", XpsQueue);
        auto [error, task] = service.handlePrintTaskJson(QByteArray(), object);
        QCOMPARE(error.code(), Error::NoError);
        QVector<QJsonObject> messages;
        connect(task, &PrintTask::sendMessage, this, [&messages](const QJsonObject &m) { messages.append(m); });
        task->start();
        task->addToQueue();

        // The XPS driver makes no spooler job, yet the task still reaches Printed with a printed
        // message.
        QVERIFY(QTest::qWaitFor([task = task] { return task->taskState() == PrintTask::Printed; }, 30000));
        QTest::qWait(50);
        const PrintoutMessages described{"R-TASK-XPS", "TASK-XPS", XpsQueue, {"D1"}};
        QCOMPARE(described.describe(messages),
                 (QStringList{"print success", "rendered [success]", "printed [success]"}));
        // Exactly one file is handed to the desktop. Its name ends in _0_, 24 hex digits and .xps,
        // but its content is PDF.
        QCOMPARE(opened.paths.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("_0_[0-9a-f]{24}\\.xps$")).match(opened.paths.first()).hasMatch(),
                 qPrintable(opened.paths.first()));
        QVERIFY(readFileBytes(opened.paths.first()).startsWith("%PDF"));
    }

    // A job the spooler does not take is a rendering failure, not a label.
    void aRefusedJobFailsTheTask()
    {
        PrintingService service(&m_nam);
        auto *printer = initialisedDriverPrinter(RefusingQueue);
        QVERIFY(printer);
        service.printerManager()->addPrinter(RefusingQueue, printer);
        // The listener is shared across tests, so the count is taken as a baseline.
        const int jobsBefore = m_listener.received().size();

        const QString id = QStringLiteral("TASK-PRINTOUT-REFUSED");
        QJsonObject object = request(id, RefusingQueue);
        auto [error, task] = service.handlePrintTaskJson(QByteArray(), object);
        QCOMPARE(error.code(), Error::NoError);
        QVector<QJsonObject> messages;
        connect(task, &PrintTask::sendMessage, this, [&messages](const QJsonObject &message) { messages.append(message); });
        LogCapture log;
        task->start();
        task->addToQueue();
        QVERIFY(QTest::qWaitFor([task = task] { return !task->isInProgress(); }, 30000));
        // Two messages are expected: the answer and the failure.
        QVERIFY(QTest::qWaitFor([&] { return messages.size() >= 2; }, 10000));

        // The spooler's own reason, for the failure box and the log.
        const QString reason = QStringLiteral("Destination \"%1\" is not accepting jobs.").arg(RefusingQueue);
        // The spooler's refusal surfaces as RenderingFailure, with the queue name and the
        // spooler's own reason in the detail.
        QCOMPARE(task->error().code(), Error::RenderingFailure);
        QCOMPARE(task->error().message(), QStringLiteral("rendering failure"));
        QCOMPARE(task->error().detail(), QStringLiteral("printer %1 did not take the job: %2").arg(RefusingQueue, reason));
        QVERIFY2(log.contains(QStringLiteral("The spooler did not take the job of task %1: %2").arg(id, reason)),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));

        const PrintoutMessages described{"R-" + id, id, RefusingQueue, {"D1"}};
        const QStringList lines = described.describe(messages);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first(), QStringLiteral("print success"));
        QVERIFY2(lines.last().startsWith(QStringLiteral("failed 18")), qPrintable(lines.last()));
        // Gives the daemon time to forward anything before confirming that no job reached the
        // listener.
        QTest::qWait(500);
        QCOMPARE(m_listener.received().size(), jobsBefore);
    }

    // Labels sent at once to a queue that refuses jobs: the first fails and
    // suspends the queue; the page's next label, prepared meanwhile, and
    // another site's wait there, printed once each only after the queue is
    // resumed; when the client exits instead, not at all, each answered once.
    void aFailureHoldsTheQueueUntilResumed_data()
    {
        QTest::addColumn<bool>("exits");
        QTest::newRow("resumed") << false;
        QTest::newRow("exit") << true;
    }

    void aFailureHoldsTheQueueUntilResumed()
    {
        QFETCH(bool, exits);
        // Each row gets its own queue, so the exit row does not inherit the state the resumed row
        // leaves behind.
        const QString queue = exits ? QStringLiteral("ZR_PRINTOUT_HELD_AT_EXIT") : QStringLiteral("ZR_PRINTOUT_HELD");
        QVERIFY2(m_cupsd.addRawQueue(queue, m_listener.port()) && m_cupsd.setAcceptingJobs(queue, false),
                 qPrintable(m_cupsd.errorString()));
        SuspendingService service(&m_nam);
        auto *printer = initialisedDriverPrinter(queue);
        QVERIFY(printer);
        service.printerManager()->addPrinter(queue, printer);
        // Were any of them waited for, the exit would take this long.
        service.printerManager()->setRenderWaitMs(600000);
        const int jobsBefore = m_listener.received().size();

        const Site shop = Site::ofConnection(QStringLiteral("https://shop.test"), QHostAddress());
        const Site other = Site::ofConnection(QStringLiteral("https://other.test"), QHostAddress());
        const QStringList ids = exits ? QStringList{"EXIT-A", "EXIT-B", "EXIT-OTHER"}
                                      : QStringList{"HELD-A", "HELD-B", "HELD-OTHER"};
        QVector<QVector<QJsonObject>> messages(ids.size());
        QVector<QPointer<PrintTask>> tasks;
        for (int i = 0; i < ids.size(); ++i) {
            QJsonObject object = request(ids.at(i), queue);
            // The first two tasks come from one site and the third from another, so the hold has
            // to cover other sites too.
            auto [error, task] = service.handlePrintTaskJson(QByteArray(), object, i < 2 ? shop : other);
            QCOMPARE(error.code(), Error::NoError);
            connect(task, &PrintTask::sendMessage, this,
                    [&messages, i](const QJsonObject &message) { messages[i].append(message); });
            task->start();
            task->addToQueue();
            tasks.append(task);
        }
        // Whichever is drawn first fails; the two others wait.
        int failed = -1;
        // Any of the three may be drawn first. The loop keeps the highest failed index, and only
        // that one is removed from held.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (int i = 0; i < tasks.size(); ++i) {
                    if (tasks.at(i)->taskState() == PrintTask::Failed)
                        failed = i;
                }
                return failed >= 0;
            },
            30000));
        QCOMPARE(tasks.at(failed)->error().code(), Error::RenderingFailure);
        // SuspendingService has suspended the printer, so it is no longer active.
        QVERIFY(!printer->isActive());
        QList<int> held{0, 1, 2};
        held.removeOne(failed);
        // Prepared, or waiting to be, and no further.
        QTest::qWait(1000);
        for (int i : held) {
            // The held tasks get no further than ReadyToRender and have sent only their answer.
            QVERIFY(tasks.at(i)->taskState() <= PrintTask::ReadyToRender);
            QCOMPARE(messages.at(i).size(), 1); // "print success" alone
        }
        // Reopening the queue before stopping or resuming means a held task that printed anyway
        // would show up in the listener count.
        QVERIFY(m_cupsd.setAcceptingJobs(queue, true));

        if (exits) {
            QSignalSpy stopped(&service, &PrintingService::printingServiceStoped);
            service.stop();
            QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 60000);
            QTest::qWait(500);
            // Not printed, and their pages told so once.
            for (int i : held) {
                // Stopping cancels each held task with CanceledDocument and exactly one further
                // message, and none of them is printed.
                QCOMPARE(tasks.at(i)->taskState(), int(PrintTask::Failed));
                QCOMPARE(tasks.at(i)->error().code(), Error::CanceledDocument);
                QCOMPARE(messages.at(i).size(), 2);
            }
            QCOMPARE(m_listener.received().size(), jobsBefore);
            return;
        }
        // Resuming lets the held tasks render and print to the now-accepting queue.
        printer->resume();
        for (int i : held) {
            QVERIFY(QTest::qWaitFor([&] { return !tasks.at(i)->isInProgress(); }, 30000));
            QCOMPARE(tasks.at(i)->taskState(), int(PrintTask::Rendered));
        }
        // Exactly the two held tasks produce jobs on top of the baseline.
        QVERIFY(m_listener.waitForJobs(jobsBefore + 2));
        const auto logged = [this](const QString &id) { return pageLog().count(" " + id + " "); };
        // Both held titles must appear in the page log, each once, while the failed task's title
        // never does.
        QVERIFY(QTest::qWaitFor([&] { return logged(ids.at(held.first())) && logged(ids.at(held.last())); }, 20000));
        for (int i : held)
            QCOMPARE(logged(ids.at(i)), 1);
        QCOMPARE(logged(ids.at(failed)), 0);
    }
};

QTEST_MAIN(TestPrintTaskPrintoutCups)
#include "tst_print_task_printout_cups.moc"
