#include "recording_task.h"
#include "configuration.h"
#include "fake_spooler.h"
#include "free_ports.h"
#include "general_config.h"
#include "global.h"
#include "http_dns_manager.h"
#include "local_identity.h"
#include "log_capture.h"
#include "print_task_factory.h"
#include "printer/printer.h"
#include "printing_service_extend.h"
#include "scripted_http_server.h"
#include "services_config.h"
#include "settings_store.h"
#include "side_connection.h"
#include "temp_program_folder.h"
#include "web_socket_config.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

const QString kPrinter = QStringLiteral("Label printer");

// A task whose file ports a test can read.
class PortTask : public RecordingTask
{
public:
    using RecordingTask::RecordingTask;
    using PrintTask::httpPort;
    using PrintTask::httpsPort;
};

// A printer of a given model, local or of a LAN peer.
class ModelPrinter : public Printer
{
public:
    // Sets the model string and remote flag that describe() reads back from the snapshot.
    ModelPrinter(const QString &name, const QString &model, bool remote)
        : Printer(name)
    {
        setMakeAndModel(model);
        setRemote(remote);
    }
};

QString printRequest(const QString &taskID)
{
    // A request with no documents whose requestID is the task ID prefixed with r-; storedRequest
    // compares against this exact text.
    return QStringLiteral(R"({"cmd":"print","requestID":"r-%1","task":{"taskID":"%1","printer":"%2","documents":[]}})")
        .arg(taskID, kPrinter);
}

// The request the service's print database holds for the task, once what
// it was handed is written.
QString storedRequest(PrintingServiceExtend *service, const QString &taskID)
{
    // Gives up with an empty string if the database has not finished writing within 10 s.
    if (!service->printDb()->waitForWritten(10000))
        return QString();
    // Reads the database file through a connection of its own, apart from the service's.
    SideConnection side(Global::programPath() + QStringLiteral("/resources/print.db"));
    // First column of the first row; value() falls back to a default, so no matching row yields an
    // empty string.
    return side.rows(QStringLiteral("select msg from task where taskID = ?"), {taskID}).value(0).value(0).toString();
}

QStringList describe(const RemotePrinterConfiguration::PrinterSnapshot &printers)
{
    QStringList lines;
    // One line per printer as name|model|isRemote, the flag written as 0 or 1.
    for (const RemotePrinterConfiguration::PrinterState &printer : printers)
        lines << QStringLiteral("%1|%2|%3").arg(printer.name, printer.makeAndModel).arg(printer.isRemote);
    return lines;
}

} // namespace

class TestPrintingServiceExtend : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    FakeSpooler m_spooler;
    ScriptedHttpServer m_content;
    QNetworkAccessManager m_nam;
    QSslCertificate m_root;
    // The first of the five reserved ports; the file servers fall back to the two after it.
    quint16 m_filePort = 0;
    std::unique_ptr<PrintingServiceExtend> m_service;
    // Weak pointers, so a task deleted elsewhere reads as null here.
    QVector<QPointer<PortTask>> m_tasks;

    PrintingServiceExtend *makeService()
    {
        // Built on the shared network manager; each call replaces the previous service, and
        // cleanup destroys the last one.
        m_service = std::make_unique<PrintingServiceExtend>(&m_nam);
        // Every service starts with kPrinter, the printer the print requests name.
        m_service->printerManager()->addPrinter(kPrinter, new Printer(kPrinter));
        return m_service.get();
    }

    std::tuple<Error, PrintTask *> request(const QString &taskID)
    {
        const QString message = printRequest(taskID);
        QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
        return m_service->handlePrintTaskJson(message.toUtf8(), object);
    }

private slots:
    void initTestCase()
    {
        m_folder.useAllUsersProfile();
        QVERIFY(m_content.startTrustedTls());
        const QString services = ServicesConfig::filePath();
        QDir().mkpath(QFileInfo(services).absolutePath());
        QSettings file(services, QSettings::IniFormat);
        // Every other host points at loopback port 1, named closed here, so those requests never
        // reach the content server.
        const QString closed = QStringLiteral("127.0.0.1:1");
        file.setValue(QStringLiteral("content/host"), QStringLiteral("127.0.0.1:%1").arg(m_content.serverPort()));
        file.setValue(QStringLiteral("support/host"), closed);
        for (const char *key : {"content", "gateway", "gatewaySandbox", "advertising", "internationalTemplate"})
            file.setValue(QStringLiteral("hosts/") + QLatin1String(key), closed);
        file.sync();
        DnsResultObj::setLookupHook([](const QString &) {
            return DnsResultObj::LookupAnswer{QDnsLookup::NoError, {QStringLiteral("127.0.0.1")}};
        });
        Spooler::setInstance(&m_spooler);

        const QString identity = LocalIdentity::defaultFolder();
        // Makes the local identity if it is missing; the CA certificate, exactly one in its file,
        // is the only root the TLS clients here trust.
        QVERIFY(LocalIdentity::ensure(identity, QStringLiteral("example.org")));
        const QList<QSslCertificate> roots = QSslCertificate::fromPath(LocalIdentity::caCertPath(identity));
        QCOMPARE(roots.size(), 1);
        m_root = roots.first();

        // The file port and the two after it, then the WebSocket ports.
        const quint16 first = freeLoopbackPorts(5);
        QVERIFY(first);
        m_filePort = first;
        Configuration *config = Configuration::instance();
        config->generalConfig()->setLocalFileServerPort(first);
        // The WebSocket ports skip first + 1 and first + 2, leaving those free for the file
        // servers to move to when first is taken.
        config->webSocketConfig()->setNonSecurePort(first + 3);
        config->webSocketConfig()->setSecurePort(first + 4);

        PrintTaskFactory::setTaskMaker(
            [this](PrintTaskFactory::Kind, const PrintTask::TaskData &data, PrintingService *, Printer *printer) {
                auto *task = new PortTask(data, printer);
                // Every task the factory makes is recorded, including ones the service then
                // refuses.
                m_tasks.append(task);
                return task;
            });
    }

    void cleanupTestCase()
    {
        // Restores the factory and the spooler so nothing later uses this test case's objects.
        PrintTaskFactory::setTaskMaker({});
        Spooler::setInstance(nullptr);
    }

    void init()
    {
        // Resets the listen address that unbindableListenAddressFallsBackToLocalHost changes.
        Configuration::instance()->webSocketConfig()->setListenAddress(QHostAddress(QHostAddress::LocalHost));
        m_content.clearRequests();
    }

    void cleanup()
    {
        m_service.reset();
        // Runs pending deleteLater deletions now, so the destroyed service's objects are gone
        // before the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void busyFilePortMovesBothServersOn()
    {
        QTcpServer holder;
        // Occupies the configured file port so the service must move on.
        QVERIFY(holder.listen(QHostAddress::LocalHost, m_filePort));
        makeService();
        QVERIFY(m_service->init());
        // The plain server takes the next port and the secure one the port after that.
        QCOMPARE(m_service->httpFileServer()->serverPort(), quint16(m_filePort + 1));
        QCOMPARE(m_service->httpsFileServer()->serverPort(), quint16(m_filePort + 2));
        QCOMPARE(m_service->httpsFileServer()->serverAddress(), QHostAddress(QHostAddress::LocalHost));

        auto [error, task] = request(QStringLiteral("T1"));
        QCOMPARE(error.code(), Error::NoError);
        auto *portTask = static_cast<PortTask *>(task);
        // The task carries the ports the servers actually bound, not the configured one.
        QCOMPARE(portTask->httpPort(), quint16(m_filePort + 1));
        QCOMPARE(portTask->httpsPort(), quint16(m_filePort + 2));
        // The message is stored verbatim in the print database.
        QCOMPARE(storedRequest(m_service.get(), QStringLiteral("T1")), printRequest(QStringLiteral("T1")));
        // The test deletes the task it was handed.
        delete task;
    }

    void refusedRequestLeavesNoTrace()
    {
        makeService();
        QVERIFY(m_service->init());
        // With one task allowed, a started and queued first task fills the queue.
        m_service->printerManager()->setMaxTaskCount(1);
        auto [firstError, first] = request(QStringLiteral("Q1"));
        QCOMPARE(firstError.code(), Error::NoError);
        first->start();
        first->addToQueue();

        auto [error, task] = request(QStringLiteral("Q2"));
        QCOMPARE(error.code(), Error::TaskQueueOverflow);
        // No task is returned, though the factory did make one for the request.
        QVERIFY(!task);
        QPointer<PortTask> refused = m_tasks.last();
        QVERIFY(refused && refused != first);
        // The refused task never got file ports, and nothing was written for it.
        QCOMPARE(refused->httpPort(), quint16(0));
        QCOMPARE(refused->httpsPort(), quint16(0));
        QVERIFY(storedRequest(m_service.get(), QStringLiteral("Q2")).isEmpty());
        QVERIFY(!storedRequest(m_service.get(), QStringLiteral("Q1")).isEmpty());
    }

    void unbindableListenAddressFallsBackToLocalHost()
    {
        WebSocketConfig *socketConfig = Configuration::instance()->webSocketConfig();
        // An address the service cannot bind, as the logged line below confirms.
        socketConfig->setListenAddress(QHostAddress(QStringLiteral("192.0.2.1")));
        LogCapture log;
        makeService();
        QVERIFY(m_service->init());
        QVERIFY(log.contains(QStringLiteral("Failed to start http file server for \"192.0.2.1\"")));
        const QSettings ini(Configuration::instance()->settings()->fileName(), QSettings::IniFormat);
        // The fallback address is written back to the settings file.
        QCOMPARE(ini.value(QStringLiteral("SocketInfo/listenAddress")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(m_service->httpFileServer()->serverAddress(), QHostAddress(QHostAddress::LocalHost));
        // The file server keeps the configured port on the fallback address.
        QCOMPARE(m_service->httpFileServer()->serverPort(), m_filePort);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, socketConfig->nonSecurePort());
        // The plain WebSocket server also listens on localhost.
        QVERIFY(socket.waitForConnected(5000));
    }

    void secureServersHandshakeAsLocalhost_data()
    {
        QTest::addColumn<bool>("webSocket");
        QTest::newRow("file server") << false;
        QTest::newRow("WebSocket server") << true;
    }
    void secureServersHandshakeAsLocalhost()
    {
        QFETCH(bool, webSocket);
        makeService();
        QVERIFY(m_service->init());
        // Either the secure WebSocket port from the configuration or the port the HTTPS file
        // server actually bound.
        const quint16 port = webSocket ? Configuration::instance()->webSocketConfig()->securePort()
                                       : m_service->httpsFileServer()->serverPort();
        QSslSocket socket;
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates({m_root});
        socket.setSslConfiguration(ssl);
        QSignalSpy encrypted(&socket, &QSslSocket::encrypted);
        // Connects by IP but checks the certificate against the name localhost, trusting only the
        // test's root, so the server's certificate must name localhost and chain to that root.
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, QStringLiteral("localhost"));
        QVERIFY(encrypted.wait(10000));
        QVERIFY(socket.sslHandshakeErrors().isEmpty());
        // The negotiated protocol must be TLS 1.2 or newer.
        QVERIFY(socket.sessionProtocol() >= QSsl::TlsV1_2);
    }

    void identityIsMadeAtStartOrSecureServersStayOff_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("secure");
        // A missing key file or one holding no key is replaced by a new identity; a plain file
        // where the folder belongs leaves the service without one.
        QTest::newRow("no key file") << QStringLiteral("no key") << true;
        QTest::newRow("key file without a key") << QStringLiteral("bad key") << true;
        QTest::newRow("folder cannot be made") << QStringLiteral("no folder") << false;
    }
    void identityIsMadeAtStartOrSecureServersStayOff()
    {
        QFETCH(QString, damage);
        QFETCH(bool, secure);
        const QString folder = LocalIdentity::defaultFolder();
        const QString key = LocalIdentity::serverKeyPath(folder);
        const QString away = folder + QStringLiteral(".away");
        if (damage == QLatin1String("no folder")) {
            // A plain file where the folder belongs: not even root can write there.
            QVERIFY(QDir().rename(folder, away));
            m_folder.writeFile(QDir(m_folder.path()).relativeFilePath(folder), "in the way\n");
        } else {
            QVERIFY(QFile::remove(key));
            if (damage == QLatin1String("bad key"))
                m_folder.writeFile(QDir(m_folder.path()).relativeFilePath(key), "not a key\n");
        }
        LogCapture log;
        makeService();
        // The folder is back before init, yet the secure servers stay off below, so the identity
        // is taken only when the service is built; later tests then find it in place.
        if (damage == QLatin1String("no folder")) {
            QVERIFY(QFile::remove(folder));
            QVERIFY(QDir().rename(away, folder));
        }
        // The failure is logged once, and only when no identity could be made.
        QCOMPARE(log.lines().filter(QStringLiteral("Failed to open server certificates.")).size(), secure ? 0 : 1);
        QCOMPARE(m_service->hasTlsIdentity(), secure);
        QVERIFY(m_service->init());

        QCOMPARE(m_service->httpsFileServer()->isListening(), secure);
        QTcpServer securePort;
        // Binding succeeds only if the secure WebSocket server left its port free.
        QCOMPARE(securePort.listen(QHostAddress::LocalHost,
                                   Configuration::instance()->webSocketConfig()->securePort()),
                 !secure);
        // The plain servers start either way.
        QVERIFY(m_service->httpFileServer()->isListening());
        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, Configuration::instance()->webSocketConfig()->nonSecurePort());
        QVERIFY(plain.waitForConnected(5000));
    }

    void triggerErrorStopsTheQueueForDeviceErrorsOrBySetting_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("suspend");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("spoolerAway");
        // failed tells whether taskFailed, which stops the queue, is expected: 21 and 153 stop it
        // whatever the setting, 18 only with the setting on.
        QTest::newRow("21, setting on") << 21 << true << true << false;
        QTest::newRow("21, setting off") << 21 << false << true << false;
        QTest::newRow("153, setting on") << 153 << true << true << false;
        QTest::newRow("153, setting off") << 153 << false << true << false;
        QTest::newRow("18, setting on") << 18 << true << true << false;
        QTest::newRow("18, setting off") << 18 << false << false << false;
        // A spooler that was away holds no printer once it is back, even
        // with the setting on: the tasks queued behind would wait for a person.
        QTest::newRow("22 printer blocked, setting off") << 22 << false << true << false;
        QTest::newRow("22 spooler away, setting off") << 22 << false << false << true;
        QTest::newRow("22 spooler away, setting on") << 22 << true << false << true;
    }
    void triggerErrorStopsTheQueueForDeviceErrorsOrBySetting()
    {
        QFETCH(int, code);
        QFETCH(bool, suspend);
        QFETCH(bool, failed);
        QFETCH(bool, spoolerAway);
        Configuration::instance()->generalConfig()->setSuspendPrintQueueOnTaskFailure(suspend);
        makeService()->setHasDisplay(true);
        PortTask task(RecordingTask::dataWithId(QStringLiteral("E1")), m_service->printerManager()->findPrinter(kPrinter));
        // Error::spoolerAway yields code 22, as the check below confirms for those rows.
        task.fail(spoolerAway ? Error::spoolerAway(QStringLiteral("the scheduler did not answer")) : Error(Error::Code(code)));
        QCOMPARE(int(task.error().code()), code);
        QSignalSpy occurred(m_service.get(), &PrintingService::taskErrorOccursed);
        QSignalSpy stopped(m_service.get(), &PrintingService::taskFailed);
        // taskErrorOccursed is expected once for every row, taskFailed only for rows where the
        // queue stops.
        m_service->triggerError(&task);
        QCOMPARE(occurred.size(), 1);
        QCOMPARE(stopped.size(), failed ? 1 : 0);
        // Turns the setting back on for later tests.
        Configuration::instance()->generalConfig()->setSuspendPrintQueueOnTaskFailure(true);
    }

    void servedConfigurationReachesTheSignalWithItsSnapshot()
    {
        const QByteArray document = R"({"period": 24, "printers": [{"model": "USB"}]})";
        m_content.route(PrintingServiceExtend::ConfigurationPath, ScriptedHttpServer::Response::ok(document));
        makeService();
        PrinterManager *printers = m_service->printerManager();
        // Printers added after construction still appear, so the snapshot is taken when the check
        // is signalled.
        printers->addPrinter(QStringLiteral("Usb 1"), new ModelPrinter(QStringLiteral("Usb 1"), QStringLiteral("USB"), false));
        printers->addPrinter(QStringLiteral("Peer"), new ModelPrinter(QStringLiteral("Peer"), QStringLiteral("USB"), true));
        QSignalSpy checked(m_service.get(), &PrintingServiceExtend::remotePrinterConfigurationCheck);
        // The download runs without init, started by construction alone.
        QVERIFY(checked.wait(10000));
        // The signal carries the raw document text.
        QCOMPARE(checked.first().at(0).toString(), QString::fromUtf8(document));
        // kPrinter has an empty model and is local, written as ||0.
        QCOMPARE(describe(checked.first().at(1).value<RemotePrinterConfiguration::PrinterSnapshot>()),
                 (QStringList{kPrinter + QStringLiteral("||0"), QStringLiteral("Usb 1|USB|0"), QStringLiteral("Peer|USB|1")}));
        QCOMPARE(m_content.requestCount(PrintingServiceExtend::ConfigurationPath), 1);
        // One request sufficed, and success leaves the retry timer idle.
        QVERIFY(!m_service->configurationRetryTimer()->isActive());
    }

    void failedDownloadChecksAgainInAnHour()
    {
        const QByteArray document = R"({"period": 24})";
        // The first request gets 404, the second the document.
        m_content.routeSequence(PrintingServiceExtend::ConfigurationPath,
                                {ScriptedHttpServer::Response::withStatus(404),
                                 ScriptedHttpServer::Response::ok(document)});
        LogCapture log;
        makeService();
        QSignalSpy checked(m_service.get(), &PrintingServiceExtend::remotePrinterConfigurationCheck);
        QTimer *retry = m_service->configurationRetryTimer();
        QTRY_VERIFY_WITH_TIMEOUT(retry->isActive(), 10000);
        QVERIFY(log.contains(QStringLiteral("Failed to download printer versions.")));
        // A failure schedules a single retry 3600000 ms, one hour, later and does not signal.
        QCOMPARE(retry->interval(), 3600000);
        QVERIFY(retry->isSingleShot());
        QCOMPARE(checked.size(), 0);

        // Restarting with 0 ms fires the retry now instead of in an hour.
        retry->start(0);
        QVERIFY(checked.wait(10000));
        QCOMPARE(checked.first().at(0).toString(), QString::fromUtf8(document));
        QCOMPARE(m_content.requestCount(PrintingServiceExtend::ConfigurationPath), 2);
        // The successful retry schedules nothing further.
        QVERIFY(!retry->isActive());
    }

    void defaultPrintDataTypeReachesKnownPrintersOnly()
    {
        makeService();
        Printer *printer = m_service->printerManager()->findPrinter(kPrinter);
        QCOMPARE(printer->printDataType(), 0);
        // An unknown printer name is ignored, and kPrinter keeps type 0.
        m_service->updateDefaultPrintDataType(QStringLiteral("Unknown"), QStringLiteral("M"), 2);
        QCOMPARE(printer->printDataType(), 0);
        m_service->updateDefaultPrintDataType(kPrinter, QStringLiteral("M"), 2);
        // Naming kPrinter sets its type to 2.
        QCOMPARE(printer->printDataType(), 2);
    }
};

QTEST_MAIN(TestPrintingServiceExtend)
#include "tst_printing_service_extend.moc"
