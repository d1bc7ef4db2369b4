/*
 * Drives the real client program through exits, double starts, kills and spooler trouble, against
 * a private cupsd, raw print listeners standing in for printers, and a scripted HTTP server
 * serving the templates. initTestCase builds these shared fixtures once. init gives each test a
 * fresh ClientSandbox whose settings point at that cupsd. Each test starts the client, talks to it
 * over a ClientSocket with JSON commands, and waits for answers and notifications. It then checks
 * those messages against what cupsd, the listeners, the sandbox's log and its files show.
 */
#include "client_sandbox.h"
#include "client_socket.h"
#include "private_cupsd.h"
#include "program_version.h"
#include "raw_print_listener.h"
#include "resident_peak.h"
#include "scripted_http_server.h"
#include "waybill_preview.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <QScopeGuard>

#include <algorithm>
#include <memory>

#include <csignal>
#include <sys/types.h>

namespace {

// Routed to m_printer, which takes every job, so prints on it end as printed.
const QString WorkingQueue = QStringLiteral("Working");
// Its printer takes the connection and never the job: a print stays printing.
const QString StalledQueue = QStringLiteral("Stalled");

// The integrity check of an SQLite file, read while the client may hold it.
QStringList integrityCheck(const QString &path)
{
    QStringList result;
    {
        // The connection lives in its own block so that this QSqlDatabase handle is gone before
        // removeDatabase runs; otherwise Qt warns that the connection is still in use.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        database.setDatabaseName(path);
        // Read-only, so the check itself writes nothing to a file the client may still have open.
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (database.open()) {
            QSqlQuery query(database);
            if (query.exec(QStringLiteral("PRAGMA integrity_check")))
                while (query.next())
                    result.append(query.value(0).toString());
        }
    }
    // Freeing the name lets a later call add "check" again without a duplicate-connection warning.
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return result;
}

// When the first log line matching `pattern` was written, to the second
// (the log's resolution); invalid when none matches.
QDateTime firstLineTime(const QString &log, const QRegularExpression &pattern)
{
    const QRegularExpressionMatch match = pattern.match(log);
    if (!match.hasMatch())
        return {};
    // The search runs back from the match to the newline before it. With none, lastIndexOf gives
    // -1 and lineStart is 0. Example: a match at offset 130 after a newline at 99 gives lineStart
    // 100, and characters 100 to 118 are read.
    const qsizetype lineStart = log.lastIndexOf(QLatin1Char('\n'), match.capturedStart()) + 1;
    // Nineteen characters is exactly the length of the format. If the line does not start with
    // such a stamp, the result is invalid, as if nothing matched.
    return QDateTime::fromString(log.mid(lineStart, 19), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

// Stopping and starting the client as its users do: asked to exit while it
// still works on a preview, started twice, killed in the middle of a print.
class TestAcceptanceLifecycle : public QObject
{
    Q_OBJECT

private:
    // Started once and stopped only in cleanupTestCase, so a queue a test adds, such as "Paused",
    // stays for later tests unless the test deletes it.
    PrivateCupsd m_cupsd;
    // Behind WorkingQueue and the queues some tests add. Tests count its received() jobs before
    // and after to see that one new job came.
    RawPrintListener m_printer;
    // Held from the start, so jobs sent to StalledQueue never leave cupsd.
    RawPrintListener m_stalledPrinter;
    ScriptedHttpServer m_shop;
    // Recreated for every test, so settings, files and the running client belong to that test
    // alone.
    std::unique_ptr<ClientSandbox> m_sandbox;

    QUrl templateUrl() const { return m_shop.url(QStringLiteral("/waybill.xml")); }

    // Once it lists both queues: a busy machine may list one long before the other.
    QProcess *startClient(ClientSocket &page) { return m_sandbox->startAndWait(page, {StalledQueue, WorkingQueue}); }

private slots:
    // Order matters: each listener must listen before its port goes to addRawQueue, and cupsd must
    // run before queues are added.
    void initTestCase()
    {
        QVERIFY(m_printer.listen());
        QVERIFY(m_stalledPrinter.listen());
        m_stalledPrinter.hold();
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addRawQueue(WorkingQueue, m_printer.port()), qPrintable(m_cupsd.errorString()));
        QVERIFY2(m_cupsd.addRawQueue(StalledQueue, m_stalledPrinter.port()), qPrintable(m_cupsd.errorString()));

        // An empty template means the test data folder is missing, and every later test would fail
        // for that reason, so the run stops here.
        const QByteArray waybill = waybillTemplate(qEnvironmentVariable("ZR_TEST_DATA"));
        QVERIFY(!waybill.isEmpty());
        QVERIFY(m_shop.start());
        m_shop.route(QStringLiteral("/waybill.xml"), ScriptedHttpServer::Response::ok(waybill, "text/plain"));
        // Its script builds a string of about 1.08e9 'x' characters, which the client's template
        // worker is not allowed to hold.
        m_shop.route(QStringLiteral("/too-long.tpl"),
                     ScriptedHttpServer::Response::ok("<% var s = 'x'.repeat(1.08e9); %>", "text/plain"));
    }

    void init()
    {
        m_sandbox = std::make_unique<ClientSandbox>(QStringLiteral(ZR_CLIENT_PROGRAM));
        QVERIFY(m_sandbox->writeSettings());
        m_sandbox->useCupsd(m_cupsd);
    }

    // QtTest calls cleanup after each test function, even a failed one, so no sandbox carries
    // over.
    void cleanup() { m_sandbox.reset(); }

    void cleanupTestCase() { m_cupsd.stop(); }

    void exitWhileAPreviewFinishes()
    {
        ClientSocket page;
        QProcess *client = startClient(page);
        QVERIFY(client);
        const QString taskID = QStringLiteral("preview-at-exit");
        // Twenty labels, so "exit" comes while the first are written and the rest are not.
        QStringList codes;
        // The codes run from ZR7305551000DE to ZR7305551019DE. %1 is i padded to two digits with
        // '0'; for example, i = 7 gives "07".
        for (int i = 0; i < 20; ++i)
            codes << QStringLiteral("ZR73055510%1DE").arg(i, 2, 10, QLatin1Char('0'));
        page.send(waybillPreviewRequest(templateUrl(), WorkingQueue, taskID, QStringLiteral("image"), codes));
        // "exit" comes while the preview is being written: its first picture is there.
        const QDir output(m_sandbox->programFile(QStringLiteral("output")));
        // The wait is up to 30 s for any file in the output folder. On a timeout, the last 3000
        // log characters explain it.
        QVERIFY2(QTest::qWaitFor([&] { return !output.entryList(QDir::Files).isEmpty(); }, 30000),
                 qPrintable(m_sandbox->logText().right(3000)));
        page.send({{"cmd", "exit"}, {"requestID", "bye"}});

        // Both answers, then the close frame, then the end.
        QVERIFY2(page.waitForDisconnected(), qPrintable(processOutput(client)));
        // Taken after the disconnect, so it holds every message the client sent before closing.
        QList<QJsonObject> messages = page.messages();
        const auto has = [&](const std::function<bool(const QJsonObject &)> &match) {
            return std::any_of(messages.cbegin(), messages.cend(), match);
        };
        QVERIFY(has([](const QJsonObject &message) { return message.value("requestID") == "bye"; }));
        // The preview under way when "exit" came still ends in success with pictures: the client
        // finishes it before leaving.
        QVERIFY2(has([&](const QJsonObject &message) {
                     return message.value("taskID") == taskID && message.value("status") == "success"
                            && !message.value("previewImage").toArray().isEmpty();
                 }),
                 qPrintable(m_sandbox->logText().right(3000)));
        // The client closes the socket itself, as going away, rather than just dropping it.
        QCOMPARE(page.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        // A normal exit with code 0 shows the exit was orderly and not a crash.
        QVERIFY(waitForExit(client, 30000));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);
    }

    // A page's template asks for a string longer than its worker may hold:
    // its preview fails, the client lives and answers the next.
    void templateBeyondTheEnginesLargestAllocationLeavesTheClientRunning()
    {
        ClientSocket page;
        QProcess *client = startClient(page);
        QVERIFY(client);
        // Only logged: time to failure and peak memory are not checked.
        QElapsedTimer clock;
        clock.start();
        const QJsonObject failed =
            page.request(waybillPreviewRequest(m_shop.url(QStringLiteral("/too-long.tpl")), WorkingQueue,
                                               QStringLiteral("too-long"), QStringLiteral("image"),
                                               {QStringLiteral("ZR7305551005DE")}),
                         60000);
        // The peak is divided by 1024 × 1024 and labelled MiB.
        qInfo() << "failed in" << clock.elapsed() << "ms, client peak"
                << residentPeakOf(QString::number(client->processId())) / (1024 * 1024) << "MiB:" << failed;
        QVERIFY2(failed.value("status") == "failed", qPrintable(m_sandbox->logText().right(3000)));
        QCOMPARE(failed.value("msg").toString(), QStringLiteral("invalid template"));
        // The task's stored status gives the reason: the detail of its first document names the
        // memory limit.
        const QJsonObject status = page.request(
            {{"cmd", "getTaskStatus"}, {"requestID", "status"}, {"taskID", QJsonArray{QStringLiteral("too-long")}}});
        const QJsonObject document =
            status.value("printStatus").toArray().first().toObject().value("detailStatus").toArray().first().toObject();
        QVERIFY2(document.value("detail").toString().contains(QStringLiteral("MiB of memory and was stopped")),
                 qPrintable(QJsonDocument(status).toJson()));

        // A good template on the same client succeeds, and the process still runs, so the failure
        // stayed in the worker.
        const QJsonObject next = page.request(waybillPreviewRequest(templateUrl(), WorkingQueue,
                                                                    QStringLiteral("after-too-long"),
                                                                    QStringLiteral("image"),
                                                                    {QStringLiteral("ZR7305551006DE")}),
                                              60000);
        QVERIFY2(next.value("status") == "success", qPrintable(m_sandbox->logText().right(3000)));
        QCOMPARE(client->state(), QProcess::Running);
    }

    void killedDuringAPrintStartsAgain()
    {
        ClientSocket page;
        QProcess *first = startClient(page);
        QVERIFY(first);
        const QString stalled = QStringLiteral("stalled-print");
        // A "rendered" notification means the label was made and sent to cupsd, where the held
        // printer keeps it.
        page.send(waybillPrintRequest(templateUrl(), StalledQueue, stalled, {QStringLiteral("ZR7305551002DE")}));
        // Handed to the spooler, whose printer never takes it.
        QVERIFY2(!page.waitFor([&](const QJsonObject &message) {
                          return message.value("taskID") == stalled && message.value("taskStatus") == "rendered";
                      })
                      .isEmpty(),
                 qPrintable(m_sandbox->logText().right(3000)));
        // cupsd jobs carry the taskID as their title, so this confirms the job reached
        // StalledQueue.
        QVERIFY(QTest::qWaitFor([&] { return m_cupsd.jobTitles(StalledQueue).contains(stalled); }, 20000));

        // A second start while one runs is refused and leaves it alone.
        QProcess *second = m_sandbox->start();
        // The second instance cannot take the process mutex the first holds. It exits with 255 and
        // says so in its output.
        QVERIFY(waitForExit(second, 30000));
        QCOMPARE(second->exitCode(), 255);
        QVERIFY(processOutput(second).contains(QLatin1String("Failed to lock process mutex")));
        QCOMPARE(first->state(), QProcess::Running);

        // kill() sends SIGKILL, so the client gets no chance to shut down. Its database is left
        // exactly as the kill found it.
        first->kill();
        QVERIFY(waitForExit(first, 10000));
        QCOMPARE(first->exitStatus(), QProcess::CrashExit);

        ClientSocket again;
        QProcess *next = startClient(again);
        QVERIFY(next);
        // The restarted client answering with the program's version shows it came up in place of
        // the killed one.
        QCOMPARE(again.request({{"cmd", "getAgentInfo"}, {"requestID", "who"}}).value("version").toString(),
                 programVersion());
        // The database written by the killed client must still pass SQLite's integrity check.
        QCOMPARE(integrityCheck(m_sandbox->programFile(QStringLiteral("resources/print.db"))), QStringList{"ok"});

        const QString taskID = QStringLiteral("after-restart");
        // The count is taken first, so earlier tests' jobs on the shared listener do not satisfy
        // the wait below.
        const int before = m_printer.received().size();
        again.send(waybillPrintRequest(templateUrl(), WorkingQueue, taskID, {QStringLiteral("ZR7305551003DE")}));
        const QJsonObject end = again.waitForPrintEnd(taskID);
        QCOMPARE(end.value("taskStatus").toString(), QStringLiteral("printed"));
        QVERIFY(m_printer.waitForJobs(before + 1));
        QVERIFY(m_cupsd.jobTitles(WorkingQueue).contains(taskID));
    }

    // A page that asks as soon as the port opens, before the client has
    // read its printers from cupsd (here held back a second): its print and
    // its question about that printer wait for the printers and find it.
    void requestsAtStartFindTheirPrinter()
    {
        // Stopping cupsd keeps the client from reading its printers. The guard resumes cupsd if a
        // check below returns early.
        QVERIFY(::kill(pid_t(m_cupsd.pid()), SIGSTOP) == 0);
        auto resume = qScopeGuard([this] { ::kill(pid_t(m_cupsd.pid()), SIGCONT); });
        // Plain start, since startAndWait waits for queues that cannot be listed while cupsd is
        // stopped.
        QProcess *client = m_sandbox->start();
        ClientSocket page;
        QVERIFY2(page.connect(m_sandbox->webSocketUrl(), *client), qPrintable(processOutput(client)));
        const QString taskID = QStringLiteral("print-at-start");
        page.send(waybillPrintRequest(templateUrl(), WorkingQueue, taskID, {QStringLiteral("ZR7305551007DE")}));
        page.send({{"cmd", "getPrinterConfig"}, {"requestID", "config"}, {"printer", WorkingQueue}});
        // For one second, both requests sit in the client with no printer list to check them
        // against.
        QTest::qWait(1000);
        // Dismissed because cupsd is resumed just below and that call's result is checked.
        resume.dismiss();
        QVERIFY(::kill(pid_t(m_cupsd.pid()), SIGCONT) == 0);

        // The print's own answer must be success, meaning it waited for the printers rather than
        // rejecting an unknown queue.
        const QJsonObject accepted = page.waitFor(
            [&](const QJsonObject &message) { return message.value("cmd") == "print" && message.value("taskID") == taskID; });
        QVERIFY2(accepted.value("status") == "success", QJsonDocument(accepted).toJson().constData());
        const QJsonObject config = page.waitFor([](const QJsonObject &message) { return message.value("requestID") == "config"; });
        QVERIFY2(config.value("status") == "success", QJsonDocument(config).toJson().constData());
        QCOMPARE(config.value("printer").toObject().value("name").toString(), WorkingQueue);
        // The job then reaches cupsd, and its title is the taskID.
        QVERIFY(QTest::qWaitFor([&] { return m_cupsd.jobTitles(WorkingQueue).contains(taskID); }, 20000));
        // An orderly exit, so the next test's sandbox starts with no client left running.
        page.send({{"cmd", "exit"}, {"requestID", "bye"}});
        QVERIFY(page.waitForDisconnected());
        QVERIFY(waitForExit(client, 30000));
    }

    // cupsd stops answering (stopped, swapping, deadlocked): pages keep their
    // printers and their USB previews, and a stop still ends the client in
    // order within seconds. A print that waits for cupsd then fails as
    // blocked.
    void aStuckCupsdStallsNoPage()
    {
        const QString usb = QStringLiteral("USB label printer");
        // This printer is the client's own and not cupsd's; its previews must not wait for cupsd.
        m_sandbox->addUnpluggedUsbPrinter(usb);
        ClientSocket page;
        // Waits for all three names, so each one is listed before cupsd stops.
        QProcess *client = m_sandbox->startAndWait(page, {WorkingQueue, StalledQueue, usb});
        QVERIFY2(client, qPrintable(m_sandbox->startError()));

        // Only log text written after this length is searched below for the monitor's give-up
        // line.
        const qsizetype logBeforeStop = m_sandbox->logText().size();
        QVERIFY(::kill(pid_t(m_cupsd.pid()), SIGSTOP) == 0);
        // Const and never dismissed, so cupsd resumes when the test returns, whether it passes or
        // fails.
        const auto resume = qScopeGuard([this] { ::kill(pid_t(m_cupsd.pid()), SIGCONT); });
        // The monitor's next look at cupsd is under way and stuck.
        QTest::qWait(1500);

        QElapsedTimer answered;
        answered.start();
        // The list must come, with every printer, within 30 s while cupsd does not answer.
        const QJsonObject printers = page.request({{"cmd", "getPrinters"}, {"requestID", "list"}}, 30000);
        // Taken with milliseconds, for comparison with the second-resolution log time below.
        const QDateTime listed = QDateTime::currentDateTime();
        QStringList names;
        for (const QJsonValue &entry : printers.value("printers").toArray())
            names << entry.toObject().value("name").toString();
        qInfo() << "getPrinters answered after" << answered.elapsed() << "ms:" << names;
        for (const QString &name : {WorkingQueue, StalledQueue, usb})
            QVERIFY2(names.contains(name), qPrintable(names.join(", ")));

        answered.restart();
        const QString preview = QStringLiteral("usb-preview-while-stuck");
        page.send(waybillPreviewRequest(templateUrl(), usb, preview, QStringLiteral("image"),
                                        {QStringLiteral("ZR7305551005DE")}));
        // Only the message carrying previewImage ends this wait, not the preview's other messages.
        const QJsonObject previewed = page.waitFor(
            [&](const QJsonObject &message) { return message.value("taskID") == preview && message.contains("previewImage"); },
            60000);
        const QDateTime previewDone = QDateTime::currentDateTime();
        qInfo() << "USB preview answered after" << answered.elapsed() << "ms";
        QVERIFY2(previewed.value("status") == "success", qPrintable(m_sandbox->logText().right(3000)));

        const QString waiting = QStringLiteral("print-while-stuck");
        // The print is accepted at once. Its end comes only at shutdown, as checked below.
        page.send(waybillPrintRequest(templateUrl(), WorkingQueue, waiting, {QStringLiteral("ZR7305551006DE")}));
        QVERIFY(!page.waitFor([&](const QJsonObject &message) {
                         return message.value("taskID") == waiting && message.value("status") == "success";
                     })
                     .isEmpty());
        // Its label is made and waits for cupsd.
        QVERIFY(QTest::qWaitFor(
            [&] { return m_sandbox->logText().contains("Task \"" + waiting + "\" finish download"); }, 20000));

        QElapsedTimer stopping;
        stopping.start();
        // terminate() sends SIGTERM, which must lead to an orderly exit with code 0.
        client->terminate();
        QVERIFY2(waitForExit(client, 15000), qPrintable(m_sandbox->logText().right(3000)));
        qInfo() << "ended" << stopping.elapsed() << "ms after SIGTERM";
        // The wait allows 15 s so that a slow exit is reported with its time instead of as a
        // timeout.
        QVERIFY2(stopping.elapsed() < 10000, qPrintable(QString::number(stopping.elapsed())));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);
        const QString log = m_sandbox->logText();
        // Neither answer waited for the monitor's stuck call: both came
        // before it gave up, as the client logged it (to the second), or it
        // gave up only once the client was stopping and logged nothing.
        const QRegularExpression gaveUp(QStringLiteral(R"(printer_monitor\.cpp:\d+ The spooler does not answer)"));
        // The strict comparison is against a time cut to the second. An answer at S.400 with a
        // give-up logged at second S fails, so each answer must come in an earlier second.
        const QDateTime monitorGaveUp = firstLineTime(log.mid(logBeforeStop), gaveUp);
        qInfo() << "the monitor's stuck call gave up at" << monitorGaveUp << "; answered at" << listed << previewDone;
        // Invalid when no give-up line follows the stop. The monitor then gave up only while the
        // client stopped, and there is nothing to compare.
        if (monitorGaveUp.isValid()) {
            QVERIFY2(listed < monitorGaveUp, qPrintable(listed.toString(Qt::ISODateWithMs)));
            QVERIFY2(previewDone < monitorGaveUp, qPrintable(previewDone.toString(Qt::ISODateWithMs)));
        }
        // The print that waited for cupsd ended as blocked, and is recorded so.
        QVERIFY2(log.contains("Finishing task \"" + waiting + "\" 22"),
                 qPrintable(log.split('\n').filter(waiting).join('\n')));
        // Its page heard so before the connection closed.
        page.waitForDisconnected(5000);
        // The disconnect wait's result is ignored: the messages are taken either way, and the
        // check below decides.
        const QList<QJsonObject> heard = page.messages();
        QVERIFY2(std::any_of(heard.cbegin(), heard.cend(),
                             [&](const QJsonObject &message) {
                                 // Code 22 is the blocked end the log line above recorded.
                                 return message.value("taskID") == waiting
                                     && message.value("taskStatus") == "failed"
                                     && message.value("errorCode").toInt() == 22;
                             }),
                 qPrintable(page.frames().join('\n').right(3000)));
    }

    // The packer cancels a label that waits in a stopped queue: the page
    // hears it failed, and never that it printed.
    void cancelledPrintFails()
    {
        // The queue's printer accepts jobs, but the queue itself does not print, so the job waits
        // in cupsd until it is cancelled.
        const QString queue = QStringLiteral("Paused");
        QVERIFY2(m_cupsd.addRawQueue(queue, m_printer.port()) && m_cupsd.setPrinting(queue, false),
                 qPrintable(m_cupsd.errorString()));
        ClientSocket page;
        QProcess *client = startClient(page);
        QVERIFY(client);
        // startClient waits only for the two standard queues, so this one is awaited separately.
        QVERIFY(page.waitForPrinter(queue));

        const QString taskID = QStringLiteral("cancelled-print");
        page.send(waybillPrintRequest(templateUrl(), queue, taskID, {QStringLiteral("ZR7305551004DE")}));
        QVERIFY2(!page.waitFor([&](const QJsonObject &message) {
                          return message.value("taskID") == taskID && message.value("taskStatus") == "rendered";
                      })
                      .isEmpty(),
                 qPrintable(m_sandbox->logText().right(3000)));
        QVERIFY(QTest::qWaitFor([&] { return m_cupsd.jobTitles(queue).contains(taskID); }, 20000));
        // Cancelled by title in cupsd, outside the client.
        QVERIFY2(m_cupsd.cancelJob(queue, taskID), qPrintable(m_cupsd.errorString()));

        // The end must be a failure with 25 and "print job delete", never printed.
        const QJsonObject end = page.waitForPrintEnd(taskID, 20000);
        QVERIFY2(end.value("taskStatus") == "failed", qPrintable(m_sandbox->logText().right(3000)));
        QCOMPARE(end.value("errorCode").toInt(), 25);
        QCOMPARE(end.value("msg").toString(), QStringLiteral("print job delete"));
        // The stored status of the task's document records the cancel too.
        const QJsonObject status =
            page.request({{"cmd", "getTaskStatus"}, {"requestID", "status"}, {"taskID", QJsonArray{taskID}}});
        const QJsonValue document =
            status.value("printStatus").toArray().first().toObject().value("detailStatus").toArray().first();
        QCOMPARE(document.toObject().value("status").toString(), QStringLiteral("canceled"));
    }

    // A queue deleted in cupsd while two pages' prints are in flight: the
    // one printed stays printed, and every other print is answered once,
    // failed with 5 and why; "getTaskStatus" still finds each.
    void aQueueDeletedInCupsdAnswersEveryPrint()
    {
        const QString queue = QStringLiteral("Doomed");
        QVERIFY2(m_cupsd.addRawQueue(queue, m_printer.port()), qPrintable(m_cupsd.errorString()));
        // Their template comes only once the queue has gone.
        ScriptedHttpServer::Response held =
            ScriptedHttpServer::Response::ok(waybillTemplate(qEnvironmentVariable("ZR_TEST_DATA")), "text/plain");
        // A held response is sent only when releaseHeld runs, so these prints wait on their
        // template while the queue is deleted.
        held.held = true;
        m_shop.route(QStringLiteral("/held-waybill.xml"), held);
        const QUrl heldTemplate = m_shop.url(QStringLiteral("/held-waybill.xml"));
        // Releases held responses even if a check returns early, so no request stays pending into
        // later tests.
        const auto release = qScopeGuard([this] { m_shop.releaseHeld(); });

        ClientSocket shop;
        QProcess *client = m_sandbox->startAndWait(shop, {queue});
        QVERIFY(client);
        // A second page with a different origin, so prints from two pages are in flight at once.
        ClientSocket other({}, QStringLiteral("https://other.test"));
        QVERIFY(other.connect(m_sandbox->webSocketUrl(), *client));

        const QString printedID = QStringLiteral("doomed-printed");
        // Printed before the deletion, and it must stay the only end for that task.
        shop.send(waybillPrintRequest(templateUrl(), queue, printedID, {QStringLiteral("ZR7305551010DE")}));
        QCOMPARE(shop.waitForPrintEnd(printedID).value("taskStatus").toString(), QStringLiteral("printed"));

        QMap<ClientSocket *, QStringList> waiting;
        // Tasks 1 to 3 go to shop and 4 to 7 to other, three and four tasks. For example, i = 5
        // goes to other as "doomed-5" with code ZR7305551025DE.
        for (int i = 1; i <= 7; ++i) {
            ClientSocket *page = i <= 3 ? &shop : &other;
            const QString taskID = QStringLiteral("doomed-%1").arg(i);
            page->send(waybillPrintRequest(heldTemplate, queue, taskID, {QStringLiteral("ZR73055510%1DE").arg(20 + i)}));
            // Each print is accepted before the next is sent, so all seven are waiting when the
            // queue goes.
            QCOMPARE(page->waitFor([&](const QJsonObject &message) {
                             return message.value("taskID") == taskID && message.value("cmd") == "print";
                         })
                         .value("status")
                         .toString(),
                     QStringLiteral("success"));
            waiting[page].append(taskID);
        }
        // This is done while all seven still wait on the held template.
        QVERIFY2(m_cupsd.deleteQueue(queue), qPrintable(m_cupsd.errorString()));

        for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
            for (const QString &taskID : it.value()) {
                // Each must fail with 5 and a detail saying the queue was removed.
                const QJsonObject end = it.key()->waitForPrintEnd(taskID, 60000);
                QVERIFY2(end.value("taskStatus") == "failed", qPrintable(m_sandbox->logText().right(3000)));
                QCOMPARE(end.value("errorCode").toInt(), 5);
                const QJsonObject document = end.value("printStatus").toArray().first().toObject();
                QVERIFY2(document.value("detail").toString().contains("was removed"),
                         qPrintable(document.value("detail").toString()));
            }
        }
        // The templates now arrive for prints that have already failed. The two-second wait gives
        // the client time to crash or to answer again.
        m_shop.releaseHeld();
        QTest::qWait(2000);
        QVERIFY2(client->state() == QProcess::Running, qPrintable(m_sandbox->logText().right(3000)));
        // Once each, and the printed one never failed.
        for (ClientSocket *page : {&shop, &other}) {
            QMap<QString, int> ends;
            // Counts each task's ends, that is, results other than "rendered". A second failure,
            // or a failure after "printed", would raise a count above 1.
            for (const QJsonObject &message : page->messages()) {
                if (message.value("cmd") == "notifyPrintResult" && message.value("taskStatus") != "rendered")
                    ++ends[message.value("taskID").toString()];
            }
            for (const QString &taskID : waiting.value(page))
                QCOMPARE(ends.value(taskID), 1);
            if (page == &shop)
                QCOMPARE(ends.value(printedID), 1);
        }
        const QJsonObject status = shop.request(
            {{"cmd", "getTaskStatus"},
             {"requestID", "status"},
             {"taskID", QJsonArray::fromStringList(QStringList{printedID} + waiting.value(&shop))}});
        // Four per page: shop's printed task plus its three, and other's four, each still found
        // after the queue is gone.
        QVERIFY2(status.value("printStatus").toArray().size() == 4, QJsonDocument(status).toJson().constData());
        QCOMPARE(other.request({{"cmd", "getTaskStatus"},
                                {"requestID", "status"},
                                {"taskID", QJsonArray::fromStringList(waiting.value(&other))}})
                     .value("printStatus")
                     .toArray()
                     .size(),
                 4);
    }
};

// Supplies main, which creates the application and runs the slots in order, with init and cleanup
// around each test.
QTEST_MAIN(TestAcceptanceLifecycle)
#include "tst_acceptance_lifecycle.moc"
