/*
 * Runs a PrintingService and its WebSocket server on free loopback ports and connects WebSocket
 * pages with chosen origins to check that tasks are scoped by site. init builds a fresh service
 * whose only printer is suspended, so every accepted task stays unfinished. cleanup tears the
 * service down again after each test. Helpers open a page, possibly from inside a network
 * namespace, send print and getTaskStatus requests, and wait for a task's failure message. The
 * tests cover task IDs, status, clearing, each site's share of the queue, a held printer's
 * answers, and pages arriving from another host.
 */
#include "client_socket.h"
#include "configuration.h"
#include "fake_spooler.h"
#include "free_ports.h"
#include "lan_listening.h"
#include "network_namespaces.h"
#include "printer/printer.h"
#include "printing_service.h"
#include "temp_program_folder.h"
#include "web_socket_config.h"
#include "web_socket_manager.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QtTest>

#include <memory>

namespace {

// Every request targets this printer, which init adds suspended.
const QString kPrinter = QStringLiteral("Label printer");
const QString kShop = QStringLiteral("https://a.shop.test");

// One document of one page. The requestID and documentID are made from taskID, so each request
// stays distinct.
QJsonObject printRequest(const QString &taskID)
{
    const QJsonObject document{{"documentID", "D-" + taskID},
                               {"contents", QJsonArray{QJsonObject{{"printXML", "<page/>"}}}}};
    return {{"cmd", "print"},
            {"requestID", "print " + taskID},
            {"task", QJsonObject{{"taskID", taskID}, {"printer", kPrinter}, {"documents", QJsonArray{document}}}}};
}

// The static counter keeps requestIDs distinct across every call and test in the process. The IDs
// returned are those listed in printStatus, meaning the ones the asking page's site is shown.
QStringList statusIDs(ClientSocket &page, const QStringList &taskIDs)
{
    static int asked = 0;
    const QJsonObject reply = page.request({{"cmd", "getTaskStatus"},
                                            {"requestID", QStringLiteral("status %1").arg(++asked)},
                                            {"taskID", QJsonArray::fromStringList(taskIDs)}});
    QStringList found;
    for (const QJsonValue &status : reply.value(QLatin1String("printStatus")).toArray())
        found.append(status.toObject().value(QLatin1String("taskID")).toString());
    return found;
}

// The failure a task sends when it goes before it ran.
QJsonObject removalOf(ClientSocket &page, const QString &taskID, int timeoutMs = 10000)
{
    // Matches a message for this task whose taskStatus is "failed". The tests read an empty result
    // as no such message within timeoutMs.
    return page.waitFor(
        [&](const QJsonObject &message) {
            return message.value(QLatin1String("taskID")) == taskID
                   && message.value(QLatin1String("taskStatus")) == QLatin1String("failed");
        },
        timeoutMs);
}

} // namespace

// Pages of two sites print on one client through its WebSocket server: each
// site's tasks are its own.
class TestSiteTasks : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    FakeSpooler m_spooler;
    QNetworkAccessManager m_nam;
    quint16 m_port = 0;
    std::unique_ptr<PrintingService> m_service;
    std::unique_ptr<WebSocketManager> m_manager;

    // A page of origin ("" for none) on this machine, or inside a network
    // namespace reaching the client at host.
    std::unique_ptr<ClientSocket> page(const QString &origin, NetworkNamespaces *network = nullptr,
                                       int inside = 0, const QString &host = QStringLiteral("127.0.0.1"))
    {
        // No CA certificates, since these pages use plain ws; origin is the origin the page
        // presents, with "" for none.
        auto socket = std::make_unique<ClientSocket>(QList<QSslCertificate>(), origin);
        // The spy exists before open, so a connection made before the wait is still counted.
        QSignalSpy connected(&socket->socket(), &QWebSocket::connected);
        const QUrl url(QStringLiteral("ws://%1:%2").arg(host).arg(m_port));
        const auto open = [&] { socket->socket().open(url); };
        // Opening inside a namespace makes the connection arrive from that namespace's address.
        if (network)
            network->runInside(inside, open);
        else
            open();
        // If the connection is already in, there is no wait. Otherwise the page gets 10 s, and the
        // caller receives nullptr, which each test checks.
        if (connected.isEmpty() && !connected.wait(10000))
            return nullptr;
        return socket;
    }

    // Accepted: the task's own answer.
    static bool printed(ClientSocket &page, const QString &taskID)
    {
        // A "success" status means the task was queued, not printed, since the printer is
        // suspended.
        return page.request(printRequest(taskID)).value(QLatin1String("status")) == QLatin1String("success");
    }

private slots:
    void initTestCase()
    {
        m_folder.useAllUsersProfile();
        // Two ports are needed: m_port is used without TLS and m_port + 1 for the secure port.
        m_port = freeLoopbackPorts(2);
        QVERIFY(m_port);
        WebSocketConfig *config = Configuration::instance()->webSocketConfig();
        // Loopback only; aLanHostsPagesKeepTheirSites replaces the manager to listen on the
        // network too.
        config->setListenAddress(QHostAddress::LocalHost);
        config->setNonSecurePort(m_port);
        config->setSecurePort(quint16(m_port + 1));
    }

    void init()
    {
        // Rebuilt for each test, so no task or queue limit carries over.
        m_service = std::make_unique<PrintingService>(&m_nam);
        // Suspended: every task stays queued, not yet run.
        auto *printer = new Printer(kPrinter);
        // Suspended, the printer keeps tasks unfinished; the status, clear and queue-share checks
        // all depend on that.
        printer->suspend();
        m_service->printerManager()->addPrinter(kPrinter, printer);
        m_manager = std::make_unique<WebSocketManager>(m_service.get());
        QVERIFY(m_manager->start(QSslConfiguration()));
    }

    void cleanup()
    {
        // The manager goes before the service it was built on. Deferred deletions are then run
        // now, since no event loop turns between tests, so the next init starts without them.
        m_manager.reset();
        m_service.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void aSiteSeesAndClearsItsOwnTasksOnly()
    {
        auto a = page(kShop);
        // A port and another sub-domain still make this the same site as kShop.
        auto sameSite = page(QStringLiteral("https://b.shop.test:8443"));
        auto b = page(QStringLiteral("https://other.test"));
        QVERIFY(a && sameSite && b);
        QVERIFY(printed(*a, "T1"));
        QVERIFY(printed(*a, "T2"));

        // Another site neither sees A's tasks nor is kept from their IDs.
        QCOMPARE(statusIDs(*b, {"T1", "T2"}), QStringList());
        QCOMPARE(statusIDs(*sameSite, {"T1", "T2"}), (QStringList{"T1", "T2"}));
        QVERIFY(printed(*b, "T1"));
        QCOMPARE(statusIDs(*b, {"T1"}), QStringList{"T1"});
        // Within a site an ID is still one task.
        const QJsonObject again = sameSite->request(printRequest("T1"));
        // A page of A's site reusing T1 is refused as a duplicate.
        QCOMPARE(again.value(QLatin1String("msg")).toString(), QStringLiteral("duplicated task ID"));

        // B clears only its own.
        const QJsonObject cleared = b->request({{"cmd", "clearUnfinishedTask"}, {"requestID", "clear b"}, {"printer", kPrinter}});
        QCOMPARE(cleared.value(QLatin1String("status")).toString(), QStringLiteral("success"));
        // B's page is told its own T1 failed when it is cleared.
        QVERIFY(!removalOf(*b, "T1").isEmpty());
        QCOMPARE(statusIDs(*b, {"T1"}), QStringList());
        QCOMPARE(statusIDs(*a, {"T1", "T2"}), (QStringList{"T1", "T2"}));
        // A's two tasks survive B's clear: the printer still holds exactly 2.
        QCOMPARE(m_service->printerManager()->findPrinter(kPrinter)->unfinishedTasks().size(), 2);

        // A's cleared tasks answer A's page with a failure and its cause.
        a->request({{"cmd", "clearUnfinishedTask"}, {"requestID", "clear a"}, {"printer", kPrinter}});
        // Each of A's tasks is answered on A's page with notifyPrintResult, CanceledDocument, and
        // a detail naming the command that removed it.
        for (const QString taskID : {"T1", "T2"}) {
            const QJsonObject failure = removalOf(*a, taskID);
            QCOMPARE(failure.value(QLatin1String("cmd")).toString(), QStringLiteral("notifyPrintResult"));
            QCOMPARE(failure.value(QLatin1String("errorCode")).toInt(), int(Error::CanceledDocument));
            const QJsonObject document = failure.value(QLatin1String("printStatus")).toArray().first().toObject();
            QVERIFY2(document.value(QLatin1String("detail")).toString().contains(QLatin1String("clearUnfinishedTask")),
                     qPrintable(document.value(QLatin1String("detail")).toString()));
        }
        QVERIFY(m_service->printerManager()->findPrinter(kPrinter)->unfinishedTasks().isEmpty());
        // B's page never hears of A's T2.
        QVERIFY(removalOf(*b, "T2", 0).isEmpty());
    }

    // One site's flood fills its share of a printer's queue and is refused,
    // saying why; a site with no task there still finds room, and a full
    // queue says so to every site.
    void aSitesFloodLeavesRoomForOthers()
    {
        // Worked case with a limit of 6: the flood's 5 tasks fill its share, so F6 is refused
        // citing 5. other's B1 makes 6 and fills the queue, so B2 is refused as full for other and
        // for third, which holds no task.
        m_service->printerManager()->setMaxTaskCount(6);
        auto flood = page(kShop);
        auto other = page(QStringLiteral("https://other.test"));
        auto third = page(QStringLiteral("https://third.test"));
        QVERIFY(flood && other && third);
        for (const QString taskID : {"F1", "F2", "F3", "F4", "F5"})
            QVERIFY(printed(*flood, taskID));
        const auto refusalOf = [](ClientSocket &page, const QString &taskID) {
            const QJsonObject refused = page.request(printRequest(taskID));
            return refused.value(QLatin1String("msg")).toString() + QLatin1String(": ")
                   + refused.value(QLatin1String("detail")).toString();
        };
        const QString share = refusalOf(*flood, "F6");
        QVERIFY2(share.startsWith(QLatin1String("task queue overflow: this site already has 5 unfinished tasks on "
                                                "printer Label printer")),
                 qPrintable(share));
        QVERIFY(printed(*other, "B1"));
        for (ClientSocket *page : {other.get(), third.get()}) {
            const QString full = refusalOf(*page, "B2");
            QVERIFY2(full.startsWith(QLatin1String("task queue overflow: the queue of printer Label printer is full")),
                     qPrintable(full));
        }
    }

    // While the printer is held its tasks' answers say so; their codes
    // stay those of tasks going well.
    void heldTasksSaySo()
    {
        Printer *printer = m_service->printerManager()->findPrinter(kPrinter);
        // The reason given here is quoted in the answer text.
        printer->suspend(QStringLiteral("by the user at the machine"));
        auto shop = page(kShop);
        QVERIFY(shop);
        const QString held = QStringLiteral("printer Label printer is suspended by the user at the machine; the task "
                                            "waits until it is resumed");
        const QJsonObject answer = shop->request(printRequest("T1"));
        // A held task still answers success; only the detail tells that the printer is held.
        QCOMPARE(answer.value(QLatin1String("status")).toString(), QStringLiteral("success"));
        QCOMPARE(answer.value(QLatin1String("detail")).toString(), held);
        const QJsonObject reply = shop->request({{"cmd", "getTaskStatus"}, {"requestID", "held"}, {"taskID", QJsonArray{"T1"}}});
        const QJsonObject document = reply.value(QLatin1String("printStatus")).toArray().first().toObject()
                                         .value(QLatin1String("detailStatus")).toArray().first().toObject();
        QCOMPARE(document.value(QLatin1String("status")).toString(), QStringLiteral("success"));
        // getTaskStatus repeats the same detail for the document.
        QCOMPARE(document.value(QLatin1String("detail")).toString(), held);
    }

    // A host of the network is its address and its page's site: apart from
    // the same site's page on this machine, and its two sites apart.
    void aLanHostsPagesKeepTheirSites()
    {
        NetworkNamespaces network;
        // The test is skipped where namespaces cannot be created, as stated in the message.
        if (!network.create())
            QSKIP(qPrintable("no network namespaces can be made here: " + network.errorString()));
        // The loopback-only manager from init is replaced by one started on the network, and
        // restore is kept until the test ends.
        m_manager = std::make_unique<WebSocketManager>(m_service.get());
        bool started = false;
        const auto restore = startOnTheLan(network, *m_manager, QSslConfiguration(), started);
        QVERIFY(started);
        // The client's address in namespace 0, which pages in namespace 1 dial.
        const QString client = NetworkNamespaces::address(0);

        // Inside namespace 0 over loopback, this page counts as one on this machine.
        auto local = page(kShop, &network, 0);
        auto lan = page(kShop, &network, 1, client);
        auto lanSameSite = page(QStringLiteral("https://b.shop.test"), &network, 1, client);
        auto lanOther = page(QStringLiteral("https://other.test"), &network, 1, client);
        QVERIFY(local && lan && lanSameSite && lanOther);
        QVERIFY(printed(*lan, "T1"));
        // A page of the same site from the same host sees T1, but another site from that host does
        // not.
        QCOMPARE(statusIDs(*lanSameSite, {"T1"}), QStringList{"T1"});
        QCOMPARE(statusIDs(*lanOther, {"T1"}), QStringList());
        QCOMPARE(statusIDs(*local, {"T1"}), QStringList());
        // The local page, with the same origin, is a different site, so it can reuse T1.
        QVERIFY(printed(*local, "T1"));
    }

    // Pages with an opaque or no origin are a site each, whatever they share.
    void pagesWithoutAnOriginAreApart_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::newRow("opaque") << "null";
        QTest::newRow("absent") << "";
    }

    void pagesWithoutAnOriginAreApart()
    {
        QFETCH(QString, origin);
        // Both pages send the same origin, or none, yet they are still kept apart.
        auto first = page(origin);
        auto second = page(origin);
        QVERIFY(first && second);
        QVERIFY(printed(*first, "T1"));
        // The second page sees nothing of the first page's T1 and can queue its own T1.
        QCOMPARE(statusIDs(*second, {"T1"}), QStringList());
        QVERIFY(printed(*second, "T1"));
        QCOMPARE(statusIDs(*first, {"T1"}), QStringList{"T1"});
    }
};

QTEST_MAIN(TestSiteTasks)
#include "tst_site_tasks.moc"
