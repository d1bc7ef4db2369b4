/*
 * Runs PDF printouts and a file preview end to end, through a private CUPS daemon whose raw queues
 * send each job to a local listener, with the PDFs served by a scripted loopback HTTP server. Each
 * PDF row builds a fresh printing service, sends one print request, waits for the task to finish,
 * and turns its messages into lines through PrintoutMessages. For a successful row, the last job
 * the listener received is rasterised and its pages are counted. The preview test checks that a
 * print notification is sent only when the request asks for one, and that it carries a URL naming
 * a file in the output folder.
 */
#include "initialised_printer.h"
#include "printout_messages.h"
#include "striped_pdf.h"

#include "log_capture.h"
#include "pdf_rasteriser.h"
#include "print_task_printout_file.h"
#include "print_task_printout_pdf.h"
#include "printing_service.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "scripted_http_server.h"
#include "temp_program_folder.h"

#include <QNetworkAccessManager>
#include <QtTest>

namespace {

// Both queues point at the same listener, so jobs are told apart only by counting what the
// listener has received.
const QString RawQueue = QStringLiteral("ZR_PDF_RAW");
// Refuses every job, as cupsreject leaves it.
const QString RefusingQueue = QStringLiteral("ZR_PDF_REFUSING");

} // namespace

// "dirctPrint" requests to a raw queue of a cupsd of the test's own, their
// PDFs served on loopback.
class TestPrintTaskPrintoutPdfCups : public QObject
{
    Q_OBJECT

private:
    // The temporary program folder holds the output folder that the preview file is checked
    // against.
    TempProgramFolder m_folder;
    PrivateCupsd m_cupsd;
    RawPrintListener m_listener;
    ScriptedHttpServer m_server;
    QNetworkAccessManager m_nam;

    QJsonObject request(const QString &taskID, const QString &path, const QString &printer = RawQueue) const
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
        const QJsonArray documents{QJsonObject{
            {"documentID", "D1"}, {"contents", QJsonArray{QJsonObject{{"templateURL", url}, {"data", QJsonObject()}}}}}};
        return QJsonObject{{"cmd", "print"},
                           {"requestID", "R-" + taskID},
                           {"task", QJsonObject{{"taskID", taskID},
                                                {"printer", printer},
                                                {"printType", "dirctPrint"},
                                                {"documents", documents}}}};
    }

private slots:
    void initTestCase()
    {
        // The server must be started before routes are added and before request() reads its port.
        QVERIFY(m_server.start());
        m_server.route(QStringLiteral("/three.pdf"), ScriptedHttpServer::Response::ok(stripedPdf(3), "application/pdf"));
        m_server.route(QStringLiteral("/missing.pdf"), ScriptedHttpServer::Response::withStatus(404));
        m_server.route(QStringLiteral("/page.html"), ScriptedHttpServer::Response::ok("<html/>", "text/html"));
        // The listener must be listening first, because each raw queue is created with its port.
        QVERIFY(m_listener.listen());
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addRawQueue(RawQueue, m_listener.port()), qPrintable(m_cupsd.errorString()));
        // The && skips setAcceptingJobs if adding the queue failed, and the daemon's error string
        // is then reported.
        QVERIFY2(m_cupsd.addRawQueue(RefusingQueue, m_listener.port()) && m_cupsd.setAcceptingJobs(RefusingQueue, false),
                 qPrintable(m_cupsd.errorString()));
    }

    void cleanupTestCase() { m_cupsd.stop(); }

    void pdfsPrintAsTheyAre_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("queue");
        // The outcome is matched only as a prefix of the last described line. The pages column is
        // non-zero only where a job should reach the printer.
        QTest::newRow("three pages") << "/three.pdf" << "rendered [success]" << 3 << RawQueue;
        QTest::newRow("not found") << "/missing.pdf" << "failed 2" << 0 << RawQueue;
        QTest::newRow("not a PDF") << "/page.html" << "failed 18" << 0 << RawQueue;
        // Known to the client, unknown to the spooler.
        QTest::newRow("unknown printer") << "/three.pdf" << "failed 5" << 0 << QStringLiteral("ZR_PDF_NONE");
        // A queue that refuses jobs gives the same outcome as a document that is not a PDF.
        QTest::newRow("job refused") << "/three.pdf" << "failed 18" << 0 << RefusingQueue;
    }

    void pdfsPrintAsTheyAre()
    {
        QFETCH(QString, path);
        QFETCH(QString, outcome);
        QFETCH(int, pages);
        QFETCH(QString, queue);

        // Each row gets its own service and printer, but the listener keeps every job it received
        // across rows. jobsBefore holds the count from before this row.
        PrintingService service(&m_nam);
        auto *printer = initialisedDriverPrinter(queue);
        QVERIFY(printer);
        service.printerManager()->addPrinter(queue, printer);
        const int jobsBefore = m_listener.received().size();
        LogCapture log;

        // The data tag makes each task ID unique. For example, "not a PDF" gives
        // "TASK-PDF-not-a-PDF".
        const QString id = QStringLiteral("TASK-PDF-") + QString(QTest::currentDataTag()).replace(' ', '-');
        QJsonObject object = request(id, path, queue);
        auto [error, task] = service.handlePrintTaskJson(QByteArray(), object);
        QCOMPARE(error.code(), Error::NoError);
        QVERIFY(qobject_cast<PrintTaskPrintoutPdf *>(task));
        QVector<QJsonObject> messages;
        connect(task, &PrintTask::sendMessage, this, [&messages](const QJsonObject &message) { messages.append(message); });
        // The task is started before it is queued.
        task->start();
        task->addToQueue();
        // Messages can arrive after the task stops being in progress, so a second wait collects at
        // least two of them.
        QVERIFY(QTest::qWaitFor([t = task] { return !t->isInProgress(); }, 30000));
        QVERIFY(QTest::qWaitFor([&] { return messages.size() >= 2; }, 10000));

        const PrintoutMessages described{"R-" + id, id, queue, {"D1"}};
        const QStringList lines = described.describe(messages);
        // Exactly two lines are expected: the acknowledgement, then the outcome.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first(), QStringLiteral("print success"));
        QVERIFY2(lines.last().startsWith(outcome), qPrintable(lines.last()));
        if (pages > 0) {
            // The newest job is this row's, because it is the only one expected beyond jobsBefore.
            QVERIFY(m_listener.waitForJobs(jobsBefore + 1));
            const auto pdf = PdfRasteriser::open(m_listener.received().last());
            QVERIFY(pdf);
            QCOMPARE(pdf->pageCount(), pages);
        } else {
            // Nothing reaches the printer, not even a blank label.
            QTest::qWait(500);
            QCOMPARE(m_listener.received().size(), jobsBefore);
        }
        // Only the unknown-printer row checks the log for the failed printer init.
        if (outcome == QLatin1String("failed 5"))
            QVERIFY(log.contains(QStringLiteral("Failed to init printer \"%1\"").arg(queue)));
    }

    // A native-language preview is written to a file of the output folder;
    // only a request for "print" notifications learns its URL.
    void filePrintoutReportsItsUrl_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QJsonValue>("notifyType");
        QTest::addColumn<QString>("outcome");
        // The expected outcome is the URL prefix that follows from the scheme, host and ports set
        // below: http gives port 8001 and https gives port 8443. An empty outcome means no
        // notification is expected.
        QTest::newRow("http") << "http" << QJsonValue(QJsonArray{"render", "print"}) << "http://127.0.0.1:8001/";
        QTest::newRow("https") << "https" << QJsonValue(QJsonArray{"render", "print"}) << "https://127.0.0.1:8443/";
        QTest::newRow("render only") << "http" << QJsonValue(QJsonArray{"render"}) << "";
    }

    void filePrintoutReportsItsUrl()
    {
        QFETCH(QString, scheme);
        QFETCH(QJsonValue, notifyType);
        QFETCH(QString, outcome);

        PrintingService service(&m_nam);
        auto *printer = initialisedDriverPrinter(RawQueue);
        QVERIFY(printer);
        service.printerManager()->addPrinter(RawQueue, printer);

        // The page is a small native-language layout given as printXML instead of a templateURL.
        const QString page = QStringLiteral(R"(<page width="40" height="30"><rect left="2" top="2" width="4" height="4"/></page>)");
        const QJsonArray documents{
            QJsonObject{{"documentID", "D1"}, {"contents", QJsonArray{QJsonObject{{"printXML", page}}}}}};
        QJsonObject object{{"cmd", "print"},
                           {"requestID", "R-FILE"},
                           {"task", QJsonObject{{"taskID", "TASK-FILE"},
                                                {"printer", RawQueue},
                                                {"preview", true},
                                                {"previewType", "nativeLanguage"},
                                                {"notifyType", notifyType},
                                                {"documents", documents}}}};
        auto [error, task] = service.handlePrintTaskJson(QByteArray(), object);
        QCOMPARE(error.code(), Error::NoError);
        QVERIFY(qobject_cast<PrintTaskPrintoutFile *>(task));
        // Scheme, host and ports are set before start, because the reported URL is built from
        // them.
        task->setRequestScheme(scheme);
        task->setRequestHost(QStringLiteral("127.0.0.1"));
        task->setHttpPort(8001);
        task->setHttpsPort(8443);
        QVector<QJsonObject> messages;
        connect(task, &PrintTask::sendMessage, this, [&messages](const QJsonObject &message) { messages.append(message); });
        task->start();
        task->addToQueue();
        QVERIFY(QTest::qWaitFor([t = task] { return !t->isInProgress(); }, 30000));
        // This gives late notifications time to arrive.
        QTest::qWait(200);

        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.first().value("cmd").toString(), QStringLiteral("print"));
        QCOMPARE(messages.first().value("status").toString(), QStringLiteral("success"));
        const QVector<QJsonObject> notes = messages.mid(1);
        // No note may report a print status or a rendered state. Only the one printed note is
        // allowed.
        for (const QJsonObject &note : notes)
            QVERIFY(!note.contains("printStatus") && note.value("taskStatus").toString() != "rendered");
        if (outcome.isEmpty()) {
            QVERIFY(notes.isEmpty());
            return;
        }
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.first().value("taskStatus").toString(), QStringLiteral("printed"));
        const QString url = notes.first().value("printoutUrl").toString();
        QVERIFY2(url.startsWith(outcome), qPrintable(url));
        // The file name is whatever follows the prefix. It must be non-empty and contain no dot or
        // slash, and it must exist under the output folder.
        const QString name = url.mid(outcome.size());
        QVERIFY2(!name.isEmpty() && !name.contains('.') && !name.contains('/'), qPrintable(name));
        QVERIFY(QFile::exists(m_folder.path() + QStringLiteral("/output/") + name));
    }
};

QTEST_MAIN(TestPrintTaskPrintoutPdfCups)
#include "tst_print_task_printout_pdf_cups.moc"
