/*
 * Tests the upload processors that UploadProcessorManager owns, one per record type, by feeding
 * tasks through the manager and reading back the JSON records that each processor's client queues.
 * A machine-id file is set up once, so every record carries the same machine ID and hash code. The
 * report-print switch and threshold are reset before each test, and they decide which clients are
 * enabled and whether added-content records go out. Most tests only look at pending records; the
 * last one points the gateway at a local TLS server and checks the batch that arrives there.
 */
#include "recording_task.h"
#include "configuration.h"
#include "gateway_fixture.h"
#include "general_config.h"
#include "global.h"
#include "log_capture.h"
#include "machine_id.h"
#include "print_document.h"
#include "qop_client.h"
#include "qop_handler.h"
#include "scripted_http_server.h"
#include "temp_program_folder.h"
#include "upload_processor.h"
#include "upload_processor_manager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QtTest>

#include <memory>
#include <type_traits>

namespace {

// Its bucket 0-999 is 107, its bucket 0-99 is 7.
const QByteArray kRawMachineId = "0123456789abcdef0123456789ab0037";
// The dashed 8-4-4-4-12 form of kRawMachineId, which processors report as both machineId and
// macAddr.
const QString kMachineId = QStringLiteral("01234567-89ab-cdef-0123-456789ab0037");
const QString kTemplateUrl = QStringLiteral("https://templates.example.invalid/t/42?code=secret-access");

// The first content holds the template URL and a waybill with the given code and a carrier code of
// "CP" plus the ID. Each further content adds a page with addData, so contents counts every entry,
// and values below 1 still give one. Example: document("D1", "W1", 2) gives cpCode "CPD1" and one
// extra page.
PrintTask::DocumentData document(const QString &id, const QString &waybillCode, int contents, int verifyResult = 0)
{
    PrintTask::DocumentData data;
    data.documentID = id;
    data.verifyResult = verifyResult;
    QJsonObject waybill{{"waybillCode", waybillCode}, {"cpCode", "CP" + id}};
    data.contents.append(QJsonObject{{"templateURL", kTemplateUrl}, {"data", waybill}});
    for (int i = 1; i < contents; ++i)
        data.contents.append(QJsonObject{{"printXML", "<page/>"}, {"addData", QJsonObject{{"note", "fragile"}}}});
    return data;
}

// Parses each raw record queued in the processor's client, keeping queue order; a record that is
// not a JSON object becomes an empty object.
QList<QJsonObject> records(UploadProcessor *processor)
{
    QList<QJsonObject> result;
    for (const QByteArray &record : processor->client()->pendingRecords())
        result.append(QJsonDocument::fromJson(record).object());
    return result;
}

// The gateway batch travels in the json_data form field, so the body is read as a query and that
// field is fully percent-decoded.
QString jsonData(const ScriptedHttpServer::Request &request)
{
    return QUrlQuery(QString::fromUtf8(request.body)).queryItemValue("json_data", QUrl::FullyDecoded);
}

} // namespace

class TestUploadProcessor : public QObject
{
    Q_OBJECT

private:
    // Holds the machine-id file for the whole run, so it outlives every manager the tests build.
    TempProgramFolder m_folder;
    Printer *m_printer = nullptr;
    LogCapture *m_log = nullptr;

    GeneralConfig *general() const { return Configuration::instance()->generalConfig(); }

    // Builds and starts a task on the shared "Desk" printer; the caller owns it and must keep it
    // alive while the manager reads it.
    std::unique_ptr<RecordingTask> task(const QString &taskID, const QVector<PrintTask::DocumentData> &documents)
    {
        PrintTask::TaskData data = RecordingTask::dataWithId(taskID);
        data.printer = QStringLiteral("Desk");
        data.documents = documents;
        auto result = std::make_unique<RecordingTask>(data, m_printer);
        result->start();
        return result;
    }

    // Checks the keys every processor adds: machine ID, OS and CPU names from QSysInfo, client
    // version, and the hash code, which must be a JSON number and equal 107 for this machine ID.
    static void verifyCommonKeys(const QJsonObject &record)
    {
        QCOMPARE(record.value("macAddr").toString(), kMachineId);
        QCOMPARE(record.value("system").toString(), QSysInfo::prettyProductName());
        QCOMPARE(record.value("architecture").toString(), QSysInfo::currentCpuArchitecture());
        QCOMPARE(record.value("clientVersion").toString(), QStringLiteral("0.4.9.9"));
        QVERIFY(record.value("hashCode").isDouble());
        QCOMPARE(record.value("hashCode").toInt(), 107);
    }

    // True only when the text parses in the seconds-resolution format used for record times.
    static bool isTimeText(const QJsonValue &value)
    {
        return QDateTime::fromString(value.toString(), "yyyy-MM-dd hh:mm:ss").isValid();
    }

private slots:
    void initTestCase()
    {
        // Sources are set before any manager exists, because processors take the machine ID when
        // built. The bucket check then guards the threshold rows of the added-content test, which
        // assume bucket 7.
        MachineId::setSourcePaths({m_folder.writeFile("machine-id", kRawMachineId + "\n")});
        QCOMPARE(Global::machineBucket100(), 7);
        m_printer = new Printer(QStringLiteral("Desk"));
        // Type 2 comes back as printDataType in print and error records.
        m_printer->setPrintDataType(2);
        // Created once so it captures logging from every test, and cleanup can check the whole
        // run.
        m_log = new LogCapture;
    }

    void cleanupTestCase()
    {
        // The access code travels in the record, never in the log.
        QVERIFY(!m_log->contains("secret-access"));
        delete m_log;
        delete m_printer;
    }

    // Some tests turn reporting off or change the threshold, so each test starts again from on and
    // 5.
    void init()
    {
        general()->setEnableReportPrint(true);
        general()->setCustomThreshold("5");
    }

    void processorsAreDeletedThroughTheirBase()
    {
        // A virtual destructor lets the manager delete each processor through its base pointer.
        // Each of the five must also name its record type, know the machine ID and build nothing
        // from a null task.
        QVERIFY(std::has_virtual_destructor<UploadProcessor>::value);
        UploadProcessorManager manager;
        const QList<QPair<UploadProcessor *, QString>> types = {
            {manager.printProcessor(), "waybillInfo"},      {manager.previewProcessor(), "previewInfo"},
            {manager.errorProcessor(), "printErrorInfo"},   {manager.addProcessor(), "addContentInfo"},
            {manager.bugProcessor(), "reportBug"},
        };
        for (const auto &type : types) {
            QCOMPARE(type.first->client()->type(), type.second);
            QCOMPARE(type.first->machineId(), kMachineId);
            QVERIFY(type.first->buildJson(nullptr).isEmpty());
        }
        // The ID is logged together with its 0-999 bucket.
        QVERIFY(m_log->contains("Current machine ID: \"" + kMachineId + "\" hash code 1000 : 107"));
    }

    void printedDocumentsGiveOneRecordEach()
    {
        UploadProcessorManager manager;
        // D2 alone has verifyResult 3, so the feature text differs between records.
        auto printed = task("T1", {document("D1", "W1", 1, 0), document("D2", "W2", 1, 3), document("D3", "W3", 1, 0)});
        // One second back because printTime keeps only whole seconds, so it can fall just below
        // the moment of upload.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        manager.uploadPrintTask(printed.get());

        const QList<QJsonObject> sent = records(manager.printProcessor());
        QCOMPARE(sent.size(), 3);
        const QString receiveTime = Global::timeText(printed->receiveTime());
        for (int i = 0; i < 3; ++i) {
            const QJsonObject &record = sent.at(i);
            const QString n = QString::number(i + 1);
            QCOMPARE(record.value("taskId").toString(), QStringLiteral("T1"));
            QCOMPARE(record.value("receiveTime").toString(), receiveTime);
            QCOMPARE(record.value("printer").toString(), QStringLiteral("Desk"));
            QCOMPARE(record.value("documentId").toString(), "D" + n);
            QCOMPARE(record.value("waybillCode").toString(), "W" + n);
            QCOMPARE(record.value("cpCode").toString(), "CPD" + n);
            QCOMPARE(record.value("templateURL").toString(), kTemplateUrl);
            QVERIFY(record.value("printDataType").isDouble());
            QCOMPARE(record.value("printDataType").toInt(), 2);
            QVERIFY(record.contains("makeAndModel"));
            const QDateTime printTime = QDateTime::fromString(record.value("printTime").toString(), "yyyy-MM-dd hh:mm:ss");
            QVERIFY(printTime >= before && printTime <= QDateTime::currentDateTime());
            verifyCommonKeys(record);
        }
        // The feature field carries each document's verify result in the form "verfiyResult:N;".
        QCOMPARE(sent.at(0).value("feature").toString(), QStringLiteral("verfiyResult:0;"));
        QCOMPARE(sent.at(1).value("feature").toString(), QStringLiteral("verfiyResult:3;"));
        QVERIFY(manager.printProcessor()->client()->isEnabled());
        // A print upload queues only in the print client.
        QVERIFY(manager.previewProcessor()->client()->pendingRecords().isEmpty());

        // The same task can be uploaded again as a preview, again giving one record per document,
        // in document order.
        manager.uploadPreviewTask(printed.get());
        QCOMPARE(records(manager.previewProcessor()).size(), 3);
        QCOMPARE(records(manager.previewProcessor()).first().value("documentId").toString(), QStringLiteral("D1"));
    }

    // IDs a page made huge keep their head and say how long they were, so
    // a record stays small whatever the page sent.
    void longIdsAreCut()
    {
        UploadProcessorManager manager;
        // A 3 MiB string used at once as the task ID, document ID and waybill code.
        const QString huge(3 * 1024 * 1024, QLatin1Char('i'));
        auto previewed = task(huge, {document(huge, huge, 1)});
        manager.uploadPreviewTask(previewed.get());
        manager.uploadTaskError(previewed.get());

        // A cut value keeps MaxValueBytes leading characters, then the original length, here "...
        // [3145728 characters]".
        const QString cut = QString(UploadProcessor::MaxValueBytes, QLatin1Char('i'))
            + QStringLiteral("... [%1 characters]").arg(huge.size());
        const QJsonObject preview = records(manager.previewProcessor()).value(0);
        for (const char *key : {"taskId", "documentId", "waybillCode"})
            QCOMPARE(preview.value(key).toString(), cut);
        // Four of its values came from the page (the carrier code holds the ID too).
        QVERIFY(manager.previewProcessor()->client()->pendingBytes() < 5 * UploadProcessor::MaxValueBytes);
        const QJsonObject error = records(manager.errorProcessor()).value(0);
        QCOMPARE(error.value("waybillCode").toString(), cut);
        // The error record's id joins the task ID and machine ID with "_", so the cut task ID
        // comes first.
        QVERIFY(error.value("id").toString().startsWith(cut + "_"));
    }

    void reportPrintOffDisablesOnlyPrintAndPreview()
    {
        general()->setEnableReportPrint(false);
        // With threshold 7 the machine's bucket 7 qualifies, so an added-content record is queued
        // below even with reporting off.
        general()->setCustomThreshold("7");
        UploadProcessorManager manager;
        auto done = task("T2", {document("D1", "W1", 2)});
        // The failure gives the error processor something to report.
        done->fail(Error(Error::RenderingFailure));
        manager.uploadPrintTask(done.get());
        manager.uploadPreviewTask(done.get());
        manager.uploadTaskError(done.get());
        manager.uploadAddMessage(done.get());
        manager.uploadBugMessage(UploadBugMessage("labels come out blank"));

        // Both clients are switched off even though uploads were made to them.
        QVERIFY(!manager.printProcessor()->client()->isEnabled());
        QVERIFY(!manager.previewProcessor()->client()->isEnabled());
        for (UploadProcessor *processor : {manager.errorProcessor(), manager.addProcessor(), manager.bugProcessor()}) {
            QVERIFY(processor->client()->isEnabled());
            QCOMPARE(processor->client()->pendingRecords().size(), 1);
        }

        // Read again for every record: switched back on, the next one enables.
        general()->setEnableReportPrint(true);
        manager.uploadPrintTask(done.get());
        QVERIFY(manager.printProcessor()->client()->isEnabled());
    }

    void failedTaskGivesOneErrorRecordPerDocument()
    {
        UploadProcessorManager manager;
        auto failed = task("T3", {document("D1", "W1", 1), document("D2", "W2", 1)});
        // The state at the moment of failure is kept; records report DownloadingTemplates as state
        // 1.
        failed->setTaskState(PrintTask::DownloadingTemplates);
        Error error(Error::DownloadFailure);
        error.setDetail("template host unreachable");
        failed->fail(error);
        manager.uploadTaskError(failed.get());

        const QList<QJsonObject> sent = records(manager.errorProcessor());
        QCOMPARE(sent.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QJsonObject &record = sent.at(i);
            // Every error record of one task shares the same id, the task ID joined to the machine
            // ID.
            QCOMPARE(record.value("id").toString(), "T3_" + kMachineId);
            QCOMPARE(record.value("waybillCode").toString(), QStringLiteral("W%1").arg(i + 1));
            QCOMPARE(record.value("cpCode").toString(), QStringLiteral("CPD%1").arg(i + 1));
            QCOMPARE(record.value("driverVersion").toString(), QStringLiteral("unknow"));
            QCOMPARE(record.value("firmware").toString(), QStringLiteral("unknow"));
            QCOMPARE(record.value("errorCode").toInt(), 2);
            QCOMPARE(record.value("error").toString(), Error::messageFor(Error::DownloadFailure));
            QCOMPARE(record.value("errorDetail").toString(), QStringLiteral("template host unreachable"));
            QCOMPARE(record.value("state").toInt(), 1);
            QCOMPARE(record.value("printer").toString(), QStringLiteral("Desk"));
            QCOMPARE(record.value("printDataType").toInt(), 2);
            QVERIFY(isTimeText(record.value("time")));
            verifyCommonKeys(record);
        }

        // A failed task with no documents and a null task both add nothing, so the count stays at
        // the two records above.
        auto empty = task("T4", {});
        empty->fail(Error(Error::ContentNotFound));
        manager.uploadTaskError(empty.get());
        manager.uploadTaskError(nullptr);
        QCOMPARE(manager.errorProcessor()->client()->pendingRecords().size(), 2);
    }

    // Each row compares the machine's bucket 7 with the threshold: at 5 no record goes out, at 7
    // one does.
    void addedContentFollowsBucketAndDocuments_data()
    {
        QTest::addColumn<QString>("threshold");
        QTest::addColumn<int>("expected");
        QTest::newRow("bucket 7 above threshold 5") << "5" << 0;
        QTest::newRow("bucket 7 at threshold 7") << "7" << 1;
    }

    void addedContentFollowsBucketAndDocuments()
    {
        QFETCH(QString, threshold);
        QFETCH(int, expected);
        general()->setCustomThreshold(threshold);
        UploadProcessorManager manager;
        // Only the first qualifies: the second has one content, the third no waybill code.
        auto printed = task("T5", {document("D1", "W1", 2), document("D2", "W2", 1), document("D3", "", 2)});
        manager.uploadAddMessage(printed.get());

        const QList<QJsonObject> sent = records(manager.addProcessor());
        QCOMPARE(sent.size(), expected);
        if (expected == 0)
            return;
        const QJsonObject &record = sent.first();
        QCOMPARE(record.value("waybillCode").toString(), QStringLiteral("W1"));
        QCOMPARE(record.value("cpCode").toString(), QStringLiteral("CPD1"));
        QVERIFY(isTimeText(record.value("callTime")));
        // Indented JSON on one line: the indentation blanks stay.
        QCOMPARE(record.value("addContent").toString(),
                 QStringLiteral("{     \"addData\": {         \"note\": \"fragile\"     },     \"printXML\": \"<page/>\" } "));
        verifyCommonKeys(record);
    }

    void bugReportGivesItsText()
    {
        UploadProcessorManager manager;
        // The queued call runs only when the event loop turns, which QTRY_COMPARE provides.
        // Passing UploadBugMessage by Q_ARG this way needs it registered as a meta-type.
        QVERIFY(QMetaObject::invokeMethod(&manager, "uploadBugMessage", Qt::QueuedConnection,
                                          Q_ARG(UploadBugMessage, UploadBugMessage("paper jams on every label"))));
        QTRY_COMPARE(manager.bugProcessor()->client()->pendingRecords().size(), 1);
        const QJsonObject record = records(manager.bugProcessor()).first();
        QCOMPARE(record.value("data").toString(), QStringLiteral("paper jams on every label"));
        verifyCommonKeys(record);
    }

    void batchReachesTheGateway()
    {
        ScriptedHttpServer server;
        // The server's certificate is trusted by the client, and the gateway file then points its
        // host at this port.
        QVERIFY(server.startTrustedTls());
        GatewayFixture::write(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()), "sandbox.invalid");
        server.route(GatewayFixture::path,
                     ScriptedHttpServer::Response::ok(
                         "{\"velmora_hazeprint_clientinfo_put_response\":{\"result\":{\"success\":true}}}",
                         "application/json"));
        // Shortened only while the manager is built and restored before uploading. The test relies
        // on the clients taking the interval at construction, so later tests keep the old one.
        const int interval = QopClient::batchIntervalMs();
        QopClient::setBatchIntervalMs(200);
        UploadProcessorManager manager;
        QopClient::setBatchIntervalMs(interval);

        auto printed = task("T6", {document("D1", "W1", 1), document("D2", "W2", 1)});
        manager.uploadPrintTask(printed.get());
        // The long timeout covers the TLS handshake plus at least one batch interval.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(GatewayFixture::path) >= 1, 15000);

        // The batch names its type and lists records under a key of the same name, in upload
        // order.
        const QJsonObject batch = QJsonDocument::fromJson(jsonData(server.requests().first()).toUtf8()).object();
        QCOMPARE(batch.value("type").toString(), QStringLiteral("waybillInfo"));
        const QJsonArray sent = batch.value("waybillInfo").toArray();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).toObject().value("documentId").toString(), QStringLiteral("D1"));
        QCOMPARE(sent.at(1).toObject().value("documentId").toString(), QStringLiteral("D2"));
        QCOMPARE(sent.at(1).toObject().value("macAddr").toString(), kMachineId);
        // Once the gateway answers with success, no record is left pending.
        QVERIFY(manager.printProcessor()->client()->pendingRecords().isEmpty());
    }
};

// No GUI is needed, only an event loop for the timers and the network.
QTEST_GUILESS_MAIN(TestUploadProcessor)
#include "tst_upload_processor.moc"
