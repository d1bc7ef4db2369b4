/*
 * Tests the shared print-task logic through RecordingTask, whose transits vector records each step
 * it takes. Each test builds task data, usually the three documents from threeDocuments, on the
 * one printer made in initTestCase and calls start(). It then checks the built PrintDocument
 * objects, the status JSON from generateStatus, the index checks of getAddContent, isInProgress
 * for each state, and the queued failure step. The helpers in the anonymous namespace only
 * assemble DocumentData and content objects.
 */
#include "log_capture.h"
#include "print_document.h"
#include "recording_task.h"
#include "temp_program_folder.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// verifyResult defaults to 3, so in threeDocuments only D1, given 1, differs.
PrintTask::DocumentData document(const QString &id, const QVector<QJsonObject> &contents,
                                 int verifyResult = 3)
{
    PrintTask::DocumentData data;
    data.documentID = id;
    data.contents = contents;
    data.verifyResult = verifyResult;
    return data;
}

// A markup content: an inline page under printXML, plus a data object whose waybillCode the built
// document reports.
QJsonObject markup(const QString &waybillCode)
{
    return {{"printXML", "<page/>"}, {"data", QJsonObject{{"waybillCode", waybillCode}}}};
}

} // namespace

class TestPrintTask : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    Printer *m_printer = nullptr;

    // D1 has one content and verifyResult 1. D2 has two contents, and the second, carrying
    // addData, is what getAddContent returns for index 1. D3's only content has neither printXML
    // nor a template, so its document ends with InvalidData.
    PrintTask::TaskData threeDocuments() const
    {
        PrintTask::TaskData data = RecordingTask::dataWithId("T1");
        data.printer = QStringLiteral("Desk");
        data.documents = {document("D1", {markup("W1")}, 1),
                          document("D2", {markup("W2"), QJsonObject{{"printXML", "<page/>"}, {"addData", "second"}}}),
                          document("D3", {QJsonObject{{"data", QJsonObject()}}})};
        return data;
    }

private slots:
    void initTestCase()
    {
        m_printer = new Printer(QStringLiteral("Desk"));
        // Each task made on this printer reads its data type; startBuildsTheDocumentsInOrder
        // expects 2 back from printDataType().
        m_printer->setPrintDataType(2);
    }

    // The printer is created once for all tests, so it is freed only after the last one.
    void cleanupTestCase() { delete m_printer; }

    void startBuildsTheDocumentsInOrder()
    {
        LogCapture capture;
        RecordingTask task(threeDocuments(), m_printer);
        // Before start() the task already has its printer's data type, a valid receive time and
        // state 0.
        QCOMPARE(task.printDataType(), 2);
        QVERIFY(task.receiveTime().isValid());
        QCOMPARE(task.taskState(), 0);
        task.start();

        const QVector<PrintDocument *> documents = task.documents();
        QCOMPARE(documents.size(), 3);
        QCOMPARE(documents[0]->documentID(), QStringLiteral("D1"));
        QCOMPARE(documents[0]->verifyResult(), 1);
        QCOMPARE(documents[1]->waybillCode(), QStringLiteral("W2"));
        QCOMPARE(documents[0]->error().code(), Error::NoError);
        // A content naming neither a template nor markup marks its document.
        QCOMPARE(documents[2]->error().code(), Error::InvalidData);
        // The log line for D2 names only its first content's waybill code, W2.
        QVERIFY(capture.contains(QStringLiteral(
            "Receive print task: taskID : \"T1\" documentID : \"D2\" waybillCode : \"W2\"")));
    }

    void statusWordsPerDocument()
    {
        RecordingTask task(threeDocuments(), m_printer);
        task.start();
        task.documents()[0]->setError(Error(Error::NoError));
        task.documents()[1]->setError(Error(Error::CanceledDocument));
        Error failed(Error::RenderingFailure);
        failed.setDetail(QStringLiteral("page 2"));
        task.documents()[2]->setError(failed);

        // NoError, CanceledDocument and RenderingFailure map to success, canceled and failed. The
        // failed entry also carries the error's message and its detail, here "page 2".
        const QJsonObject status = task.generateStatus();
        QCOMPARE(status.value("taskID").toString(), QStringLiteral("T1"));
        const QJsonArray details = status.value("detailStatus").toArray();
        QCOMPARE(details.size(), 3);
        const QStringList words{"success", "canceled", "failed"};
        for (int i = 0; i < 3; ++i) {
            const QJsonObject item = details[i].toObject();
            QCOMPARE(item.value("documentID").toString(), QStringLiteral("D%1").arg(i + 1));
            QCOMPARE(item.value("status").toString(), words[i]);
            QCOMPARE(item.value("printer").toString(), QStringLiteral("Desk"));
        }
        QCOMPARE(details[2].toObject().value("msg").toString(), QStringLiteral("rendering failure"));
        QCOMPARE(details[2].toObject().value("detail").toString(), QStringLiteral("page 2"));
        QCOMPARE(details[1].toObject().value("msg").toString(), QStringLiteral("canceled document"));
    }

    void noDocumentsGiveAnEmptyStatusList()
    {
        RecordingTask task(RecordingTask::dataWithId("T0"), m_printer);
        task.start();
        // With no documents, the status holds the task ID, an empty detailStatus array and no
        // other key.
        QCOMPARE(task.generateStatus(),
                 (QJsonObject{{"taskID", "T0"}, {"detailStatus", QJsonArray()}}));
    }

    void getAddContent_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QJsonObject>("expected");
        QTest::addColumn<bool>("logged");
        // The index is a document index. Index 1 returns D2's second content. Index 0 gives an
        // empty object without logging, because D1 has one content. The indexes -1, 3 (the
        // document count) and 1000 give an empty object and log the index error.
        QTest::newRow("negative") << -1 << QJsonObject() << true;
        QTest::newRow("one content") << 0 << QJsonObject() << false;
        QTest::newRow("second content")
            << 1 << QJsonObject{{"printXML", "<page/>"}, {"addData", "second"}} << false;
        QTest::newRow("equal to the count") << 3 << QJsonObject() << true;
        QTest::newRow("far beyond") << 1000 << QJsonObject() << true;
    }

    void getAddContent()
    {
        QFETCH(int, index);
        QFETCH(QJsonObject, expected);
        QFETCH(bool, logged);
        RecordingTask task(threeDocuments(), m_printer);
        LogCapture capture;
        QCOMPARE(task.getAddContent(index), expected);
        QCOMPARE(capture.contains(QStringLiteral("error documentIndex in print_task")), logged);
    }

    void isInProgress_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("inProgress");
        // States 0 to 6 count as in progress; states 7 to 9 do not.
        for (int state = 0; state <= 9; ++state)
            QTest::addRow("state %d", state) << state << (state < 7);
    }

    void isInProgress()
    {
        QFETCH(int, state);
        QFETCH(bool, inProgress);
        RecordingTask task(RecordingTask::dataWithId("T"), m_printer);
        task.setTaskState(state);
        QCOMPARE(task.isInProgress(), inProgress);
    }

    // The failure step waits for the event loop, so that work queued before
    // it (on the render thread's side) is done first.
    void failureHandBackRunsAfterTheEventLoopTurns()
    {
        RecordingTask task(RecordingTask::dataWithId("T"), m_printer);
        task.start();
        task.setTaskState(PrintTask::ReadyToRender);
        // Nothing is recorded right after the emit. The step runs only once the event loop turns,
        // which QTRY_COMPARE's polling provides, and it leaves the task in state 6.
        emit task.continueTriggerError();
        QVERIFY(task.transits.isEmpty());
        QTRY_COMPARE(task.transits, QVector<int>{PrintTask::ErrorRecorded});
        QCOMPARE(task.taskState(), 6);

        // Starting twice does not step the failure twice.
        task.start();
        emit task.continueTriggerError();
        QTRY_COMPARE(task.transits.size(), 2);
        // The short wait gives a duplicated queued step time to appear before the count is checked
        // again.
        QTest::qWait(10);
        QCOMPARE(task.transits.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestPrintTask)
#include "tst_print_task.moc"
