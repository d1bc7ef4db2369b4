/*
 * Tests RemoteConnection, RemoteConnectionPool and PrinterWithRemote against a FakePeer listening
 * on loopback. init shortens the timers, starts a fresh peer and points new connections at its
 * port; cleanup destroys the peer after each test. boundPrinter links a printer and a connection
 * in both directions, and queuedTask gives a printer a RecordingTask whose receiveTaskData signal
 * shows which replies reach it. The tests check the one listing request sent on connect, how
 * replies are routed by taskID, how raw data is sent, how waits to reopen grow and reset,
 * reopening on a hello, dropping a silent peer, and when the pool keeps or deletes a connection.
 */
#include "adapter/remote/remote_connection.h"
#include "adapter/remote/remote_connection_pool.h"
#include "adapter/remote/remote_message_processor.h"
#include "fake_peer.h"
#include "log_capture.h"
#include "printer/printer_with_remote.h"
#include "recording_task.h"
#include "temp_program_folder.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

QJsonObject printersReply(const QString &status, const QJsonArray &printers)
{
    return {{"cmd", "getLocalPrinters"}, {"requestID", "1"}, {"status", status},
            {"printers", printers}};
}

} // namespace

class TestRemoteConnection : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    std::unique_ptr<FakePeer> m_peer;

    // The printer is named from the connection's host and the given name, and it is registered on
    // both sides. Destroying the returned printer unbinds it, as closedPortGivesError shows
    // through printerCount.
    std::unique_ptr<PrinterWithRemote> boundPrinter(RemoteConnection &connection, const QString &name)
    {
        auto printer = std::make_unique<PrinterWithRemote>(
            RemoteMessageProcessor::remotePrinterName(connection.host(), name));
        printer->setConnection(&connection);
        connection.addPrinter(printer.get());
        return printer;
    }

    // The task is parented to the printer, so it is destroyed with it. The raw pointer is only for
    // attaching spies.
    static RecordingTask *queuedTask(PrinterWithRemote &printer, const QString &taskID)
    {
        auto *task = new RecordingTask(RecordingTask::dataWithId(taskID), &printer);
        printer.addTask(task);
        return task;
    }

private slots:
    void init()
    {
        // Defaults for every test. Tests that need faster or slower reopening call this again
        // before constructing a connection. The doubling test shows that the first two values are
        // the first wait and its cap.
        RemoteConnection::setTimingsForTests(2000, 60000, 10000);
        RemoteConnection::setKeepAliveForTests(30000, 60000);
        m_peer = std::make_unique<FakePeer>();
        QVERIFY(m_peer->start());
        // Must be set before a connection is constructed, because it opens from its constructor.
        RemoteConnection::setPortForTests(m_peer->port());
    }

    void cleanup() { m_peer.reset(); }

    void remotePrinterDescribesItself()
    {
        PrinterWithRemote printer(QStringLiteral("ZRPrinter\\10.0.0.5\\Label"));
        QCOMPARE(printer.kind(), int(Printer::RemoteKind));
        QVERIFY(printer.isRemote());
        QCOMPARE(printer.makeAndModel(), QStringLiteral("Remote"));
        QCOMPARE(printer.duplexModes(), QList<QPrinter::DuplexMode>{QPrinter::DuplexNone});
        QVERIFY(printer.printDataTypes().isEmpty());
        QVERIFY(!printer.connection());
    }

    void connectingAsksOnceForPrinters()
    {
        RemoteConnection connection(kLoopback);
        QCOMPARE(connection.state(), RemoteConnection::Opening);
        QTRY_VERIFY(connection.isConnected());
        QCOMPARE(connection.state(), RemoteConnection::Connected);
        // The socket goes with its connection.
        QVERIFY(connection.findChild<QWebSocket *>());
        QTRY_COMPARE(m_peer->messages.size(), 1);
        // A second request within 50 ms would show up here.
        QTest::qWait(50);
        QCOMPARE(m_peer->messages.size(), 1);
        const QString request = m_peer->messages.first();
        const QJsonObject object = parseJson(request);
        // The request must be sent in compact JSON form.
        QCOMPARE(request, compactJson(object));
        QCOMPARE(object.keys(), (QStringList{"cmd", "requestID", "version"}));
        QCOMPARE(object.value("cmd").toString(), QStringLiteral("getLocalPrinters"));
        QCOMPARE(object.value("version").toString(), QStringLiteral("1.0"));
        // requestID must be at least fifteen digits and nothing else.
        QVERIFY(QRegularExpression("^\\d{14}\\d+$").match(object.value("requestID").toString()).hasMatch());
    }

    void listingAnswer_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("printers");
        QTest::newRow("success") << printersReply("success", QJsonArray{QJsonObject{{"name", "A"}}})
                                 << QStringList{"ZRPrinter\\127.0.0.1\\A"};
        // A failed status still emits getPrinters, but with an empty list.
        QTest::newRow("failed") << printersReply("failed", QJsonArray{QJsonObject{{"name", "A"}}})
                                << QStringList{};
    }

    void listingAnswer()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, printers);
        m_peer->answerListingWith(reply);
        RemoteConnection connection(kLoopback);
        QSignalSpy spy(&connection, &RemoteConnection::getPrinters);
        QVERIFY(spy.wait());
        QCOMPARE(spy.first().first().toStringList(), printers);

        // Asking again goes out on the open link.
        emit connection.updatePrinters();
        QVERIFY(spy.wait());
        QCOMPARE(m_peer->messages.size(), 2);
    }

    void repliesReachTheirTasks()
    {
        RemoteConnection connection(kLoopback);
        auto a = boundPrinter(connection, "A");
        auto b = boundPrinter(connection, "B");
        QCOMPARE(connection.printerCount(), 2);
        QSignalSpy taskA(queuedTask(*a, "t1"), &PrintTask::receiveTaskData);
        QSignalSpy taskB(queuedTask(*b, "t2"), &PrintTask::receiveTaskData);
        QSignalSpy listing(&connection, &RemoteConnection::getPrinters);
        QTRY_VERIFY(connection.isConnected());

        LogCapture log;
        const QJsonObject forB{{"cmd", "print"}, {"status", "success"}, {"taskID", "t2"}};
        m_peer->send(compactJson(forB));
        QVERIFY(taskB.wait());
        QCOMPARE(taskB.first().first().toJsonObject(), forB);

        // None of these reaches a task: a listing reply, an object without
        // taskID, text that is not JSON.
        QJsonObject listingWithTask = printersReply("success", {});
        listingWithTask.insert("taskID", "t1");
        m_peer->send(compactJson(listingWithTask));
        m_peer->send(compactJson({{"cmd", "notifyPrintResult"}, {"taskStatus", "printed"}}));
        m_peer->send(QStringLiteral("not json"));
        // A taskID that no queued task has is dropped.
        m_peer->send(compactJson({{"cmd", "notifyPrintResult"}, {"taskID", "unknown"}}));
        const QJsonObject forA{{"cmd", "notifyPrintResult"}, {"taskStatus", "printed"}, {"taskID", "t1"}};
        m_peer->send(compactJson(forA));
        QVERIFY(taskA.wait());
        // One entry for A shows that none of the earlier messages reached it.
        QCOMPARE(taskA.size(), 1);
        QCOMPARE(taskA.first().first().toJsonObject(), forA);
        QCOMPARE(taskB.size(), 1);
        QCOMPARE(listing.size(), 1);
        QVERIFY(log.contains(QStringLiteral("Failed to parse data :")));
    }

    // A peer's text is logged in part, however often it is unreadable.
    void unparsablePeerTextIsLoggedInPart()
    {
        RemoteConnection connection(kLoopback);
        QTRY_VERIFY(connection.isConnected());
        QTRY_COMPARE(m_peer->messages.size(), 1);
        LogCapture log;
        // A 10 M-character message that is not JSON. The whole log must stay under 4096 bytes and
        // still record the message's length.
        const QString text = QStringLiteral("not json ") + QString(10 * 1024 * 1024, QLatin1Char('x'));
        m_peer->send(text);
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to parse data :")));
        qint64 logged = 0;
        for (const QString &line : log.lines())
            logged += line.toUtf8().size();
        QVERIFY2(logged < 4096, qPrintable(QString::number(logged)));
        QVERIFY(log.contains(QStringLiteral("[%1 characters]").arg(text.size())));
    }

    void writeRawDataSendsTheBytesWhenConnected()
    {
        RemoteConnection connection(kLoopback);
        auto printer = boundPrinter(connection, "A");
        // Non-ASCII text checks that the bytes arrive as they were written.
        QByteArray data = QStringLiteral("{\"cmd\":\"print\",\"x\":\"Grüße\"}").toUtf8();
        LogCapture log;
        // Before the link is up, a write returns 0 and logs "not connected".
        QCOMPARE(printer->writeRawData("t1", data), qint64(0));
        QVERIFY(log.contains(QStringLiteral("not connected")));

        QTRY_VERIFY(connection.isConnected());
        QVERIFY(printer->writeRawData("t1", data) > 0);
        // The first message is the listing request; the second is the data.
        QTRY_COMPARE(m_peer->messages.size(), 2);
        QCOMPARE(m_peer->messages.last().toUtf8(), data);
    }

    void emptyHostNeverOpens()
    {
        RemoteConnection connection(QString{});
        QSignalSpy error(&connection, &RemoteConnection::error);
        auto printer = boundPrinter(connection, "A");
        QVERIFY(!connection.findChild<QWebSocket *>());
        QCOMPARE(connection.state(), RemoteConnection::Down);
        // -1 is the value reported whenever no reopen is pending.
        QCOMPARE(connection.reopenDelayMs(), -1);
        QTest::qWait(50);
        QVERIFY(!connection.isConnected());
        QCOMPARE(error.size(), 0);

        LogCapture log;
        QByteArray data("payload");
        QCOMPARE(printer->writeRawData("t9", data), qint64(0));
        QVERIFY(log.contains(QStringLiteral("not connected")));
    }

    void oversizedMessageClosesTheLink()
    {
        RemoteConnection connection(kLoopback);
        QSignalSpy error(&connection, &RemoteConnection::error);
        QSignalSpy listing(&connection, &RemoteConnection::getPrinters);
        QTRY_VERIFY(connection.isConnected());
        QJsonObject huge = printersReply("success", {});
        // Padding of the maximum size alone already pushes the whole message past the limit.
        huge.insert("padding", QString(RemoteConnection::MaxIncomingMessageSize, 'x'));
        m_peer->send(compactJson(huge));
        // Tens of megabytes: a sanitizer build on a busy machine takes its time.
        QVERIFY(error.wait(60000));
        QCOMPARE(listing.size(), 0);
    }

    // Reopening.

    void peerRestartIsReconnected()
    {
        RemoteConnection::setTimingsForTests(200, 2000, 1000);
        RemoteConnection connection(kLoopback);
        auto printer = boundPrinter(connection, "A");
        QSignalSpy error(&connection, &RemoteConnection::error);
        QTRY_VERIFY(connection.isConnected());
        QTRY_COMPARE(m_peer->messages.size(), 1);

        // Restarting the peer drops the link once. After the short first wait it reopens, sends a
        // fresh listing request, and writes work again.
        m_peer->stop();
        QVERIFY(m_peer->start());
        QVERIFY(error.wait());
        QCOMPARE(connection.state(), RemoteConnection::Down);
        QTRY_VERIFY(connection.isConnected());
        QCOMPARE(error.size(), 1);
        QTRY_COMPARE(m_peer->messages.size(), 2);
        QCOMPARE(parseJson(m_peer->messages.last()).value("cmd").toString(), QStringLiteral("getLocalPrinters"));

        QByteArray data("after restart");
        QVERIFY(printer->writeRawData("t1", data) > 0);
        QTRY_COMPARE(m_peer->messages.last(), QStringLiteral("after restart"));
    }

    // A peer that starts again says hello: its link, waiting long to
    // reopen, opens at once; a hello before the peer listens leaves the
    // next wait the first one, and a flood of hellos opens one link at a
    // time, spaced.
    void hearingThePeerReopensAtOnce()
    {
        // A 30 s first wait means that within the test only a hello can reopen the link.
        RemoteConnection::setTimingsForTests(30000, 60000, 1000);
        RemoteConnectionPool pool;
        pool.add(kLoopback);
        RemoteConnection *connection = pool.get(kLoopback);
        auto printer = boundPrinter(*connection, "A");
        QTRY_VERIFY(connection->isConnected());
        QSignalSpy error(connection, &RemoteConnection::error);
        m_peer->stop();
        QVERIFY(error.wait());
        QCOMPARE(connection->reopenDelayMs(), 30000);

        const QHostAddress mapped(QStringLiteral("::ffff:127.0.0.1"));
        QElapsedTimer flood;
        flood.start();
        // Hellos arrive for three gaps while the peer is down, and every open fails with one
        // error. The number of opens is limited by the time spent: a flood lasting 3.1 gaps allows
        // at most four.
        while (flood.elapsed() < 3 * RemoteConnection::HeardReopenGapMs) {
            pool.peerHeard(mapped);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        const int opens = error.size() - 1;
        QVERIFY2(opens >= 1 && opens <= 1 + flood.elapsed() / RemoteConnection::HeardReopenGapMs,
                 qPrintable(QString::number(opens)));
        // Hellos that failed leave the next wait at its first length.
        QTRY_COMPARE(connection->reopenDelayMs(), 30000);

        QVERIFY(m_peer->start());
        // A hello from another host leaves this connection's wait alone.
        pool.peerHeard(QHostAddress(QStringLiteral("127.0.0.2")));
        QCOMPARE(connection->reopenDelayMs(), 30000);
        for (int i = 0; i < 10; ++i)
            pool.peerHeard(mapped);
        QTRY_VERIFY(connection->isConnected());
        // Ten hellos gave a single new link: two connections in total.
        QCOMPARE(m_peer->connections, 2);
        QByteArray data("after hello");
        QVERIFY(printer->writeRawData("t1", data) > 0);
    }

    void withoutPrintersItStaysDown()
    {
        RemoteConnection::setTimingsForTests(20, 200, 1000);
        RemoteConnection connection(kLoopback);
        QSignalSpy error(&connection, &RemoteConnection::error);
        QTRY_VERIFY(connection.isConnected());
        m_peer->stop();
        QVERIFY(m_peer->start());
        QVERIFY(error.wait());
        // With no printer bound, an error schedules no reopen, and only the first connection ever
        // happens.
        QCOMPARE(connection.reopenDelayMs(), -1);
        QTest::qWait(200);
        QCOMPARE(connection.state(), RemoteConnection::Down);
        QCOMPARE(m_peer->connections, 1);
        QCOMPARE(error.size(), 1);
    }

    void closedPortGivesError()
    {
        // Nothing listens on this port, so opening fails once and nothing is scheduled.
        RemoteConnection::setPortForTests(freeLoopbackPort());
        RemoteConnection connection(kLoopback);
        QSignalSpy error(&connection, &RemoteConnection::error);
        QVERIFY(error.wait());
        QCOMPARE(connection.state(), RemoteConnection::Down);
        QTest::qWait(50);
        QCOMPARE(error.size(), 1);
        QCOMPARE(connection.reopenDelayMs(), -1);

        // Binding a printer to the down link starts reopening; a printer
        // that goes unbinds itself and reopening stops.
        auto printer = boundPrinter(connection, "A");
        QCOMPARE(connection.reopenDelayMs(), 2000);
        printer.reset();
        QCOMPARE(connection.printerCount(), 0);
        // Unbinding the last printer cancels the pending reopen.
        QCOMPARE(connection.reopenDelayMs(), -1);
    }

    void waitsDoubleUpToTheLongestAndResetAfterConnect()
    {
        const int unit = 10;
        // With unit at 10 ms, the waits run 20, 40, 80, 160 and 320 ms, then cap at 600 ms.
        // Divided by unit, that is 2, 4, 8, 16, 32, 60, 60; the 640 that doubling would give is
        // cut to 600.
        RemoteConnection::setTimingsForTests(2 * unit, 60 * unit, 1000);
        m_peer->stop();
        RemoteConnection connection(kLoopback);
        auto printer = boundPrinter(connection, "A");
        QList<int> waits;
        connect(&connection, &RemoteConnection::error, this,
                [&] { waits.append(connection.reopenDelayMs() / unit); });
        QTRY_VERIFY_WITH_TIMEOUT(waits.size() >= 7, 5000);
        QCOMPARE(waits.mid(0, 7), (QList<int>{2, 4, 8, 16, 32, 60, 60}));

        QVERIFY(m_peer->start());
        QTRY_VERIFY_WITH_TIMEOUT(connection.isConnected(), 5000);
        QCOMPARE(connection.reopenDelayMs(), -1);
        waits.clear();
        m_peer->stop();
        QTRY_VERIFY(!waits.isEmpty());
        // After a successful connect, the next drop starts again from the first wait.
        QCOMPARE(waits.first(), 2);
    }

    void hangingHandshakeIsAbandoned()
    {
        RemoteConnection::setTimingsForTests(5000, 60000, 300);
        // Accepts TCP but never answers the WebSocket handshake, so the connection stays Opening
        // until its handshake limit gives up.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        RemoteConnection::setPortForTests(silent.serverPort());
        RemoteConnection connection(kLoopback);
        auto printer = boundPrinter(connection, "A");
        QSignalSpy error(&connection, &RemoteConnection::error);
        QTRY_VERIFY(silent.hasPendingConnections());
        QCOMPARE(connection.state(), RemoteConnection::Opening);
        QVERIFY(error.wait(3000));
        QCOMPARE(connection.state(), RemoteConnection::Down);
        QCOMPARE(connection.reopenDelayMs(), 5000);
    }

    // A peer that vanishes without closing: while a task waits the link is
    // pinged and dropped once no pong came in time, then reopened.
    void silentPeerIsDroppedWhileTasksWait()
    {
        RemoteConnection::setTimingsForTests(50, 2000, 1000);
        RemoteConnection::setKeepAliveForTests(50, 300);
        // The relay lets the test cut the peer off without closing the socket.
        TcpRelay relay(m_peer->port());
        QVERIFY(relay.start());
        RemoteConnection::setPortForTests(relay.port());
        RemoteConnection connection(kLoopback);
        auto printer = boundPrinter(connection, "A");
        QSignalSpy error(&connection, &RemoteConnection::error);
        QTRY_VERIFY(connection.isConnected());

        // Idle, nothing is asked of the peer even when it is cut off.
        relay.cutOff();
        QTest::qWait(500);
        QCOMPARE(error.size(), 0);
        QVERIFY(connection.isConnected());

        // A waiting task starts the pings. With no pong within 300 ms the link drops and then
        // reopens, making a second peer connection.
        queuedTask(*printer, "t1");
        QVERIFY(error.wait(3000));
        QTRY_VERIFY(connection.isConnected());
        QCOMPARE(m_peer->connections, 2);

        // A peer that answers its pings keeps the link.
        QTest::qWait(500);
        QCOMPARE(error.size(), 1);
    }

    // The pool.

    void poolKeepsOneConnectionPerHost()
    {
        RemoteConnectionPool pool;
        // A second add for the same host keeps a single pooled connection.
        pool.add(kLoopback);
        pool.add(kLoopback);
        RemoteConnection *pooled = pool.get(kLoopback);
        QCOMPARE(pool.get(kLoopback), pooled);
        QTRY_COMPARE(m_peer->connections, 1);

        // A host that was never added gets a new ad hoc connection on each get. Release deletes it
        // later, not at once.
        QPointer<RemoteConnection> adHoc = pool.get(QStringLiteral("127.0.0.2"));
        QVERIFY(adHoc != pooled);
        QVERIFY(pool.get(QStringLiteral("127.0.0.2")) != adHoc);
        pool.release(adHoc);
        QTRY_VERIFY(adHoc.isNull());
    }

    void releaseKeepsAPooledConnectionWhilePrintersAreBound()
    {
        RemoteConnectionPool pool;
        pool.add(kLoopback);
        QPointer<RemoteConnection> pooled = pool.get(kLoopback);
        auto printer = boundPrinter(*pooled, "A");
        QTRY_VERIFY(pooled->isConnected());

        // A pooled connection with a bound printer survives release and is still the pool's entry.
        pool.release(pooled);
        QCoreApplication::processEvents();
        QVERIFY(!pooled.isNull());
        QCOMPARE(pool.get(kLoopback), pooled.data());

        // Once no printer is bound, release deletes it, and the peer sees the link close.
        pooled->removePrinter(printer.get());
        pool.release(pooled);
        QTRY_VERIFY(pooled.isNull());
        QTRY_COMPARE(m_peer->disconnections, 1);

        // Adding the host again builds a new connection.
        pool.add(kLoopback);
        QPointer<RemoteConnection> reopened = pool.get(kLoopback);
        QCOMPARE(pool.get(kLoopback), reopened.data());
        QTRY_COMPARE(m_peer->connections, 2);
    }

    void adHocReleasedInItsOwnAnswerKeepsItsSocketUntilTheSlotReturns()
    {
        m_peer->answerListingWith(printersReply("success", QJsonArray{QJsonObject{{"name", "A"}}}));
        RemoteConnectionPool pool;
        QPointer<RemoteConnection> adHoc = pool.get(kLoopback);
        QPointer<QWebSocket> socket;
        bool aliveAfterRelease = false;
        // Releasing from inside the connection's own signal must keep the connection and its
        // socket alive until the slot returns. Both are destroyed afterwards.
        connect(adHoc, &RemoteConnection::getPrinters, this, [&] {
            socket = adHoc->findChild<QWebSocket *>();
            pool.release(adHoc);
            aliveAfterRelease = !socket.isNull() && !adHoc.isNull();
        });
        QTRY_VERIFY(aliveAfterRelease);
        QTRY_VERIFY(socket.isNull());
        QVERIFY(adHoc.isNull());
    }
};

QTEST_MAIN(TestRemoteConnection)
#include "tst_remote_connection.moc"
