/*
 * Checks PrintingService with tasks whose creation the test controls. ScriptedFactory replaces the
 * task maker, so every task the service builds is a ScriptedTask, and the test chooses whether its
 * init succeeds and with which code. A FakeSpooler is installed as the Spooler instance. Service
 * hosts point at a closed loopback port, and every DNS lookup answers 127.0.0.1. For each test
 * function, init builds a new factory, service and printer, in that order. cleanup deletes the
 * service before the factory and then runs deferred deletes, so no task of one test function
 * outlives it.
 */
#include "recording_task.h"
#include "configuration.h"
#include "fake_spooler.h"
#include "general_config.h"
#include "http_dns_manager.h"
#include "log_capture.h"
#include "print_task_factory.h"
#include "print_task_printout_pdf.h"
#include "printer/printer.h"
#include "adapter/remote/remote_connection.h"
#include "printer/printer_with_remote.h"
#include "printing_service.h"
#include "qop_client.h"
#include "upload_processor.h"
#include "services_config.h"
#include "temp_program_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

// A task whose initialisation and start a test can see and steer.
class ScriptedTask : public RecordingTask
{
public:
    // The init outcome is fixed when the task is constructed, from the factory's settings at that
    // moment.
    ScriptedTask(const TaskData &data, Printer *printer, bool initSucceeds, Error::Code initCode)
        : RecordingTask(data, printer)
        , m_initSucceeds(initSucceeds)
        , m_initCode(initCode)
    {
    }

    // A failing init records the chosen code through fail() before it returns false. When that
    // code is Error::NoError, factoryRefusals expects the service to report TaskInitFailed
    // instead.
    bool init() override
    {
        if (!m_initSucceeds)
            fail(Error(m_initCode));
        return m_initSucceeds;
    }
    void start() override
    {
        // The base start runs first, and only then is the flag set. taskKinds reads this flag to
        // show that generatePrintTask builds a task without starting it.
        PrintTask::start();
        started = true;
    }

    bool started = false;

private:
    bool m_initSucceeds;
    Error::Code m_initCode;
};

// Puts scripted tasks in place of the task classes while it lives and
// keeps a weak pointer to every task it made.
class ScriptedFactory
{
public:
    // The maker lambda captures this, so the factory must outlive every request the service
    // handles. init creates it before the service, and cleanup deletes it after the service.
    ScriptedFactory()
    {
        PrintTaskFactory::setTaskMaker([this](PrintTaskFactory::Kind kind, const PrintTask::TaskData &data,
                                              PrintingService *, Printer *printer) {
            kinds.append(kind);
            auto *task = new ScriptedTask(data, printer, initSucceeds, initCode);
            made.append(task);
            return task;
        });
    }
    // With an empty maker, the factory builds the real task classes again, as
    // pdfPrintTypeMakesPdfPrintout shows.
    ~ScriptedFactory() { PrintTaskFactory::setTaskMaker({}); }

    // Returns null when nothing was made or when the last task has since been deleted, because
    // made holds QPointers.
    ScriptedTask *last() const { return made.isEmpty() ? nullptr : made.last().data(); }

    bool initSucceeds = true;
    Error::Code initCode = Error::NoError;
    // Each maker call appends one kind, so one request should leave exactly one entry here.
    QVector<PrintTaskFactory::Kind> kinds;
    QVector<QPointer<ScriptedTask>> made;
};


namespace {

// Every service host is a closed loopback port: whatever init starts
// fails at once and nothing leaves the machine.
inline void writeLoopbackServices()
{
    // The file is written at the path ServicesConfig reads from, and its folder is created first
    // so that QSettings can save it.
    const QString path = ServicesConfig::filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings file(path, QSettings::IniFormat);
    // Port 1 on loopback refuses connections, so any request fails at once and does not wait for a
    // timeout.
    const QString closed = QStringLiteral("127.0.0.1:1");
    file.setValue(QStringLiteral("content/host"), closed);
    file.setValue(QStringLiteral("support/host"), closed);
    for (const char *key : {"content", "gateway", "gatewaySandbox", "advertising", "internationalTemplate"})
        file.setValue(QStringLiteral("hosts/") + QLatin1String(key), closed);
    file.setValue(QStringLiteral("httpdns/serviceUrl"), QStringLiteral("http://127.0.0.1:1/"));
    file.setValue(QStringLiteral("httpdns/accountId"), QStringLiteral("604817"));
    file.setValue(QStringLiteral("httpdns/secret"), QStringLiteral("0123456789abcdef"));
}

inline PrintTask::TaskData taskData(const QString &taskID, const QString &printer)
{
    // Starts from RecordingTask's data for the id and changes only the target printer name.
    PrintTask::TaskData data = RecordingTask::dataWithId(taskID);
    data.printer = printer;
    return data;
}

const QString kPrinter = QStringLiteral("Label printer");
// A peer printer's name. Only taskKinds registers it, as a PrinterWithRemote.
const QString kPeerPrinter = QStringLiteral("ZRPrinter\\10.0.0.2\\Label printer");

void runDeferredDeletes()
{
    // Delivers the pending deferred-delete events now, so that objects given to deleteLater are
    // gone before a QPointer check reads them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

Q_DECLARE_METATYPE(PrintTaskFactory::Kind)

class TestPrintingService : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    FakeSpooler m_spooler;
    QNetworkAccessManager m_nam;
    PrintingService *m_service = nullptr;
    Printer *m_printer = nullptr;
    ScriptedFactory *m_factory = nullptr;

    // A task accepted by the service, started and queued as a request's is.
    ScriptedTask *queue(const QString &taskID, const Site &site = Site())
    {
        PrintTask::TaskData data = taskData(taskID, kPrinter);
        data.site = site;
        auto [error, task] = m_service->handlePrintTaskData(data);
        // Any error, or a missing task, gives null, so callers check the pointer before they use
        // it.
        if (error.code() != Error::NoError || !task)
            return nullptr;
        // Starts the task first and then queues it on its printer, in the same order a real
        // request follows.
        task->start();
        task->addToQueue();
        return static_cast<ScriptedTask *>(task);
    }

private slots:
    void initTestCase()
    {
        m_folder.useAllUsersProfile();
        writeLoopbackServices();
        // Answers every lookup, whatever the name, with the loopback address, so HTTP DNS
        // resolution stays on the machine.
        DnsResultObj::setLookupHook([](const QString &) {
            return DnsResultObj::LookupAnswer{QDnsLookup::NoError, {QStringLiteral("127.0.0.1")}};
        });
        Spooler::setInstance(&m_spooler);
    }

    // Clears the instance before m_spooler is destroyed with the test object.
    void cleanupTestCase() { Spooler::setInstance(nullptr); }

    void init()
    {
        // The limit is set before the printer is added. constructionReadsResourcesAndSettings
        // expects that printer to report 500.
        Configuration::instance()->generalConfig()->setMaxTaskNumber(500);
        m_factory = new ScriptedFactory;
        m_service = new PrintingService(&m_nam);
        m_printer = new Printer(kPrinter);
        m_service->printerManager()->addPrinter(kPrinter, m_printer);
    }

    void cleanup()
    {
        // Deleting the service first destroys the tasks it holds while the factory's maker still
        // exists. Running deferred deletes last removes the tasks the service discarded with
        // deleteLater.
        delete m_service;
        delete m_factory;
        runDeferredDeletes();
    }

    void constructionReadsResourcesAndSettings()
    {
        QVERIFY(m_service->noPhotoImage().startsWith("<svg"));
        QCOMPARE(m_printer->maxTaskCount(), 500);
        QCOMPARE(m_service->networkAccessManager(), &m_nam);
    }

    void initMakesOutputFolder()
    {
        // The output folder lies inside the temporary program folder and does not exist yet.
        // outputPath names it even before init creates it.
        const QString output = m_folder.filePath(QStringLiteral("output"));
        QVERIFY(!QFileInfo::exists(output));
        QCOMPARE(PrintingService::outputPath(), output);
        QVERIFY(m_service->init());
        QVERIFY(QFileInfo(output).isDir());
    }

    void finishedPrintIsQueuedForUpload()
    {
        QVERIFY(m_service->init());
        PrintTask::TaskData data = taskData(QStringLiteral("U1"), kPrinter);
        PrintTask::DocumentData document;
        document.documentID = QStringLiteral("D1");
        data.documents = {document};
        auto [error, task] = m_service->handlePrintTaskData(data);
        QCOMPARE(error.code(), Error::NoError);
        task->start();
        // Emitting taskPrintFinished directly should leave exactly one pending record for the
        // print upload client. The task was never queued, so the test deletes it.
        emit m_service->taskPrintFinished(task);
        const auto records = m_service->uploadManager()->printProcessor()->client()->pendingRecords();
        QCOMPARE(records.size(), 1);
        delete task;
    }

    void duplicateTaskIdIsRefused()
    {
        ScriptedTask *first = queue(QStringLiteral("T1"));
        QVERIFY(first);
        PrintTask::TaskData data = taskData(QStringLiteral("T1"), kPrinter);
        auto [error, task] = m_service->handlePrintTaskData(data);
        QCOMPARE(error.code(), Error::DuplicatedTaskId);
        QVERIFY(!task);
        // The factory did build a second task for the repeated id. The service refuses it and
        // hands it to deleteLater, so the QPointer is null only after the deferred deletes run.
        QPointer<ScriptedTask> refused = m_factory->last();
        QVERIFY(refused && refused != first);
        runDeferredDeletes();
        QVERIFY(refused.isNull());
        // Tasks are looked up by site and id. The first T1 stays the only match.
        QCOMPARE(m_service->printerManager()->findTaskInAllPrinters({Site(), QStringLiteral("T1")}), first);
    }

    void fullQueue_data()
    {
        QTest::addColumn<bool>("firstFinished");
        QTest::addColumn<QString>("taskID");
        QTest::addColumn<int>("code");
        QTest::newRow("a finished task makes room") << true << "C" << int(Error::NoError);
        QTest::newRow("only unfinished tasks") << false << "C" << int(Error::TaskQueueOverflow);
        QTest::newRow("capacity checked before the ID") << false << "A" << int(Error::TaskQueueOverflow);
    }

    void fullQueue()
    {
        QFETCH(bool, firstFinished);
        QFETCH(QString, taskID);
        QFETCH(int, code);
        // The limit of 2 counts A, plus B from another site, which the site rule lets in as the
        // second half.
        m_service->printerManager()->setMaxTaskCount(2);
        ScriptedTask *first = queue(QStringLiteral("A"));
        // Of another site: a site may take half the queue.
        QVERIFY(first && queue(QStringLiteral("B"), Site::named(QStringLiteral("other"))));
        if (firstFinished) {
            // Marking A as rendered and emitting finishRender takes it out of the count: after C
            // is accepted and deleted, only B remains, so the count is 1.
            first->setTaskState(PrintTask::Rendered);
            emit m_printer->finishRender(first);
        }
        PrintTask::TaskData data = taskData(taskID, kPrinter);
        auto [error, task] = m_service->handlePrintTaskData(data);
        QCOMPARE(int(error.code()), code);
        // The "A" row shows that a full queue is reported as TaskQueueOverflow before the repeated
        // id would give DuplicatedTaskId.
        QCOMPARE(task != nullptr, code == Error::NoError);
        delete task;
        runDeferredDeletes();
        QCOMPARE(m_printer->taskCount(), firstFinished ? 1 : 2);
    }

    void factoryRefusals_data()
    {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<int>("previewType");
        QTest::addColumn<bool>("initSucceeds");
        QTest::addColumn<int>("initCode");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("logged");
        const QString started = QStringLiteral("Start process task: ");
        QTest::newRow("unknown printer") << "Nobody" << false << 0 << true << 0
                                         << int(Error::InvalidPrinter) << started;
        // Printer names are matched with case taken into account, so the upper-case name is as
        // unknown as "Nobody".
        QTest::newRow("name differs in case") << kPrinter.toUpper() << false << 0 << true << 0
                                              << int(Error::InvalidPrinter) << started;
        QTest::newRow("preview type 7") << kPrinter << true << 7 << true << 0
                                        << int(Error::UnsupportedPreviewType)
                                        << "Unsupport preview type  7";
        // In this row the code given to init reaches the caller unchanged.
        QTest::newRow("init fails with its code") << kPrinter << false << 0 << false
                                                  << int(Error::SetPaperSizeFailure)
                                                  << int(Error::SetPaperSizeFailure) << started;
        // An init that fails with NoError as its code is reported as TaskInitFailed.
        QTest::newRow("init fails without a code") << kPrinter << false << 0 << false << 0
                                                   << int(Error::TaskInitFailed) << started;
    }

    // No task survives a refusal by the factory, and the service never
    // reports such a request as started.
    void factoryRefusals()
    {
        QFETCH(QString, printer);
        QFETCH(bool, preview);
        QFETCH(int, previewType);
        QFETCH(bool, initSucceeds);
        QFETCH(int, initCode);
        QFETCH(int, code);
        QFETCH(QString, logged);
        m_factory->initSucceeds = initSucceeds;
        m_factory->initCode = Error::Code(initCode);
        PrintTask::TaskData data = taskData(QStringLiteral("R1"), printer);
        data.preview = preview;
        data.previewType = previewType;
        LogCapture log;
        auto [error, task] = m_service->handlePrintTaskData(data);
        QCOMPARE(int(error.code()), code);
        QVERIFY(!task);
        // Every task the factory made must have been deleted already, without any deferred deletes
        // being run here.
        for (const QPointer<ScriptedTask> &made : qAsConst(m_factory->made))
            QVERIFY(made.isNull());
        QCOMPARE(log.contains(QStringLiteral("Start process task: ")), false);
        // Rows whose expected text is the start message check only that it is absent. The other
        // rows also require their own message.
        if (logged != QLatin1String("Start process task: "))
            QVERIFY(log.contains(logged));
    }

    void taskKinds_data()
    {
        QTest::addColumn<bool>("preview");
        QTest::addColumn<int>("previewType");
        QTest::addColumn<int>("printType");
        QTest::addColumn<QString>("printer");
        QTest::addColumn<PrintTaskFactory::Kind>("kind");
        using Kind = PrintTaskFactory::Kind;
        // For previews, previewType selects the kind: 0 gives PreviewPdf, 1 or 3 gives
        // PreviewImage, and 2 gives PrintoutFile. Without a preview, printType 1 gives PrintoutPdf
        // whatever previewType says, and 0 gives Printout.
        QTest::newRow("PDF preview") << true << 0 << 0 << kPrinter << Kind::PreviewPdf;
        QTest::newRow("image preview") << true << 1 << 0 << kPrinter << Kind::PreviewImage;
        QTest::newRow("bmp preview") << true << 3 << 1 << kPrinter << Kind::PreviewImage;
        QTest::newRow("printer language file") << true << 2 << 0 << kPrinter << Kind::PrintoutFile;
        QTest::newRow("direct PDF print") << false << 5 << 1 << kPrinter << Kind::PrintoutPdf;
        QTest::newRow("print") << false << 0 << 0 << kPrinter << Kind::Printout;
        // A LAN peer's printer: previews stay here, printing goes to the peer.
        QTest::newRow("peer PDF preview") << true << 0 << 0 << kPeerPrinter << Kind::PreviewPdf;
        QTest::newRow("peer image preview") << true << 1 << 1 << kPeerPrinter << Kind::PreviewImage;
        QTest::newRow("peer print") << false << 0 << 0 << kPeerPrinter << Kind::Remote;
        QTest::newRow("peer direct PDF print") << false << 0 << 1 << kPeerPrinter << Kind::Remote;
    }

    void taskKinds()
    {
        QFETCH(bool, preview);
        QFETCH(int, previewType);
        QFETCH(int, printType);
        QFETCH(QString, printer);
        QFETCH(PrintTaskFactory::Kind, kind);
        auto *peer = new PrinterWithRemote(kPeerPrinter);
        // init builds a fresh service for each row, so adding the peer here does not carry over
        // between rows.
        m_service->printerManager()->addPrinter(kPeerPrinter, peer);
        PrintTask::TaskData data = taskData(QStringLiteral("K1"), printer);
        data.preview = preview;
        data.previewType = previewType;
        data.printType = printType;
        // Called directly, the factory builds the task, but the task is neither started nor
        // counted on the local printer.
        auto [error, task] = PrintTaskFactory::generatePrintTask(data, m_service);
        QCOMPARE(error.code(), Error::NoError);
        QVERIFY(task);
        QCOMPARE(m_factory->kinds, QVector<PrintTaskFactory::Kind>{kind});
        QCOMPARE(static_cast<ScriptedTask *>(task)->started, false);
        QCOMPARE(m_printer->taskCount(), 0);
        delete task;
    }

    // A direct PDF print gets its own task kind.
    void pdfPrintTypeMakesPdfPrintout()
    {
        // With the scripted maker removed, the real class is built, and qobject_cast proves that
        // its type is PrintoutPdf.
        PrintTaskFactory::setTaskMaker({});
        PrintTask::TaskData data = taskData(QStringLiteral("M1"), kPrinter);
        data.printType = 1;
        auto [error, task] = m_service->handlePrintTaskData(data);
        QCOMPARE(error.code(), Error::NoError);
        QVERIFY(qobject_cast<PrintTaskPrintoutPdf *>(task));
        delete task;
    }

    void requestThroughPreprocessor_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("code");
        QTest::newRow("no task") << QByteArray(R"({"requestID": "q"})") << int(Error::TaskNotFound);
        QTest::newRow("no documents") << QByteArray(R"({"task": {"taskID": "P1"}})")
                                      << int(Error::DocumentNotFound);
        QTest::newRow("default printer")
            << QByteArray(R"({"task": {"taskID": "P1", "documents": [{"documentID": "D1",
                              "contents": [{"printXML": "<page/>"}]}]}})")
            << int(Error::NoError);
    }

    void requestThroughPreprocessor()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, code);
        m_spooler.setDefaultPrinter(kPrinter);
        // The default printer is looked up asynchronously, so the test waits until it has arrived
        // before sending the request.
        m_service->printerManager()->lookUpDefaultPrinter();
        QTRY_COMPARE(m_service->printerManager()->defaultPrinterName(), kPrinter);
        QJsonObject object = QJsonDocument::fromJson(request).object();
        // A request with no "task" key gives TaskNotFound, and a task with no documents gives
        // DocumentNotFound. In both cases the factory is never called. A request that names no
        // printer is expected to be built for the default printer.
        auto [error, task] = m_service->handlePrintTaskJson(request, object);
        QCOMPARE(int(error.code()), code);
        QCOMPARE(task != nullptr, code == Error::NoError);
        QCOMPARE(m_factory->made.size(), code == Error::NoError ? 1 : 0);
        if (task) {
            QCOMPARE(task->printerName(), kPrinter);
            delete task;
        }
    }

    void printTypeThroughPreprocessor_data()
    {
        QTest::addColumn<QString>("printType");
        QTest::addColumn<PrintTaskFactory::Kind>("kind");
        // Only the exact string "dirctPrint" selects PrintoutPdf. "directPrint" gives a plain
        // Printout.
        QTest::newRow("dirctPrint") << "dirctPrint" << PrintTaskFactory::Kind::PrintoutPdf;
        QTest::newRow("other spelling") << "directPrint" << PrintTaskFactory::Kind::Printout;
    }

    void printTypeThroughPreprocessor()
    {
        QFETCH(QString, printType);
        QFETCH(PrintTaskFactory::Kind, kind);
        QJsonObject request = QJsonDocument::fromJson(R"({"task": {"taskID": "P1", "documents": [
            {"documentID": "D1", "contents": [{"printXML": "<page/>"}]}]}})").object();
        QJsonObject task = request.value(QStringLiteral("task")).toObject();
        task.insert(QStringLiteral("printer"), kPrinter);
        task.insert(QStringLiteral("printType"), printType);
        request.insert(QStringLiteral("task"), task);
        auto [error, made] = m_service->handlePrintTaskJson(QByteArray(), request);
        QCOMPARE(error.code(), Error::NoError);
        QCOMPARE(m_factory->kinds, QVector<PrintTaskFactory::Kind>{kind});
        delete made;
    }

    void restartQueuesCopyUnderNewId()
    {
        ScriptedTask *old = queue(QStringLiteral("old"));
        QVERIFY(old);
        // A restart id is the old id, then a 14-digit stamp, then an optional "_n" suffix.
        const QRegularExpression restartId(QStringLiteral("^old_(\\d{14})(_\\d+)?$"));
        // Three restarts within one second get "", "_1" and "_2"; a run
        // that crosses a second boundary tries again in a fresh second.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0)
                QThread::msleep(1010 - QTime::currentTime().msec());
            const int before = m_factory->made.size();
            for (int i = 0; i < 3; ++i)
                emit m_printer->taskRestartByTask(old);
            QCOMPARE(m_factory->made.size(), before + 3);
            // The printer holds the original task plus each started copy, so its count equals
            // every task the factory has made.
            QCOMPARE(m_printer->taskCount(), m_factory->made.size());
            QStringList ids;
            QSet<QString> stamps;
            for (int i = before; i < before + 3; ++i) {
                ScriptedTask *task = m_factory->made.at(i);
                QVERIFY(task && task->started);
                QCOMPARE(m_printer->findTask(task->taskID()), task);
                const QRegularExpressionMatch match = restartId.match(task->taskID());
                QVERIFY2(match.hasMatch(), qPrintable(task->taskID()));
                ids.append(task->taskID());
                stamps.insert(match.captured(1));
            }
            if (stamps.size() > 1)
                continue;
            const QString base = QStringLiteral("old_") + *stamps.begin();
            QCOMPARE(ids, (QStringList{base, base + "_1", base + "_2"}));
            return;
        }
        QFAIL("no three restarts within one second");
    }

    void failedRestartIsOnlyLogged()
    {
        ScriptedTask *old = queue(QStringLiteral("old"));
        QVERIFY(old);
        m_factory->initSucceeds = false;
        // The copy's init fails with RenderingFailure. The restart is only logged, and the printer
        // keeps just the original task.
        m_factory->initCode = Error::RenderingFailure;
        LogCapture log;
        emit m_printer->taskRestartByTask(old);
        QVERIFY(log.contains(QStringLiteral("Failed to restart task  18")));
        QCOMPARE(m_printer->taskCount(), 1);
    }

    // A finished preview has let its request go: nothing is left to restart.
    void finishedPreviewIsNotRestarted()
    {
        PrintTask::TaskData data = taskData(QStringLiteral("P1"), kPrinter);
        data.preview = true;
        auto [error, task] = m_service->handlePrintTaskData(data);
        QVERIFY(task);
        task->start();
        task->addToQueue();
        QVERIFY(task->canRestart());
        // cleanUp releases the held request but keeps the documents, so canRestart turns false
        // while documentCount still matches.
        task->cleanUp();
        QVERIFY(!task->canRestart());
        QCOMPARE(task->documentCount(), data.documents.size());
        const int made = m_factory->made.size();
        LogCapture log;
        emit m_printer->taskRestartByTask(task);
        QCOMPARE(m_factory->made.size(), made);
        QVERIFY(log.contains(QStringLiteral("Failed to restart task: its request is no longer held")));
    }

    void finishMovesQueueOn()
    {
        ScriptedTask *first = queue(QStringLiteral("F1"));
        ScriptedTask *second = queue(QStringLiteral("F2"));
        QVERIFY(first && second);
        // Waits until the first task has recorded one transit before it finishes that task.
        QTRY_COMPARE(first->transits.size(), 1);
        QSignalSpy added(m_service, &PrintingService::taskPrintAddContent);
        first->fail(Error(Error::RenderingFailure));
        first->setTaskState(PrintTask::Failed);
        // Finishing the failed task emits taskPrintAddContent once with that task and moves it to
        // the finished list. The second task then records its own transit.
        m_service->finish(first);
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.at(0).at(0).value<PrintTask *>(), first);
        QCOMPARE(m_printer->findFinishedTask(QStringLiteral("F1")), first);
        QTRY_COMPARE(second->transits.size(), 1);
    }

    void triggerErrorOnlyLogs()
    {
        ScriptedTask *task = queue(QStringLiteral("E1"));
        QVERIFY(task);
        QSignalSpy errors(m_service, &PrintingService::taskErrorOccursed);
        QSignalSpy failed(m_service, &PrintingService::taskFailed);
        LogCapture log;
        // Only a log line is expected: no error or failure signal, and the task's error stays
        // NoError.
        m_service->triggerError(task);
        QVERIFY(log.contains(QStringLiteral("Trigger error for task \"E1\"")));
        QCOMPARE(errors.count() + failed.count(), 0);
        QCOMPARE(task->error().code(), Error::NoError);
    }

    void reloadOptionsAppliesMaxTaskNumber()
    {
        Configuration::instance()->generalConfig()->setMaxTaskNumber(3);
        // The new limit reaches the printer that already exists and also a printer added
        // afterwards.
        m_service->reloadOptions();
        QCOMPARE(m_printer->maxTaskCount(), 3);
        auto *later = new Printer(QStringLiteral("Later"));
        m_service->printerManager()->addPrinter(QStringLiteral("Later"), later);
        QCOMPARE(later->maxTaskCount(), 3);
    }

    void stopEmitsOnceIdle()
    {
        ScriptedTask *task = queue(QStringLiteral("S1"));
        QVERIFY(task && queue(QStringLiteral("S2")));
        QSignalSpy stopped(m_service, &PrintingService::printingServiceStoped);
        // The stop signal comes on a later event turn, not during stop(), and the printer is no
        // longer active at that point.
        m_service->stop();
        // A turn later: what the idle-making task sends goes out first.
        QCOMPARE(stopped.count(), 0);
        QTRY_COMPARE(stopped.count(), 1);
        QVERIFY(!m_printer->isActive());
        // Each finish while stopping checks again.
        m_service->finish(task);
        QTRY_COMPARE(stopped.count(), 2);
    }

    // A request that comes while the client stops is answered at once, as
    // the tasks waiting then were.
    void printWhileStoppingIsRefused()
    {
        m_service->stop();
        PrintTask::TaskData data = taskData(QStringLiteral("late"), kPrinter);
        auto [error, task] = m_service->handlePrintTaskData(data);
        QVERIFY(!task);
        // A request that arrives after stop is refused with CanceledDocument and a fixed detail,
        // and no task is added to the printer.
        QCOMPARE(error.code(), Error::CanceledDocument);
        QCOMPARE(error.detail(), QStringLiteral("the client stopped before the task was drawn"));
        QVERIFY(m_printer->unfinishedTasks().isEmpty());
    }

    void destroyedWithQueuedTasks()
    {
        QVector<QPointer<ScriptedTask>> tasks;
        for (const char *id : {"D1", "D2", "D3"})
            tasks.append(queue(QLatin1String(id)));
        QTRY_COMPARE(tasks.first()->transits.size(), 1);
        // Deleting the service while three tasks are queued, the first already in progress, must
        // delete every one of them once the deferred deletes run. m_service is set to null so that
        // cleanup's delete does nothing.
        delete m_service;
        m_service = nullptr;
        runDeferredDeletes();
        for (const QPointer<ScriptedTask> &task : qAsConst(tasks))
            QVERIFY(task.isNull());
    }
};

QTEST_MAIN(TestPrintingService)
#include "tst_printing_service.moc"
