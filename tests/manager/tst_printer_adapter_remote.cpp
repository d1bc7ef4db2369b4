/*
 * Tests for PrinterAdapterRemote against a FakePeer on the loopback address. The tests cover
 * connection sharing per host, the listing of printers not yet added (through a pooled or a
 * short-lived connection), answers when a link is down or drops, and loading printers from the
 * remote section of the configuration. init() empties that section, sets test timings, starts the
 * peer, points connections at its port, and scripts a listing answer of A, B and C.
 * RemoteAdapterFixture stands in for the printer manager: it collects each printer the adapter
 * announces and deletes them before the adapter itself.
 */
#include "adapter/printer_adapter_remote.h"
#include "adapter/remote/remote_connection.h"
#include "adapter/remote/remote_message_processor.h"
#include "configuration.h"
#include "fake_peer.h"
#include "no_driver_printer_config.h"
#include "printer/printer_with_remote.h"
#include "temp_program_folder.h"

#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

// Builds the full remote printer name for a printer on a host, the same way the message processor
// does.
QString peerPrinter(const QString &name, const QString &host = kLoopback)
{
    return RemoteMessageProcessor::remotePrinterName(host, name);
}

// The remote printer section of the shared configuration; it outlives each test, so init() empties
// it.
NoDriverPrinterConfig *section()
{
    return Configuration::instance()->remotePrinterConfig();
}

// The adapter and the printers it announced, which the printer manager
// would own.
struct RemoteAdapterFixture
{
    // Members are initialised in declaration order, so the adapter has to come before the spy that
    // is built from adapter.get().
    std::unique_ptr<PrinterAdapterRemote> adapter = std::make_unique<PrinterAdapterRemote>();
    // QPointer becomes null when a printer is deleted during a test, and deleting null in the
    // destructor does nothing.
    QList<QPointer<PrinterWithRemote>> printers;
    QSignalSpy listed{adapter.get(), &PrinterAdapter::unAddedPrinterList};

    RemoteAdapterFixture()
    {
        QObject::connect(adapter.get(), &PrinterAdapter::printerAdded, adapter.get(),
                         [this](const QString &, Printer *printer) {
                             printers.append(qobject_cast<PrinterWithRemote *>(printer));
                         });
    }

    ~RemoteAdapterFixture()
    {
        for (const QPointer<PrinterWithRemote> &printer : qAsConst(printers))
            delete printer.data();
        // Printers go first, then the adapter, matching the order in which a manager that owns
        // both would release them.
        adapter.reset();
    }

    // Returns null unless the adapter accepts the printer and announces exactly one new printer
    // through printerAdded.
    PrinterWithRemote *add(const QString &name)
    {
        const int before = printers.size();
        if (!adapter->userAddPrinter({name, name, 0, 0}) || printers.size() != before + 1)
            return nullptr;
        return printers.last();
    }

    int connections() const { return adapter->connectionPool().connectionCount(); }
    // First argument of the latest unAddedPrinterList; listed must not be empty when this is
    // called.
    QStringList lastListing() const { return listed.last().first().toStringList(); }
};

} // namespace

class TestPrinterAdapterRemote : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    std::unique_ptr<FakePeer> m_peer;

    // Counts the getLocalPrinters commands the peer has received.
    int listingRequests() const { return m_peer->received(QStringLiteral("getLocalPrinters")).size(); }

private slots:
    void init()
    {
        // Clears printers that earlier tests saved, so the fixture's adapter does not load them.
        for (const NoDriverPrinterConfig::PrinterConfig &printer : section()->printers())
            section()->removePrinter(printer.name);
        RemoteConnection::setTimingsForTests(50, 1000, 1000);
        m_peer = std::make_unique<FakePeer>();
        QVERIFY(m_peer->start());
        // The port is set after start(), because the peer's port is known only once it listens.
        RemoteConnection::setPortForTests(m_peer->port());
        m_peer->answerListingWith({{"cmd", "getLocalPrinters"},
                                   {"status", "success"},
                                   {"printers", QJsonArray{QJsonObject{{"name", "A"}}, QJsonObject{{"name", "B"}},
                                                           QJsonObject{{"name", "C"}}}}});
    }

    void cleanup() { m_peer.reset(); }

    // A and B are on the same host, so they share one connection with a printer count of 2, and
    // the peer sees one connect. Deleting A leaves that connection up with a count of 1. Deleting
    // B removes it from the pool, and the peer sees one disconnect.
    void printersOfOnePeerShareItsConnection()
    {
        RemoteAdapterFixture fixture;
        PrinterWithRemote *a = fixture.add(peerPrinter("A"));
        PrinterWithRemote *b = fixture.add(peerPrinter("B"));
        QVERIFY(a && b);
        QPointer<RemoteConnection> connection = a->connection();
        QVERIFY(connection);
        QCOMPARE(b->connection(), connection.data());
        QCOMPARE(connection->printerCount(), 2);
        QTRY_VERIFY(connection->isConnected());
        QCOMPARE(m_peer->connections, 1);

        fixture.adapter->userDeletePrinter(a->printerName());
        // Runs pending deleteLater calls, so the connection is checked after the deletion has
        // actually taken place.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(connection);
        QVERIFY(connection->isConnected());
        QCOMPARE(connection->printerCount(), 1);

        fixture.adapter->userDeletePrinter(b->printerName());
        QTRY_VERIFY(connection.isNull());
        QCOMPARE(fixture.connections(), 0);
        QTRY_COMPARE(m_peer->disconnections, 1);
        QVERIFY(section()->printers().isEmpty());
    }

    // The pooled connection asks again and the printers already added are
    // left out; the connection stays and answers nobody afterwards.
    void listingAHostWithPrintersReusesItsConnection()
    {
        RemoteAdapterFixture fixture;
        PrinterWithRemote *a = fixture.add(peerPrinter("A"));
        QSignalSpy answers(a->connection(), &RemoteConnection::getPrinters);
        // The connection's first answer arrives before the listing is asked for, which is why the
        // peer counts two requests later on.
        QTRY_COMPARE(answers.size(), 1);

        fixture.adapter->listUnAddedPrinters(kLoopback);
        QVERIFY(fixture.listed.wait());
        QCOMPARE(fixture.lastListing(), (QStringList{peerPrinter("B"), peerPrinter("C")}));
        QCOMPARE(listingRequests(), 2);
        QCOMPARE(m_peer->connections, 1);
        QCOMPARE(fixture.connections(), 1);

        emit a->connection()->updatePrinters();
        QVERIFY(answers.wait());
        // A later answer on the same connection is not passed to the listing a second time.
        QCOMPARE(fixture.listed.size(), 1);
    }

    // A host without printers here is asked over a connection of its own,
    // which waits for its open and goes after the answer.
    void listingANewHostUsesAConnectionOfItsOwn()
    {
        RemoteAdapterFixture fixture;
        fixture.adapter->listUnAddedPrinters(kLoopback);
        // The short-lived connection joins the pool at once, then leaves it and closes after the
        // answer.
        QCOMPARE(fixture.connections(), 1);
        QVERIFY(fixture.listed.wait());
        QCOMPARE(fixture.lastListing(), (QStringList{peerPrinter("A"), peerPrinter("B"), peerPrinter("C")}));
        QTRY_COMPARE(fixture.connections(), 0);
        QTRY_COMPARE(m_peer->disconnections, 1);
        QCOMPARE(fixture.listed.size(), 1);
    }

    void listingConnectionThatDropsAnswersOnceWithNothing()
    {
        // With the script removed, the request gets no answer, so only the drop can end the
        // listing.
        m_peer->script = nullptr;
        RemoteAdapterFixture fixture;
        fixture.adapter->listUnAddedPrinters(kLoopback);
        QTRY_COMPARE(listingRequests(), 1);
        m_peer->stop();
        QVERIFY(fixture.listed.wait());
        QCOMPARE(fixture.lastListing(), QStringList{});
        QTRY_COMPARE(fixture.connections(), 0);
        // Waits a little to show that the drop does not bring a second listing.
        QTest::qWait(100);
        QCOMPARE(fixture.listed.size(), 1);
    }

    // Nothing can answer a connection that is down: the listing gets an empty
    // list at once and is not answered again when the link comes back.
    void listingWhileTheConnectionIsDownAnswersAtOnce()
    {
        // Points connections at a port nothing listens on, so A's connection fails and goes Down.
        RemoteConnection::setPortForTests(freeLoopbackPort());
        RemoteAdapterFixture fixture;
        PrinterWithRemote *a = fixture.add(peerPrinter("A"));
        QSignalSpy error(a->connection(), &RemoteConnection::error);
        QVERIFY(error.wait());
        QCOMPARE(a->connection()->state(), RemoteConnection::Down);

        fixture.adapter->listUnAddedPrinters(kLoopback);
        // The empty answer arrives before listUnAddedPrinters returns, so the count is checked
        // without waiting.
        QCOMPARE(fixture.listed.size(), 1);
        QCOMPARE(fixture.lastListing(), QStringList{});
        QCOMPARE(fixture.connections(), 1);

        // Once the port is back, A's connection reopens and answers getPrinters within 5 s, and
        // the listing is still answered only once.
        RemoteConnection::setPortForTests(m_peer->port());
        QSignalSpy answers(a->connection(), &RemoteConnection::getPrinters);
        QVERIFY(answers.wait(5000));
        QCOMPARE(fixture.listed.size(), 1);

        // A host that is no address never opens either.
        fixture.adapter->listUnAddedPrinters(QString());
        QCOMPARE(fixture.listed.size(), 2);
        QCOMPARE(fixture.lastListing(), QStringList{});
        QTRY_COMPARE(fixture.connections(), 1);
    }

    void configuredPrintersLoadWithOneConnectionPerHost()
    {
        const QString noAddress = QStringLiteral("ZRPrinter\\printhost\\D");
        const QStringList names{peerPrinter("A"), peerPrinter("B"), peerPrinter("C", "127.0.0.2"), noAddress};
        for (const QString &name : names)
            section()->addPrinter({name, name});

        RemoteAdapterFixture fixture;
        QTRY_COMPARE(fixture.printers.size(), 4);
        QCOMPARE(fixture.connections(), 3);
        QTRY_COMPARE(listingRequests(), 1);
        QTest::qWait(100);
        // Only one connection reaches the peer, and it sends one listing request.
        QCOMPARE(m_peer->connections, 1);

        PrinterWithRemote *d = nullptr;
        for (PrinterWithRemote *printer : qAsConst(fixture.printers))
            if (printer->printerName() == noAddress)
                d = printer;
        // The printer with no address still gets a connection. That connection has an empty host,
        // stays Down, has a reopen delay of -1 and writes 0 bytes.
        QVERIFY(d && d->connection());
        QCOMPARE(d->connection()->host(), QString());
        QCOMPARE(d->connection()->state(), RemoteConnection::Down);
        QCOMPARE(d->connection()->reopenDelayMs(), -1);
        QByteArray request("{}");
        QCOMPARE(d->writeRawData(QStringLiteral("t1"), request), qint64(0));
    }
};

QTEST_MAIN(TestPrinterAdapterRemote)
#include "tst_printer_adapter_remote.moc"
