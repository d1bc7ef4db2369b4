/*
 * Tests PrintTaskPrintout through PrintingService, with a fake spooler and a renderer that paints
 * nothing. initTestCase installs a factory hook that turns every printout task into a
 * RecordedPrintout. That task's renderer succeeds or fails according to m_renders, which each data
 * row sets before submitting. submit follows the message processor's order: handle the JSON,
 * collect sendMessage output into a vector, start, then addToQueue. init builds a fresh service
 * for each test function with two printers; cleanup deletes it and flushes deferred deletes so
 * nothing carries over between rows.
 */
#include "printout_messages.h"
#include "recording_render.h"

#include "fake_spooler.h"
#include "log_capture.h"
#include "print_task_factory.h"
#include "print_task_printout.h"
#include "printer/printer.h"
#include "printing_service.h"
#include "temp_program_folder.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kPrinter = QStringLiteral("Label printer");
const QString kDefault = QStringLiteral("Desk default");
const QString kPage =
    QStringLiteral(R"(<page width="40" height="30"><rect left="2" top="2" width="4" height="4"/></page>)");

// Reports kDefault as the system default printer name.
class DefaultPrinterSpooler : public FakeSpooler
{
public:
    QString defaultPrinterName() override { return kDefault; }
};

// A printout whose renderer paints nothing and succeeds or fails as told.
class RecordedPrintout : public PrintTaskPrintout
{
public:
    RecordedPrintout(const TaskData &data, PrintingService *service, Printer *printer, bool renders)
        : PrintTaskPrintout(data, service, printer)
        , m_recorder(new RecordingRender(this))
    {
        m_recorder->succeeds = renders;
    }

    // The base init runs first, and then its renderer is swapped for the recorder. The recorder's
    // succeeds flag, not the printer's model, therefore decides how rendering ends. The base
    // result is still returned, so a false from the base init is not hidden.
    bool init() override
    {
        const bool initialised = PrintTaskPrintout::init();
        setRenderer(m_recorder);
        m_recorder->init();
        return initialised;
    }

private:
    RecordingRender *m_recorder;
};

// Lets rendererChoice set any make-and-model string, because the renderer is chosen from that
// string together with the print data type.
class ModelPrinter : public Printer
{
public:
    ModelPrinter(const QString &name, const QString &model)
        : Printer(name)
    {
        setMakeAndModel(model);
    }
};

// Two documents of ready markup; no printer member when printer is empty.
QJsonObject request(const QStringList &notifyWords, const QString &printer)
{
    // PrintoutMessages at the end of notifications expects the task ID T7 and the request ID R7.
    // The notify words become the notifyType array.
    QJsonObject task{{"taskID", "T7"}, {"notifyType", QJsonArray::fromStringList(notifyWords)}};
    if (!printer.isEmpty())
        task.insert(QStringLiteral("printer"), printer);
    QJsonArray documents;
    for (const char *id : {"D1", "D2"})
        documents.append(QJsonObject{{"documentID", id}, {"contents", QJsonArray{QJsonObject{{"printXML", kPage}}}}});
    task.insert(QStringLiteral("documents"), documents);
    return QJsonObject{{"cmd", "print"}, {"requestID", "R7"}, {"task", task}};
}

// What the printer manager does on a job error.
void reportJobError(PrintTask *task, Error::Code code)
{
    // Takes the printer error first, then fails the task with a detail that names the printer and
    // the task, and only then emits triggerError.
    task->onPrinterError(code);
    Error error(code);
    error.setDetail(QStringLiteral("Printer(%1) taskID(%2) error").arg(task->printerName(), task->taskID()));
    task->fail(error);
    emit task->triggerError();
}

bool hasFailed(const QVector<QJsonObject> &messages)
{
    // Counts as failed only when the last message so far has taskStatus "failed"; an empty list is
    // not failed.
    return !messages.isEmpty() && messages.last().value(QLatin1String("taskStatus")) == QLatin1String("failed");
}

} // namespace

class TestPrintTaskPrintout : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    DefaultPrinterSpooler m_spooler;
    QNetworkAccessManager m_nam;
    PrintingService *m_service = nullptr;
    // The factory lambda reads this when it creates a task, so each row must set it before calling
    // submit.
    bool m_renders = true;

    // Accepted, started and queued as the message processor does it.
    PrintTask *submit(QJsonObject request, QVector<QJsonObject> &messages)
    {
        // The error is ignored; a null task is returned as nullptr so that the caller's QVERIFY
        // catches it.
        auto [error, task] = m_service->handlePrintTaskJson(QByteArray(), request);
        if (!task)
            return nullptr;
        // The messages vector is captured by reference, so it has to outlive every message the
        // task sends.
        connect(task, &PrintTask::sendMessage, this, [&messages](const QJsonObject &m) { messages.append(m); });
        task->start();
        task->addToQueue();
        return task;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // The lambda captures this, so it sees the m_renders value current at creation time. Only
        // the Printout kind is intercepted.
        PrintTaskFactory::setTaskMaker([this](PrintTaskFactory::Kind kind, const PrintTask::TaskData &data,
                                              PrintingService *service, Printer *printer) -> PrintTask * {
            if (kind != PrintTaskFactory::Kind::Printout)
                return nullptr;
            return new RecordedPrintout(data, service, printer, m_renders);
        });
    }

    // An empty function removes the hook, so later code is not handed RecordedPrintout objects.
    void cleanupTestCase() { PrintTaskFactory::setTaskMaker({}); }

    void init()
    {
        m_service = new PrintingService(&m_nam);
        for (const QString &name : {kPrinter, kDefault})
            m_service->printerManager()->addPrinter(name, new Printer(name));
        // Retries until the manager reports kDefault as its default, so that rows with no printer
        // member resolve to it.
        QTRY_COMPARE(m_service->printerManager()->defaultPrinterName(), kDefault);
    }

    void cleanup()
    {
        delete m_service;
        // Runs pending deleteLater calls now, so no task or printer from one row is still alive in
        // the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void notifications_data()
    {
        QTest::addColumn<QStringList>("notify");
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("expected");

        const QString printed = QStringLiteral("printed");
        const QString jobError = QStringLiteral("job error");
        const QString renderFailure = QStringLiteral("render failure");
        const QString answer = QStringLiteral("print success");
        const QString rendered = QStringLiteral("rendered [success,success]");
        const QString wasPrinted = QStringLiteral("printed [success,success]");
        const QString failedJob = QStringLiteral("failed 23 print job error [canceled,canceled]");
        const QString failedRender = QStringLiteral("failed 18 rendering failure [canceled,canceled]");
        const QStringList both{"render", "print"};
        const QStringList render{"render"};
        const QStringList print{"print"};
        const QStringList other{"other"};

        // Requests naming no printer go to the default printer.
        QTest::newRow("3 default printer, printed") << both << QString() << printed << QStringList{answer, rendered, wasPrinted};
        QTest::newRow("3 default printer, job error") << both << QString() << jobError << QStringList{answer, rendered, failedJob};
        QTest::newRow("3 default printer, render failure") << both << QString() << renderFailure << QStringList{answer, failedRender};
        QTest::newRow("1, printed") << render << kPrinter << printed << QStringList{answer, rendered};
        QTest::newRow("1, job error") << render << kPrinter << jobError << QStringList{answer, rendered, failedJob};
        QTest::newRow("1, render failure") << render << kPrinter << renderFailure << QStringList{answer, failedRender};
        QTest::newRow("2, printed") << print << kPrinter << printed << QStringList{answer, wasPrinted};
        QTest::newRow("2, job error") << print << kPrinter << jobError << QStringList{answer, failedJob};
        QTest::newRow("2, render failure") << print << kPrinter << renderFailure << QStringList{answer, failedRender};
        // "other" asks for neither report, so a successful print sends only the answer, while both
        // failures are still sent.
        QTest::newRow("0, printed") << other << kPrinter << printed << QStringList{answer};
        QTest::newRow("0, job error") << other << kPrinter << jobError << QStringList{answer, failedJob};
        QTest::newRow("0, render failure") << other << kPrinter << renderFailure << QStringList{answer, failedRender};
    }

    // The answer, then what the notify bits ask for; a failure is always
    // told, with the code's own text, and a later printed report on a
    // failed task changes nothing.
    void notifications()
    {
        QFETCH(QStringList, notify);
        QFETCH(QString, printer);
        QFETCH(QString, outcome);
        QFETCH(QStringList, expected);
        // The render failure rows make the recorder fail; every other row renders.
        m_renders = outcome != QLatin1String("render failure");
        const QString taskPrinter = printer.isEmpty() ? kDefault : printer;
        // The spy is on the printer the task resolves to, and finishPrint is expected exactly
        // once, in the printed rows only.
        QSignalSpy finishedPrint(m_service->printerManager()->findPrinter(taskPrinter), &PrintTaskQueue::finishPrint);
        QSignalSpy printFinished(m_service, &PrintingService::taskPrintFinished);
        LogCapture log;

        QVector<QJsonObject> messages;
        PrintTask *task = submit(request(notify, printer), messages);
        QVERIFY(task);
        QCOMPARE(task->printerName(), taskPrinter);
        // Waits up to 20 s for either a Rendered state or a failed message, whichever comes first.
        QVERIFY(QTest::qWaitFor([&] { return task->taskState() == PrintTask::Rendered || hasFailed(messages); }, 20000));
        // taskPrintFinished comes once after a successful render and never after a render failure.
        QCOMPARE(printFinished.count(), m_renders ? 1 : 0);

        if (outcome == QLatin1String("printed")) {
            // A printed report moves a Rendered task to Printed.
            task->onPrinted();
            QCOMPARE(task->taskState(), int(PrintTask::Printed));
        } else {
            if (outcome == QLatin1String("job error")) {
                reportJobError(task, Error::PrintJobError);
                QVERIFY(QTest::qWaitFor([&] { return hasFailed(messages); }, 20000));
            }
            // On a task that has already failed, onPrinted only logs a line: the message count
            // stays the same and the state stays Failed.
            const int sent = messages.size();
            task->onPrinted();
            QVERIFY(log.contains(QStringLiteral("Trigger error before finished.")));
            QCOMPARE(messages.size(), sent);
            QCOMPARE(task->taskState(), int(PrintTask::Failed));
        }
        QCOMPARE(finishedPrint.count(), outcome == QLatin1String("printed") ? 1 : 0);

        // Nothing trails behind.
        QTest::qWait(50);
        const PrintoutMessages described{"R7", "T7", taskPrinter, {"D1", "D2"}};
        QCOMPARE(described.describe(messages), expected);
    }

    void rendererChoice_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("printDataType");
        QTest::addColumn<QString>("renderer");
        // An XPS model picks the XPS renderer for every data type from 0 to 3.
        for (int type = 0; type <= 3; ++type)
            QTest::addRow("XPS model, type %d", type) << "Label XPS Writer" << type << "RenderPrintoutXPS";
        // The XPS check is case-sensitive, so a lower-case model falls through to the choice by
        // type.
        QTest::newRow("lower-case xps is no XPS model") << "label xps writer" << 3 << "RenderPrintoutZPL";
        // With no XPS model, the type decides: 0 and 1 give the plain renderer, 2 gives TSPL and 3
        // gives ZPL, even for an empty model.
        QTest::newRow("vectors") << "Thermal 4x6" << 0 << "RenderPrintout";
        QTest::newRow("page images") << "Thermal 4x6" << 1 << "RenderPrintout";
        QTest::newRow("TSPL") << "Thermal 4x6" << 2 << "RenderPrintoutTSPL";
        QTest::newRow("ZPL") << QString() << 3 << "RenderPrintoutZPL";
    }

    void rendererChoice()
    {
        QFETCH(QString, model);
        QFETCH(int, printDataType);
        QFETCH(QString, renderer);
        ModelPrinter printer(QStringLiteral("Choice"), model);
        printer.setPrintDataType(printDataType);
        PrintTask::TaskData data;
        data.taskID = QStringLiteral("C1");
        data.printer = printer.printerName();
        // Built on the stack against the service from init and never started; only init and its
        // renderer choice are checked.
        PrintTaskPrintout task(data, m_service, &printer);
        QVERIFY(task.init());
        QVERIFY(task.renderer());
        QCOMPARE(QString::fromLatin1(task.renderer()->metaObject()->className()), renderer);
    }
};

QTEST_MAIN(TestPrintTaskPrintout)
#include "tst_print_task_printout.moc"
