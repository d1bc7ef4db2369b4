/*
 * Runs a waybill preview end to end: a scripted HTTP server serves the waybill template, a private
 * cupsd holds a label queue that forwards to a raw print listener, and a WebSocketManager on free
 * loopback ports sits in front of a PrintingService. The service has a single QueueAdapter.
 * initTestCase sets all of this up in dependency order and waits until the adapter announces its
 * printer. The tests check that the printer was initialised on its render thread, then send a
 * preview request from a client socket. They load the JPG or PDF that the answer names and read
 * the Code 128 barcode back out of it.
 */
#include "render_checks.h"

#include "adapter/printer_adapter.h"
#include "barcode_reader.h"
#include "configuration.h"
#include "general_config.h"
#include "client_socket.h"
#include "free_ports.h"
#include "printer/printer_with_driver.h"
#include "printing_service.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "render_manager.h"
#include "scripted_http_server.h"
#include "services_fixture.h"
#include "template_services_fixture.h"
#include "temp_program_folder.h"
#include "test_pictures.h"
#include "waybill_preview.h"
#include "web_socket_config.h"
#include "web_socket_manager.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSslConfiguration>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// The spooler queue that cupsd creates and the adapter announces.
const QString LabelQueue = QStringLiteral("ZR_E2E_LABEL");
// The route under which the scripted server serves the waybill markup.
const QString TemplatePath = QStringLiteral("/templates/waybill_100x150.xml");

// Announces the one spooler queue it is made for, initialised on the
// printer's render thread as the driver adapter does it.
class QueueAdapter : public PrinterAdapter
{
public:
    explicit QueueAdapter(const QString &queue)
        : m_queue(queue)
    {
    }

    void refresh() override
    {
        auto *printer = new PrinterWithDriver(m_queue);
        // With a direct connection, the recorder runs on whatever thread emits finishInit, so it
        // captures the render thread rather than the adapter's thread.
        connect(printer, &Printer::finishInit, printer,
                [this] { initialisedOn = QThread::currentThread(); }, Qt::DirectConnection);
        // Connected after the recorder, so the announcement reaches the adapter's thread once the
        // thread has been recorded.
        connect(printer, &Printer::finishInit, this, [this, printer] { emit printerAdded(m_queue, printer); });
        emit printer->startInit();
    }
    void listUnAddedPrinters(const QString &) override {}
    // Refuses user-added printers; only the queue given at construction is offered.
    bool userAddPrinter(const PrinterAdapter::UserAddPrinterInfo &) override { return false; }
    void userDeletePrinter(const QString &) override {}

    // Atomic because it is written on the printer's render thread and read on the test thread.
    std::atomic<QThread *> initialisedOn{nullptr};

private:
    QString m_queue;
};

} // namespace

// A web page asks for previews of a parcel label over the plain WebSocket:
// the request goes through preprocessor, factory and a printer of a cupsd of
// the test's own; the label comes out as a picture a scanner reads.
class TestPrintPipelineEndToEnd : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    PrivateCupsd m_cupsd;
    RawPrintListener m_listener;
    ScriptedHttpServer m_server;
    QNetworkAccessManager m_nam;
    // QPointer becomes null if the adapter is deleted, so later reads do not touch a freed object.
    QPointer<QueueAdapter> m_adapter;
    std::unique_ptr<PrintingService> m_service;
    std::unique_ptr<WebSocketManager> m_sockets;
    // The port for plain WebSocket connections; the secure port is the next one.
    quint16 m_port = 0;
    QString m_announced;

    // A file of the output folder named by an answer.
    QString outputFile(const QJsonValue &entry) const
    {
        const QFileInfo file(entry.toString());
        // Accepts only an absolute path that lies directly in the output folder and is an existing
        // file; anything else gives an empty string, which the tests report along with the raw
        // value.
        if (!file.isAbsolute() || file.absolutePath() != QFileInfo(PrintingService::outputPath()).absoluteFilePath()
            || !file.isFile())
            return QString();
        return file.absoluteFilePath();
    }

private slots:
    void initTestCase()
    {
        m_folder.useAllUsersProfile();
        ServicesFixture::write(QStringLiteral("http://127.0.0.1:1/"));
        TemplateServicesFixture::write();
        // Turns off HTTP DNS so lookups use the normal resolver.
        Configuration::instance()->generalConfig()->setEnableHttpdns(false);

        const QByteArray markup = waybillTemplate(qEnvironmentVariable("ZR_TEST_DATA"));
        // The template comes from the ZR_TEST_DATA folder; an empty result stops the run before
        // any server starts.
        QVERIFY2(!markup.isEmpty(), "the waybill of the test data is not where it was");
        QVERIFY(m_server.start());
        m_server.route(TemplatePath, ScriptedHttpServer::Response::ok(markup, "text/plain"));

        // The listener must be listening first, because the queue is created pointing at its port.
        QVERIFY(m_listener.listen());
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addPpdQueue(LabelQueue, qEnvironmentVariable("ZR_TEST_DATA") + "/zr_label_printer.ppd",
                                     m_listener.port()),
                 qPrintable(m_cupsd.errorString()));

        m_port = freeLoopbackPorts(2);
        // A zero m_port means no ports were found; securePort then stays 0 and the check below
        // fails.
        const quint16 securePort = m_port ? quint16(m_port + 1) : 0;
        QVERIFY(m_port && securePort);
        WebSocketConfig *config = Configuration::instance()->webSocketConfig();
        config->setListenAddress(QHostAddress::LocalHost);
        config->setNonSecurePort(m_port);
        config->setSecurePort(securePort);

        m_adapter = new QueueAdapter(LabelQueue);
        // The adapter takes the first of the three adapter slots, and the other two stay empty.
        m_service = std::make_unique<PrintingService>(&m_nam, PrinterManager::Adapters{m_adapter, nullptr, nullptr});
        m_sockets = std::make_unique<WebSocketManager>(m_service.get());
        QVERIFY(m_sockets->start(QSslConfiguration::defaultConfiguration()));

        // The program's start-up asks every adapter for its printers.
        QSignalSpy added(m_service->printerManager(), &PrinterManager::printerAdded);
        // Without this refresh no printer is announced, and the wait below times out after 20
        // seconds.
        m_service->printerManager()->refresh();
        QVERIFY(added.wait(20000));
        // The first argument of the first printerAdded signal is the queue name.
        m_announced = added.first().first().toString();
    }

    void cleanupTestCase()
    {
        // The socket manager was given the service pointer, so it is destroyed first; deferred
        // deletes then run before cupsd stops.
        m_sockets.reset();
        m_service.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_cupsd.stop();
    }

    void adapterAnnouncesTheQueueOnceInitialised()
    {
        PrinterManager *printers = m_service->printerManager();
        QCOMPARE(m_announced, LabelQueue);

        Printer *printer = printers->findPrinter(LabelQueue);
        QVERIFY(printer);
        QCOMPARE(printer->kind(), int(Printer::DriverKind));
        QCOMPARE(printers->adapterOfPrinter(LabelQueue), m_adapter.data());
        // The printer was initialised on its render manager's thread, which is not the test
        // thread.
        QCOMPARE(m_adapter->initialisedOn.load(), printer->renderManager()->thread());
        QVERIFY(m_adapter->initialisedOn.load() != QThread::currentThread());
        // The resolution 203 is also the dpi at which the PDF preview is rendered below.
        QCOMPARE(printer->resolution(), 203);
    }

    void previewOverTheWebSocket_data()
    {
        QTest::addColumn<QString>("previewType");
        QTest::addColumn<QString>("waybillCode");
        QTest::newRow("image") << "image" << "ZR7305518842DE";
        // An empty preview type asks for a PDF preview; each row uses its own waybill code.
        QTest::newRow("pdf") << "" << "ZR7305520917DE";
    }

    void previewOverTheWebSocket()
    {
        QFETCH(QString, previewType);
        QFETCH(QString, waybillCode);
        ClientSocket page;
        QVERIFY(page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port))));
        const QString taskID = QStringLiteral("E2E-") + QTest::currentDataTag();
        const QJsonObject request =
            waybillPreviewRequest(m_server.url(TemplatePath), LabelQueue, taskID, previewType, {waybillCode});
        page.socket().sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));

        // Waits up to 30 seconds for the first frame, then 500 ms more so that any second frame
        // would be caught by the count check.
        QVERIFY(!page.next(0, 30000).isEmpty());
        QTest::qWait(500);
        QCOMPARE(page.frames().size(), 1);
        const QJsonObject answer = QJsonDocument::fromJson(page.frames().first().toUtf8()).object();
        QCOMPARE(answer.value("cmd").toString(), QStringLiteral("print"));
        // The answer's requestID is "R-" followed by the task id.
        QCOMPARE(answer.value("requestID").toString(), "R-" + taskID);
        QCOMPARE(answer.value("taskID").toString(), taskID);
        QVERIFY2(answer.value("status").toString() == QLatin1String("success"), qPrintable(page.frames().first()));

        const QString name = QStringLiteral("print_pipeline_end_to_end_") + QTest::currentDataTag();
        QImage label;
        if (previewType == QLatin1String("image")) {
            QVERIFY(!answer.contains("previewURL"));
            const QJsonArray images = answer.value("previewImage").toArray();
            QCOMPARE(images.size(), 1);
            const QString path = outputFile(images.first());
            QVERIFY2(!path.isEmpty(), qPrintable(images.first().toString()));
            QVERIFY(path.endsWith(QLatin1String(".jpg")));
            QVERIFY(label.load(path, "JPG"));
            // The JPG preview of the 100 by 150 mm label is expected at exactly 799 by 1199
            // pixels.
            QCOMPARE(label.size(), QSize(799, 1199));
            // Kept under the row's name so the picture can be inspected after the run.
            QVERIFY(TestPictures::saveImage(label, name));
        } else {
            QVERIFY(!answer.contains("previewImage"));
            const QString path = outputFile(answer.value("previewURL"));
            QVERIFY2(!path.isEmpty(), qPrintable(answer.value("previewURL").toString()));
            QFile pdf(path);
            QVERIFY(pdf.open(QIODevice::ReadOnly));
            // Rasterises the PDF at the printer's 203 dpi so the barcode can be read like the JPG.
            const PdfPages pages(pdf.readAll(), name, 203);
            QVERIFY(pages.isValid());
            QCOMPARE(pages.count(), 1);
            // The page must measure 100 by 150 mm within half a millimetre; the message shows the
            // actual size.
            QVERIFY2(qAbs(pages.size(0).width() - 100) < 0.5 && qAbs(pages.size(0).height() - 150) < 0.5,
                     qPrintable(QStringLiteral("%1 x %2 mm").arg(pages.size(0).width()).arg(pages.size(0).height())));
            label = pages.image(0);
        }
        // The barcode must decode to exactly the waybill code that the request carried.
        QCOMPARE(readBarcodeText(label, ZXing::BarcodeFormat::Code128), waybillCode);
    }
};

QTEST_MAIN(TestPrintPipelineEndToEnd)
#include "tst_print_pipeline_end_to_end.moc"
