/*
 * Tests remote print tasks against a fake peer that stands in for the far end of the remote link.
 * Each test starts a PrintingService whose only adapter is a remote one. The fake peer answers
 * each print request with the replies stored in m_answers under that task's ID. submit() records
 * every message a task sends to the page, and the task's state at that moment, in m_messages and
 * m_states. init() resets timings and starts a fresh peer before each test, and cleanup() tears
 * down the service before the relay and the peer.
 */
#include "request_data.h"

#include "fake_peer.h"
#include "adapter/printer_adapter_remote.h"
#include "adapter/remote/remote_connection.h"
#include "adapter/remote/remote_message_processor.h"
#include "configuration.h"
#include "no_driver_printer_config.h"
#include "print_task_factory.h"
#include "print_task_remote.h"
#include "printer/printer_with_remote.h"
#include "printing_service.h"
#include "temp_program_folder.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The last segment, "A", is what the peer receives as the printer name. The port is not in the
// name; it comes from setPortForTests.
const QString kPrinter = QStringLiteral("ZRPrinter\\127.0.0.1\\A");
// No address in the name: its connection never opens.
const QString kUnreachable = QStringLiteral("ZRPrinter\\printhost\\B");
// Used both as the document's template and as templateURL inside the sealed content, so the two
// agree.
const QUrl kTemplate(QStringLiteral("https://gw.test/template/standard/42"));
// Content as the page sent it; the peer decrypts it with its own keys.
const QJsonObject kSealedContent{{"encryptedData", "AES:q83vEjRWeJA+/w=="},
                                 {"templateURL", kTemplate.toString()},
                                 {"ver", "v2"}};

// Builds the peer's reply to a print request. Its requestID matches the "R1" the page's request
// carries, and msg is empty unless given.
QJsonObject printReply(const QString &taskID, const QString &status, const QString &msg = {})
{
    return {{"cmd", "print"}, {"requestID", "R1"}, {"taskID", taskID}, {"status", status}, {"msg", msg}};
}

// Builds a later result notice from the peer. Its status goes under "taskStatus", not "status" as
// in printReply.
QJsonObject result(const QString &taskID, const QString &taskStatus)
{
    return {{"cmd", "notifyPrintResult"}, {"requestID", "R1"}, {"taskID", taskID}, {"taskStatus", taskStatus},
            {"printer", "A"}};
}

using Messages = QVector<QJsonObject>;

} // namespace

class TestPrintTaskRemote : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    QNetworkAccessManager m_nam;
    // Recreated in every init() and destroyed in cleanup() after the service, so each test talks
    // to a fresh peer.
    std::unique_ptr<FakePeer> m_peer;
    // Set only when startService(true) is called; otherwise printers connect to the peer directly.
    std::unique_ptr<TcpRelay> m_relay;
    // Owned by the test and deleted in cleanup().
    PrintingService *m_service = nullptr;
    // What the peer answers to each task's request.
    QMap<QString, Messages> m_answers;
    // What each task told the page, and its state when it did.
    QMap<QString, Messages> m_messages;
    // Kept in step with m_messages: entry i here is the task's state when it sent message i there.
    QMap<QString, QVector<int>> m_states;

    // Starts the service over a remote adapter whose configured printers
    // reach the peer, through a relay when asked.
    void startService(bool relayed = false)
    {
        // The port must be chosen before the service is built, because the adapter's connections
        // read it when they are created.
        quint16 port = m_peer->port();
        if (relayed) {
            m_relay = std::make_unique<TcpRelay>(port);
            QVERIFY(m_relay->start());
            port = m_relay->port();
        }
        RemoteConnection::setPortForTests(port);
        // The first two adapter slots are null, so only remote printers are created.
        m_service = new PrintingService(&m_nam, {nullptr, nullptr, new PrinterAdapterRemote});
        // Waits until both configured printers exist. printer() returns null until then.
        QTRY_VERIFY(printer(kPrinter) && printer(kUnreachable));
        // Only kPrinter can connect; kUnreachable has no address.
        QTRY_VERIFY(printer(kPrinter)->connection()->isConnected());
    }

    PrinterWithRemote *printer(const QString &name) const
    {
        // Returns null if no printer has that name or it is not a PrinterWithRemote.
        return qobject_cast<PrinterWithRemote *>(m_service->printerManager()->findPrinter(name));
    }

    // Accepted, started and queued as the message processor does it.
    PrintTask *submit(const QString &taskID, const QString &printerName = kPrinter, const Site &site = {})
    {
        // The template content with field to=x is replaced below by the sealed content. That
        // sealed content is what the peer actually receives.
        PrintTask::TaskData data = requestData(printerName, {{templateContent(kTemplate, {{"to", "x"}})}});
        data.taskID = taskID;
        data.site = site;
        data.documents[0].rawContents = {kSealedContent};
        // The second element of the result is null when the service refuses the task, for example
        // a duplicate ID.
        PrintTask *task = std::get<1>(m_service->handlePrintTaskData(data));
        if (!task)
            return nullptr;
        // Connected before start() and addToQueue(), so no message sent while starting or queuing
        // is missed.
        connect(task, &PrintTask::sendMessage, this, [this, task](const QJsonObject &message) {
            m_messages[task->taskID()].append(message);
            // The state is read at emission time, so m_states shows the state each message was
            // sent in.
            m_states[task->taskID()].append(task->taskState());
        });
        task->start();
        task->addToQueue();
        return task;
    }

    // Every request the peer received whose cmd is "print", in arrival order.
    QList<QJsonObject> printRequests() const { return m_peer->received(QStringLiteral("print")); }

    // Matches on the nested task.taskID, because the top-level requestID is "R1" for every task.
    bool requested(const QString &taskID) const
    {
        for (const QJsonObject &request : printRequests())
            if (request.value("task").toObject().value("taskID") == taskID)
                return true;
        return false;
    }

    // The one message a task that got no answer sends the page.
    static void checkFailedAlone(const PrintTask *task, const Messages &messages, const QString &cmd,
                                 const QString &cause)
    {
        QCOMPARE(task->taskState(), int(PrintTask::Failed));
        QCOMPARE(task->error().code(), Error::SyntaxError);
        QCOMPARE(task->error().detail(), cause);
        // Guards the last() call below, which needs at least one message.
        QVERIFY(!messages.isEmpty());
        // Only the last message is checked, so earlier replies (such as an accepted print) may
        // come before the failure.
        const QJsonObject message = messages.last();
        QCOMPARE(message.value("cmd").toString(), cmd);
        QCOMPARE(message.value("requestID").toString(), QStringLiteral("R1"));
        QCOMPARE(message.value("taskID").toString(), task->taskID());
        QCOMPARE(message.value("msg").toString(), cause);
        // print replies carry their status under "status", notifyPrintResult under "taskStatus",
        // as the helpers above build them.
        const QString statusKey = cmd == QLatin1String("print") ? QStringLiteral("status") : QStringLiteral("taskStatus");
        QCOMPARE(message.value(statusKey).toString(), QStringLiteral("failed"));
    }

    // The one answer of a task that waited when its peer went.
    static void checkGone(const PrintTask *task, const Messages &messages)
    {
        // Exactly one message: the task was never sent, so nothing else can reach the page.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(task->taskState(), int(PrintTask::Failed));
        QCOMPARE(task->error().code(), Error::InvalidPrinter);
        const QString detail = QStringLiteral("the peer of printer %1 went away before the task was sent").arg(kPrinter);
        QCOMPARE(task->error().detail(), detail);
        QCOMPARE(messages.first().value("cmd").toString(), QStringLiteral("print"));
        QCOMPARE(messages.first().value("taskID").toString(), task->taskID());
        QCOMPARE(messages.first().value("status").toString(), QStringLiteral("failed"));
        // msg holds the generic text for the error code, while detail names the printer.
        QCOMPARE(messages.first().value("msg").toString(), Error::messageFor(Error::InvalidPrinter));
        QCOMPARE(messages.first().value("detail").toString(), detail);
    }

private slots:
    // Runs once for the whole run, so both printers stay in the remote config for every test. Each
    // name is also used as the entry's second field.
    void initTestCase()
    {
        NoDriverPrinterConfig *section = Configuration::instance()->remotePrinterConfig();
        for (const QString &name : {kPrinter, kUnreachable})
            section->addPrinter({name, name});
    }

    void init()
    {
        // Reset in every test because individual tests shorten these settings.
        RemoteConnection::setTimingsForTests(50, 1000, 1000);
        RemoteConnection::setKeepAliveForTests(30000, 60000);
        // Kept long, so only unansweredRequestFails, which shortens it, sees a task time out.
        PrintTaskRemote::setAnswerTimeoutForTests(30000);
        m_answers.clear();
        m_messages.clear();
        m_states.clear();
        m_peer = std::make_unique<FakePeer>();
        QVERIFY(m_peer->start());
        // The peer calls this for each text it receives and sends back each returned string. Only
        // print requests get answers, taken from m_answers by the nested taskID. A task with no
        // entry is left unanswered.
        m_peer->script = [this](const QString &text) {
            const QJsonObject request = parseJson(text);
            QStringList answers;
            if (request.value("cmd").toString() == QLatin1String("print")) {
                for (const QJsonObject &answer : m_answers.value(request.value("task").toObject().value("taskID").toString()))
                    answers.append(compactJson(answer));
            }
            return answers;
        };
    }

    void cleanup()
    {
        // The service goes first, while the peer is still up.
        delete m_service;
        m_service = nullptr;
        // Runs deleteLater() deletions now, so no object queued for deletion outlives this test's
        // peer or leaks into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The relay forwards to the peer's port, so it is torn down before the peer.
        m_relay.reset();
        m_peer.reset();
    }

    void peerGetsThePagesRequest()
    {
        startService();
        PrintTask *task = submit("T1");
        // A task for a remote printer is created as a PrintTaskRemote.
        QVERIFY(qobject_cast<PrintTaskRemote *>(task));
        QTRY_COMPARE(printRequests().size(), 1);
        const QJsonObject request = printRequests().first();
        QCOMPARE(request.value("requestID").toString(), QStringLiteral("R1"));
        const QJsonObject sent = request.value("task").toObject();
        QCOMPARE(sent.value("taskID").toString(), QStringLiteral("T1"));
        QCOMPARE(sent.value("printer").toString(), QStringLiteral("A"));
        const QJsonArray contents = sent.value("documents").toArray().first().toObject().value("contents").toArray();
        // The peer gets the page's sealed content unchanged, not the template content submit()
        // started from.
        QCOMPARE(contents, QJsonArray{kSealedContent});
        // No answers were stored for T1, so the task stays in the state it had when it was sent.
        QCOMPARE(task->taskState(), int(PrintTask::Received));
    }

    void peerRepliesAreRelayed_data()
    {
        QTest::addColumn<Messages>("replies");
        // The task's state when each reply was relayed, in order.
        QTest::addColumn<QVector<int>>("states");
        // Expected counts of finishRender and taskPrintAddContent emissions. nextStarts says
        // whether T2's request is sent.
        QTest::addColumn<int>("renders");
        QTest::addColumn<int>("finishes");
        QTest::addColumn<bool>("nextStarts");

        QTest::newRow("accepted, rendered, printed")
            << Messages{printReply("T1", "success"), result("T1", "rendered"), result("T1", "printed")}
            << QVector<int>{4, 7, 8} << 1 << 1 << true;
        QTest::newRow("canceled") << Messages{printReply("T1", "canceled", "canceled by user")}
                                  << QVector<int>{9} << 0 << 1 << true;
        QJsonObject noKey = printReply("T1", "failed", "invalid encrypted data");
        // The extra field must be relayed unchanged, since each message is compared with its reply
        // as a whole.
        noKey.insert("errorCode", 28);
        QTest::newRow("peer has no key") << Messages{noKey}
                                         << QVector<int>{9} << 0 << 1 << true;
        QTest::newRow("accepted, then failed")
            << Messages{printReply("T1", "success"), result("T1", "failed")} << QVector<int>{4, 9} << 0 << 1 << true;
        // A reply with another cmd is still passed to the page. But it leaves the task's state as
        // it was, and the queue never moves on to T2.
        QTest::newRow("another cmd") << Messages{{{"cmd", "getTaskStatus"}, {"taskID", "T1"}}} << QVector<int>{0}
                                     << 0 << 0 << false;
        // Each rendered notice emits finishRender again, with no finish, yet T2 is still sent.
        QTest::newRow("rendered twice")
            << Messages{printReply("T1", "success"), result("T1", "rendered"), result("T1", "rendered")}
            << QVector<int>{4, 7, 7} << 2 << 0 << true;
    }

    void peerRepliesAreRelayed()
    {
        QFETCH(Messages, replies);
        QFETCH(QVector<int>, states);
        QFETCH(int, renders);
        QFETCH(int, finishes);
        QFETCH(bool, nextStarts);
        m_answers["T1"] = replies;
        startService();
        Printer *queue = printer(kPrinter);
        QSignalSpy rendered(queue, &PrintTaskQueue::finishRender);
        QSignalSpy finished(m_service, &PrintingService::taskPrintAddContent);

        PrintTask *task = submit("T1");
        submit("T2");
        // Waits until as many messages as replies arrive. The next line checks they came verbatim
        // and in order.
        QTRY_COMPARE(m_messages.value("T1").size(), replies.size());
        QCOMPARE(m_messages.value("T1"), replies);
        QCOMPARE(m_states.value("T1"), states);
        QCOMPARE(rendered.size(), renders);
        QCOMPARE(finished.size(), finishes);
        // Only a task whose last recorded state is Failed carries SyntaxError; every other row
        // expects NoError.
        QCOMPARE(task->error().code(), states.last() == PrintTask::Failed ? Error::SyntaxError : Error::NoError);
        if (nextStarts) {
            QTRY_VERIFY(requested("T2"));
        } else {
            // An absence cannot be polled for, so the test waits a fixed time that would let T2's
            // request go out if it were going to.
            QTest::qWait(200);
            QVERIFY(!requested("T2"));
        }
    }

    // A printer whose name holds no address fails each task at once.
    void unsentRequestFails()
    {
        startService();
        PrintTask *first = submit("T1", kUnreachable);
        PrintTask *second = submit("T2", kUnreachable);
        // T1 was submitted first, so once T2 has its message, T1 is checked without waiting.
        QTRY_COMPARE(m_messages.value("T2").size(), 1);
        QCOMPARE(m_messages.value("T1").size(), 1);
        checkFailedAlone(first, m_messages.value("T1"), "print", "not connected");
        checkFailedAlone(second, m_messages.value("T2"), "print", "not connected");
        // No request reaches the peer, since the connection never opened.
        QVERIFY(printRequests().isEmpty());
    }

    void unansweredRequestFails()
    {
        // Set before the service starts, so T1's request times out within the QTRY wait.
        PrintTaskRemote::setAnswerTimeoutForTests(300);
        m_answers["T2"] = {printReply("T2", "success")};
        startService();
        PrintTask *first = submit("T1");
        PrintTask *second = submit("T2");
        QTRY_COMPARE(m_messages.value("T1").size(), 1);
        checkFailedAlone(first, m_messages.value("T1"), "print", "no answer from the peer");
        QTRY_COMPARE(m_messages.value("T2"), Messages{printReply("T2", "success")});
        // T2 was accepted, so it moves on past the state it was sent in.
        QCOMPARE(second->taskState(), int(PrintTask::DownloadingResources));
        // The peer answering late still reaches the page.
        m_peer->send(compactJson(printReply("T1", "success")));
        // The late reply is relayed as a second message, on top of the timeout failure.
        QTRY_COMPARE(m_messages.value("T1").size(), 2);
    }

    // The peer knows tasks by ID alone, and echoes nothing else: while one
    // site's task of an ID is held, another site's task of that ID for a
    // peer is refused as a duplicate, rather than sent and answered with
    // the first one's replies.
    void aPeerNeverAnswersOneSitesTaskWithAnothers()
    {
        m_answers["T1"] = {printReply("T1", "success")};
        startService();
        const Site shop = Site::named(QStringLiteral("https://shop.test"));
        const Site other = Site::named(QStringLiteral("https://other.test"));
        PrintTask *first = submit("T1", kPrinter, shop);
        QVERIFY(first);
        QTRY_COMPARE(m_messages.value("T1").size(), 1);
        PrintTask::TaskData data = requestData(kPrinter, {{templateContent(kTemplate, {{"to", "y"}})}});
        data.taskID = QStringLiteral("T1");
        data.site = other;
        // Same ID, same printer, another site: refused before any request is sent.
        const auto [error, second] = m_service->handlePrintTaskData(data);
        QVERIFY(!second);
        QCOMPARE(error.code(), Error::DuplicatedTaskId);
        QCOMPARE(printRequests().size(), 1);
        QCOMPARE(m_messages.value("T1"), Messages{printReply("T1", "success")});
        // The held task keeps its own site after the refusal.
        QCOMPARE(first->site(), shop);
    }

    void lostPeerFailsTheTask_data()
    {
        // Whether the link is lost silently through the relay, or the peer quits outright.
        QTest::addColumn<bool>("silent");
        QTest::newRow("peer quits") << false;
        QTest::newRow("peer goes silent") << true;
    }

    // The task the peer took fails once the link is gone; the next one
    // finds it down, and the reopened link carries the one after.
    void lostPeerFailsTheTask()
    {
        QFETCH(bool, silent);
        if (silent)
            RemoteConnection::setKeepAliveForTests(50, 300);
        m_answers["T1"] = {printReply("T1", "success")};
        m_answers["T3"] = {printReply("T3", "success")};
        // Only the silent case uses a relay, because only a relay can be cut while the peer keeps
        // running.
        startService(silent);
        PrintTask *first = submit("T1");
        PrintTask *second = submit("T2");
        QTRY_COMPARE(m_messages.value("T1").size(), 1);

        if (silent) {
            m_relay->cutOff();
        } else {
            m_peer->stop();
            // On a busy machine the port can be held for a moment by a
            // connection another program made meanwhile.
            QVERIFY(QTest::qWaitFor([this] { return m_peer->start(); }, 30000));
        }
        QTRY_COMPARE(m_messages.value("T1").size(), 2);
        checkFailedAlone(first, m_messages.value("T1"), "notifyPrintResult", "disconnected from the peer");
        // T2 was still waiting behind T1 and was never sent, so it gets the single "gone" answer.
        QTRY_COMPARE(m_messages.value("T2").size(), 1);
        checkGone(second, m_messages.value("T2"));

        QTRY_VERIFY(printer(kPrinter)->connection()->isConnected());
        submit("T3");
        QTRY_COMPARE(m_messages.value("T3"), Messages{printReply("T3", "success")});
        // Reconnecting sends T1 nothing further.
        QCOMPARE(m_messages.value("T1").size(), 2);
    }

    // A peer gone is a printer gone, whether its queue draws or is held:
    // each task it had not been sent is answered once, stays findable,
    // and is never sent, not after a resume nor once the link is back.
    void aLostPeersWaitingTasksAreAnsweredOnce()
    {
        m_answers["T1"] = {printReply("T1", "success")};
        startService();
        PrintTask *sent = submit("T1");
        QTRY_COMPARE(m_messages.value("T1").size(), 1);
        PrinterWithRemote *peerPrinter = printer(kPrinter);
        // Holds the queue, so T2 and T3 stay unsent.
        peerPrinter->suspend();
        const Site other = Site::named(QStringLiteral("https://other.test"));
        PrintTask *waiting = submit("T2");
        PrintTask *otherSite = submit("T3", kPrinter, other);
        QVERIFY(waiting && otherSite);

        m_peer->stop();
        QTRY_COMPARE(m_messages.value("T1").size(), 2);
        checkFailedAlone(sent, m_messages.value("T1"), "notifyPrintResult", "disconnected from the peer");
        QTRY_COMPARE(m_messages.value("T2").size(), 1);
        checkGone(waiting, m_messages.value("T2"));
        checkGone(otherSite, m_messages.value("T3"));
        PrinterManager *manager = m_service->printerManager();
        // Site() matches the default site submit() gives T2. Failed tasks stay findable by (site,
        // ID).
        QCOMPARE(manager->findTaskInAllPrinters({Site(), QStringLiteral("T2")}), waiting);
        QCOMPARE(manager->findTaskInAllPrinters({other, QStringLiteral("T3")}), otherSite);

        QVERIFY(QTest::qWaitFor([this] { return m_peer->start(); }, 30000));
        QTRY_VERIFY(peerPrinter->connection()->isConnected());
        peerPrinter->resume();
        m_answers["T4"] = {printReply("T4", "success")};
        submit("T4");
        QTRY_COMPARE(m_messages.value("T4"), Messages{printReply("T4", "success")});
        // Neither resuming nor reconnecting sends the failed tasks, and checkGone's size check
        // shows they were not answered a second time.
        QVERIFY(!requested("T2") && !requested("T3"));
        checkGone(waiting, m_messages.value("T2"));
        checkGone(otherSite, m_messages.value("T3"));
    }

    // Deleted by the user, a peer's printer answers each task it had not
    // sent, once; they are still found and never sent.
    void aPrinterTheUserDeletesKeepsItsTasksFound()
    {
        // Puts kPrinter's config entry back however the test ends, so later tests still find the
        // printer.
        const auto restore = qScopeGuard(
            [] { Configuration::instance()->remotePrinterConfig()->addPrinter({kPrinter, kPrinter}); });
        startService();
        printer(kPrinter)->suspend();
        PrintTask *waiting = submit("T1");
        QVERIFY(waiting);
        m_service->printerManager()->userDeletePrinter(kPrinter);
        QVERIFY(!printer(kPrinter));
        // Checked without waiting: the waiting task is answered during userDeletePrinter() itself.
        QCOMPARE(m_messages.value("T1").size(), 1);
        QCOMPARE(m_messages.value("T1").first().value("detail").toString(),
                 QStringLiteral("the printer %1 was removed before the task was drawn").arg(kPrinter));
        QCOMPARE(m_service->printerManager()->findTaskInAllPrinters({Site(), QStringLiteral("T1")}), waiting);
        QCOMPARE(waiting->error().code(), Error::InvalidPrinter);
        // Gives time for any stray request before checking that none was sent.
        QTest::qWait(100);
        QVERIFY(!requested("T1"));
        QCOMPARE(m_messages.value("T1").size(), 1);
    }
};

QTEST_MAIN(TestPrintTaskRemote)
#include "tst_print_task_remote.moc"
