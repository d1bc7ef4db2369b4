/*
 * Tests that a shop page in a real headless chromium prints through the running client.
 * initTestCase starts a private CUPS daemon with a raw queue, a refusing queue and a driver queue.
 * It also starts a loopback HTTP server for the shop page and its helper files, the client in its
 * sandbox, and the browser with the sandbox home as HOME. Each test runs script in the one shared
 * tab through inPage(). It then checks the result in the page and at the queue, the listener or
 * the driver. The tests share one client and one browser, so print tests count jobs before
 * printing and compare afterwards.
 */
#include "headless_browser.h"

#include "barcode_reader.h"
#include "client_sandbox.h"
#include "client_socket.h"
#include "label_driver_queue.h"
#include "private_cupsd.h"
#include "program_version.h"
#include "raw_print_listener.h"
#include "scripted_http_server.h"
#include "test_certificates.h"
#include "test_pictures.h"
#include "waybill_preview.h"

#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

namespace {

// A raw queue passes the client's PDF through; the driver queue turns it
// into the label printer's language on the way.
const QString LabelQueue = QStringLiteral("ShopLabel");
// Receives jobs through a label driver. printReachesTheQueue and labelsSentAtOncePrintInOrder read
// its output back as label images.
const QString DriverQueue = QStringLiteral("ShopLabelDriver");
// A raw queue set to reject jobs, used to check that a failed print is reported as failed.
const QString RefusingQueue = QStringLiteral("ShopRefusing");

// The nicknames in an NSS database.
QStringList nssNicknames(const QString &database)
{
    // The "sql:" prefix selects the SQLite-format NSS database. A time-out or a non-zero exit
    // gives an empty list, which callers treat as no root installed.
    QProcess certutil;
    certutil.start(QStringLiteral("certutil"), {QStringLiteral("-L"), QStringLiteral("-d"), "sql:" + database});
    if (!certutil.waitForFinished(30000) || certutil.exitCode() != 0)
        return {};
    QStringList names;
    // Three lines of heading, then "<nickname>   <trust flags>".
    const QList<QByteArray> lines = certutil.readAllStandardOutput().split('\n');
    // A nickname ends where two or more spaces begin, so a nickname with single spaces stays
    // whole. For example, "Root CA one   CT,," gives "Root CA one".
    for (const QByteArray &line : lines.mid(3)) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (!text.isEmpty())
            names.append(text.section(QRegularExpression(QStringLiteral("\\s{2,}")), 0, 0));
    }
    return names;
}

// A sandboxed frame's page: previews a template of its server once and
// tells its parent the answer.
const char FramePage[] = R"(<!DOCTYPE html><script>
const params = new URLSearchParams(location.search);
const answer = text => parent.postMessage(text, '*');
const socket = new WebSocket(`ws://127.0.0.1:${params.get('port')}`);
socket.onerror = () => answer(JSON.stringify({status: 'unreachable'}));
socket.onmessage = event => { answer(event.data); socket.close(); };
socket.onopen = () => socket.send(JSON.stringify({cmd: 'print', requestID: 'frame', version: '1.0', task: {
  taskID: `frame-${Math.random()}`, printer: params.get('printer'), preview: true, previewType: 'pdf',
  documents: [{documentID: 'frame', contents: [{templateURL: new URL('planted.xml', location.href).href, data: {}}]}]}}));
</script>)";

// Fails where a global of an earlier run is seen: each frame's first run is
// its site's first.
const char PlantedTemplate[] =
    "<% if (typeof planted !== 'undefined') throw new Error('a global of another site'); planted = 1; %>"
    R"(<page width="40" height="30"><rect left="2" top="2" width="4" height="4"/></page>)";

// Fetches the URL without a proxy. It returns a null QImage on a time-out or on data that does not
// decode, and a null image then fails the size comparison.
QImage download(const QUrl &url)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait(20000))
        return QImage();
    return QImage::fromData(reply->readAll());
}

} // namespace

// A merchant's page in a real browser prints through the running client:
// Debian's chromium, headless, with the certificate database the client
// installs its root into, loads the shop page from a loopback web server and
// talks to the client over ws:// and wss://, as a packer's browser does.
class TestAcceptanceBrowser : public QObject
{
    Q_OBJECT

private:
    PrivateCupsd m_cupsd;
    RawPrintListener m_printer;
    DriverLabelQueue m_driverPrinter{DriverQueue, LabelLanguage::Zpl};
    ScriptedHttpServer m_shop;
    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<HeadlessBrowser> m_browser;
    QProcess *m_client = nullptr;

    // The page's promise, awaited; fails the test on an exception.
    QJsonValue inPage(const QString &script, int timeoutMs = 60000)
    {
        // The undefined value is passed on unchanged. The warning records the page's error text,
        // so the later comparison failure can be traced to it.
        const QJsonValue value = m_browser->evaluate(script, timeoutMs);
        if (value.isUndefined())
            qWarning().noquote() << "In the page:" << m_browser->errorString();
        return value;
    }

    QJsonObject printLabel(const QString &queue, const QString &waybill)
    {
        // Fills the page's printer and waybill fields, then awaits shop.printLabel(). Its object
        // carries result and taskID.
        return inPage(QStringLiteral("$('printer').value = '%1'; $('waybill').value = '%2'; shop.printLabel()")
                          .arg(queue, waybill))
            .toObject();
    }

private slots:
    void initTestCase()
    {
        // A missing browser fails the whole run rather than skipping it.
        if (HeadlessBrowser::program().isEmpty())
            QFAIL("chromium is not installed (Debian package chromium)");

        QVERIFY(m_printer.listen());
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addRawQueue(LabelQueue, m_printer.port()), qPrintable(m_cupsd.errorString()));
        QVERIFY2(m_cupsd.addRawQueue(RefusingQueue, m_printer.port()), qPrintable(m_cupsd.errorString()));
        // The queue stays listed but rejects jobs, which refusedPrintFails relies on.
        QVERIFY2(m_cupsd.setAcceptingJobs(RefusingQueue, false), qPrintable(m_cupsd.errorString()));
        QVERIFY2(m_driverPrinter.create(m_cupsd), qPrintable(m_driverPrinter.errorString()));

        QFile page(QStringLiteral(ZR_ACCEPTANCE_DATA "/shop.html"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        // An empty template means the test data could not be read.
        const QByteArray waybill = waybillTemplate(qEnvironmentVariable("ZR_TEST_DATA"));
        QVERIFY(!waybill.isEmpty());
        QVERIFY(m_shop.start());
        m_shop.route(QStringLiteral("/shop.html"), ScriptedHttpServer::Response::ok(page.readAll(), "text/html"));
        m_shop.route(QStringLiteral("/waybill_100x150.xml"), ScriptedHttpServer::Response::ok(waybill, "text/plain"));
        // frame.html and planted.xml serve sandboxedFramesShareNoGlobals.
        m_shop.route(QStringLiteral("/frame.html"), ScriptedHttpServer::Response::ok(FramePage, "text/html"));
        m_shop.route(QStringLiteral("/planted.xml"), ScriptedHttpServer::Response::ok(PlantedTemplate, "text/plain"));

        m_sandbox = std::make_unique<ClientSandbox>(QStringLiteral(ZR_CLIENT_PROGRAM));
        QVERIFY(m_sandbox->writeSettings());
        m_sandbox->useCupsd(m_cupsd);
        ClientSocket probe;
        m_client = m_sandbox->startAndWait(probe, {RefusingQueue, LabelQueue, DriverQueue});
        // A null client means the start failed, and startError() says why.
        QVERIFY2(m_client, qPrintable(m_sandbox->startError()));
        // The browser reads its certificate database when it starts: the
        // client installs its root at start, in the background.
        if (!QTest::qWaitFor([this] { return !nssNicknames(m_sandbox->nssDatabase()).isEmpty(); }, 30000))
            qWarning() << "The client installed no root into" << m_sandbox->nssDatabase();

        m_browser = std::make_unique<HeadlessBrowser>();
        // The browser's HOME is the sandbox home, so it reads the database the client installed
        // into.
        QVERIFY2(m_browser->start(m_sandbox->home()), qPrintable(m_browser->errorString()));
        QUrl shop = m_shop.url(QStringLiteral("/shop.html"));
        // The shop page reads both client ports from its query string.
        shop.setQuery(QStringLiteral("port=%1&securePort=%2")
                          .arg(m_sandbox->webSocketPort())
                          .arg(m_sandbox->secureWebSocketPort()));
        QVERIFY2(m_browser->open(shop), qPrintable(m_browser->errorString()));
    }

    void cleanupTestCase()
    {
        // The browser goes first, then the client sandbox, then CUPS.
        m_browser.reset();
        m_sandbox.reset();
        m_cupsd.stop();
    }

    void agentAndPrintersOverThePlainSocket()
    {
        const QJsonObject info = inPage(QStringLiteral("shop.showAgent()")).toObject();
        QCOMPARE(info.value("status").toString(), QStringLiteral("success"));
        QCOMPARE(info.value("version").toString(), programVersion());
        // The page also writes the version into its agent element.
        QCOMPARE(inPage(QStringLiteral("$('agent').textContent")).toString(), "version " + programVersion());

        const QJsonArray printers = inPage(QStringLiteral("shop.listPrinters()")).toArray();
        QVERIFY2(printers.contains(LabelQueue) && printers.contains(RefusingQueue) && printers.contains(DriverQueue),
                 qPrintable(QJsonDocument(printers).toJson()));
    }

    void imagePreviewShownInThePage()
    {
        const QString waybill = QStringLiteral("ZR7305518842DE");
        const QJsonObject shown = inPage(QStringLiteral("$('printer').value = '%1'; $('waybill').value = '%2';"
                                                        "shop.previewLabel()")
                                             .arg(LabelQueue, waybill))
                                      .toObject();
        const QUrl url(shown.value("url").toString());
        QCOMPARE(url.scheme(), QStringLiteral("http"));
        QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
        // 100 x 150 mm at the printer's resolution, as the page sees it.
        const int width = shown.value("width").toInt();
        const int height = shown.value("height").toInt();
        // A 100 × 150 label must keep a 2:3 ratio to within 1.5 px of height. For example, width
        // 800 expects height 1200, and 1201 gives |120000 − 120100| = 100, which passes. The width
        // of at least 700 rules out a low resolution.
        QVERIFY2(width >= 700 && qAbs(width * 150 - height * 100) <= 150,
                 qPrintable(QStringLiteral("%1 x %2").arg(width).arg(height)));
        // The image is fetched again outside the browser. It must have the size the page reported
        // and decode to the waybill.
        const QImage label = download(url);
        QCOMPARE(label.size(), QSize(width, height));
        QCOMPARE(readBarcodeText(label, ZXing::BarcodeFormat::Code128), waybill);
    }

    void browserTrustsOnlyTheInstalledRoot()
    {
        const QStringList nicknames = nssNicknames(m_sandbox->nssDatabase());
        // The client's root must be the only entry in the database.
        QCOMPARE(nicknames.size(), 1);
        QVERIFY2(nicknames.first().startsWith(QLatin1String("ZRPrint root ")), qPrintable(nicknames.first()));

        // A server for "localhost" of another authority is refused.
        const TestCertificates foreign = TestCertificates::make();
        QVERIFY(foreign.isValid());
        QWebSocketServer server(QStringLiteral("foreign"), QWebSocketServer::SecureMode);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(foreign.server);
        tls.setPrivateKey(foreign.serverKey);
        server.setSslConfiguration(tls);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QCOMPARE(inPage(QStringLiteral("shop.canReach('wss://localhost:%1')").arg(server.serverPort())),
                 QJsonValue(false));
        // The same host name through the client's TLS port is reachable, so the refusal above
        // comes only from the issuer.
        QCOMPARE(inPage(QStringLiteral("shop.canReach('wss://localhost:%1')").arg(m_sandbox->secureWebSocketPort())),
                 QJsonValue(true));
    }

    void pdfPreviewOverTls()
    {
        const QJsonObject info = inPage(QStringLiteral("shop.showAgent('secure')")).toObject();
        QCOMPARE(info.value("version").toString(), programVersion());

        const QJsonObject pdf = inPage(QStringLiteral("$('printer').value = '%1'; shop.previewPdf()").arg(LabelQueue))
                                    .toObject();
        const QUrl url(pdf.value("url").toString());
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), QStringLiteral("localhost"));
        QVERIFY(url.path().endsWith(QLatin1String(".pdf")));
        QCOMPARE(pdf.value("head").toString(), QStringLiteral("%PDF-"));
        QVERIFY2(pdf.value("size").toInt() > 1000, qPrintable(QJsonDocument(pdf).toJson()));
    }

    void printReachesTheQueue_data()
    {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("waybill");
        QTest::newRow("raw") << LabelQueue << QStringLiteral("ZR7305520917DE");
        QTest::newRow("label driver") << DriverQueue << QStringLiteral("ZR7305520919DE");
    }

    void printReachesTheQueue()
    {
        QFETCH(QString, queue);
        QFETCH(QString, waybill);
        const bool driver = queue == DriverQueue;
        // A raw queue is counted by the listener's received jobs, and a driver queue by the driver
        // printer's job count.
        const int before = driver ? m_driverPrinter.jobCount() : m_printer.received().size();
        const QJsonObject printed = printLabel(queue, waybill);
        QCOMPARE(printed.value("result").toString(), QStringLiteral("printed"));
        QCOMPARE(inPage(QStringLiteral("$('status').textContent")).toString(),
                 printed.value("taskID").toString() + QStringLiteral(": printed"));
        // The CUPS job title is the task ID.
        QVERIFY2(m_cupsd.jobTitles(queue).contains(printed.value("taskID").toString()),
                 qPrintable(m_cupsd.jobTitles(queue).join(", ")));
        if (!driver) {
            QVERIFY(m_printer.waitForJobs(before + 1));
            QVERIFY(m_printer.received().last().startsWith("%PDF-"));
            return;
        }
        // What the driver sent reads back as the label the page asked for.
        const DriverLabel label = m_driverPrinter.waitForLabel(before);
        QVERIFY2(label.isValid(), "no label came from the driver");
        QVERIFY(TestPictures::saveImage(label.image, QStringLiteral("acceptance_browser_driver_label")));
        QCOMPARE(readBarcodeText(label.image, ZXing::BarcodeFormat::Code128), waybill);
    }

    // The day's orders sent at once: each label comes out once, as asked,
    // in the order the page sent them.
    void labelsSentAtOncePrintInOrder()
    {
        const QStringList codes{"ZR7305530001DE", "ZR7305530002DE", "ZR7305530003DE", "ZR7305530004DE"};
        const int before = m_driverPrinter.jobCount();
        // The codes become a JavaScript array literal: ['ZR…01DE', 'ZR…02DE', …].
        const QJsonArray printed = inPage(QStringLiteral("$('printer').value = '%1'; shop.printLabels(['%2'])")
                                              .arg(DriverQueue, codes.join(QStringLiteral("', '"))))
                                       .toArray();
        QCOMPARE(printed.size(), codes.size());
        QStringList taskIDs;
        for (const QJsonValue &task : printed) {
            QCOMPARE(task.toObject().value("result").toString(), QStringLiteral("printed"));
            taskIDs << task.toObject().value("taskID").toString();
        }
        // The new jobs' titles must equal the task IDs in the order sent, so each label was queued
        // once and in order.
        QCOMPARE(m_cupsd.jobTitles(DriverQueue).mid(before), taskIDs);
        for (int i = 0; i < codes.size(); ++i) {
            const DriverLabel label = m_driverPrinter.waitForLabel(before + i);
            QVERIFY2(label.isValid(), "no label came from the driver");
            QCOMPARE(readBarcodeText(label.image, ZXing::BarcodeFormat::Code128), codes.at(i));
        }
    }

    // A queue whose driver is set to print on both sides: the page's label
    // goes to it as a two-sided job, as the queue's own default asks.
    void driverPrintIsTwoSidedAsTheQueueIs()
    {
        const QString queue = QStringLiteral("ShopDuplexDriver");
        RawPrintListener printer;
        QVERIFY(printer.listen());
        // The queue's defaults ask for long-edge two-sided printing, and the job's sides attribute
        // must show it.
        QVERIFY2(m_cupsd.addModelQueue(queue, QStringLiteral("drv:///sample.drv/generic.ppd"), printer.port(),
                                       {"Option1=True", "Duplex=DuplexNoTumble"}),
                 qPrintable(m_cupsd.errorString()));
        // Waits up to 30 s for the client to list the new queue. On a time-out it shows the tail
        // of the client's log.
        QVERIFY2(QTest::qWaitFor([&] { return inPage(QStringLiteral("shop.listPrinters()")).toArray().contains(queue); },
                                 30000),
                 qPrintable(m_sandbox->logText().right(3000)));

        const QJsonObject printed = printLabel(queue, QStringLiteral("ZR7305520920DE"));
        QCOMPARE(printed.value("result").toString(), QStringLiteral("printed"));
        QCOMPARE(m_cupsd.jobAttribute(queue, printed.value("taskID").toString(), QStringLiteral("sides")),
                 QStringLiteral("two-sided-long-edge"));
        QVERIFY(printer.waitForJobs(1));
    }

    // Pages send several of the largest requests at once, each over its
    // own connection, in the fragments the browser makes of them: every one
    // is answered, and so is a page that asks while they are read.
    void largeRequestsInParallelAreAllAnswered_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("ws") << QStringLiteral("ws://127.0.0.1:%1").arg(m_sandbox->webSocketPort());
        // The TLS port is addressed as localhost, the host name that
        // browserTrustsOnlyTheInstalledRoot checks.
        QTest::newRow("wss") << QStringLiteral("wss://localhost:%1").arg(m_sandbox->secureWebSocketPort());
    }

    void largeRequestsInParallelAreAllAnswered()
    {
        QFETCH(QString, url);
        // Three connections each send two requests padded to 16 MiB less 100 characters, without
        // waiting for answers. While those are pending, a fourth connection sends a 1 MiB request
        // and must get its answer. The script returns the six large request IDs, then 'fresh'.
        const QString script = QStringLiteral(R"((async () => {
            const open = () => new Promise((resolve, reject) => {
                const socket = new WebSocket('%1');
                socket.onopen = () => resolve(socket);
                socket.onerror = () => reject(new Error('no connection'));
            });
            const ask = (socket, requestID, pad) => new Promise(resolve => {
                socket.addEventListener('message', event => {
                    const reply = JSON.parse(event.data);
                    if (reply.requestID === requestID)
                        resolve(reply);
                });
                socket.send(JSON.stringify({cmd: 'getAgentInfo', requestID, pad}));
            });
            const largest = 'x'.repeat(16 * 1024 * 1024 - 100);
            const pages = await Promise.all([open(), open(), open()]);
            const large = pages.flatMap((socket, i) => [ask(socket, `large${i}a`, largest),
                                                        ask(socket, `large${i}b`, largest)]);
            const fresh = await open();
            const small = await ask(fresh, 'fresh', 'x'.repeat(1024 * 1024));
            const answers = await Promise.all(large);
            pages.concat(fresh).forEach(socket => socket.close());
            return answers.map(reply => reply.requestID).concat(small.requestID);
        })())").arg(url);
        // The whole script may take up to 300 s.
        const QJsonArray answered = inPage(script, 300000).toArray();
        // 3 connections × 2 requests plus the fresh one.
        QCOMPARE(answered.size(), 7);
        QCOMPARE(answered.last().toString(), QStringLiteral("fresh"));
    }

    // Sandboxed frames have opaque origins: frames of two sites, one after
    // the other, each find a fresh set of globals.
    void sandboxedFramesShareNoGlobals()
    {
        QUrl other = m_shop.url();
        // The same server under localhost counts as a different site from 127.0.0.1.
        other.setHost(QStringLiteral("localhost"));
        // Each iframe is sandboxed with scripts allowed only. It loads frame.html from one server,
        // which previews planted.xml once over ws. The template throws if a global from an earlier
        // run exists, and each answer reads "status msg".
        const QString script = QStringLiteral(R"((async () => {
  const answers = [];
  for (const server of ['%1', '%2']) {
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    answers.push(await new Promise(resolve => {
      const heard = event => {
        if (event.source !== frame.contentWindow)
          return;
        window.removeEventListener('message', heard);
        const answer = JSON.parse(event.data);
        resolve(`${answer.status} ${answer.msg || ''}`);
      };
      window.addEventListener('message', heard);
      frame.src = new URL('frame.html?port=%3&printer=%4', server).href;
      document.body.append(frame);
    }));
    frame.remove();
  }
  return answers;
})())")
                                   .arg(m_shop.url().toString(), other.toString())
                                   .arg(m_sandbox->webSocketPort())
                                   .arg(LabelQueue);
        const QJsonArray answers = inPage(script).toArray();
        QCOMPARE(answers.size(), 2);
        // Both answers must start with success, so the second frame's run saw no global left by
        // the first.
        for (const QJsonValue &answer : answers)
            QVERIFY2(answer.toString().startsWith(QLatin1String("success")), qPrintable(answer.toString()));
    }

    void refusedPrintFails()
    {
        // The page must report failure, and CUPS must hold no job for the queue.
        const QJsonObject refused = printLabel(RefusingQueue, QStringLiteral("ZR7305520918DE"));
        QCOMPARE(refused.value("result").toString(), QStringLiteral("failed"));
        QCOMPARE(m_cupsd.jobTitles(RefusingQueue), QStringList());
    }
};

QTEST_MAIN(TestAcceptanceBrowser)
#include "tst_acceptance_browser.moc"
