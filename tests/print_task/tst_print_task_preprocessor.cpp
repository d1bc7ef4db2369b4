/*
 * Tests how PrintTaskPreprocessor::process turns a print request's JSON into a PrintTask::TaskData
 * record. It checks three things: the error code returned, the single "can't find" log line
 * written, and which record fields are filled. A data-driven table feeds raw JSON through process
 * with a callback that returns the default printer and counts its calls. Each row compares only
 * the fields it names. Two more tests pin down the defaults of a fresh record and how documents,
 * their contents and printingConfig are copied into it.
 */
#include "log_capture.h"
#include "print_task_preprocessor.h"
#include "temp_program_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// The value the printer callback returns. requestTable also uses equality with it to decide
// whether the callback should have been called, so no row may name this printer explicitly.
const QString defaultPrinter = QStringLiteral("Default Label");

// Gives an empty object when the text is not valid JSON or is not an object, which lets
// requestTable reject a mistyped row through its isEmpty check.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The scalar fields of a record, by name, for comparing table rows.
QVariantMap fieldsOf(const PrintTask::TaskData &data)
{
    // Documents are compared by count only; printingConfig and the document contents are left out
    // here and checked in documentsKeepTheirOrderContentsAndConfig.
    return {{"requestID", data.requestID},
            {"version", data.version},
            {"taskID", data.taskID},
            {"preview", data.preview},
            {"printer", data.printer},
            {"printType", data.printType},
            {"previewType", data.previewType},
            {"notifyType", data.notifyType},
            {"firstDocumentNumber", data.firstDocumentNumber},
            {"totalDocumentCount", data.totalDocumentCount},
            {"documents", data.documents.size()},
            {"desensitized", data.desensitized}};
}

// A task object around the given members, with one valid document unless
// the members bring their own "documents".
QByteArray request(const QByteArray &taskMembers)
{
    // taskID "T1" always comes first, so rows that test a missing or malformed taskID are written
    // as raw JSON instead.
    QByteArray task = "\"taskID\": \"T1\"";
    if (!taskMembers.isEmpty())
        task += ", " + taskMembers;
    // A plain substring test: any member text holding the quoted word "documents" suppresses the
    // default document, even if it is not the key itself.
    if (!taskMembers.contains("\"documents\""))
        task += ", \"documents\": [{\"documentID\": \"D1\", \"contents\": [{\"printXML\": \"<page/>\"}]}]";
    // Example: request(R"("printer": "")") yields {"cmd": "print", "requestID": "R1", "task":
    // {"taskID": "T1", "printer": "", "documents": [one D1 document]}}.
    return "{\"cmd\": \"print\", \"requestID\": \"R1\", \"task\": {" + task + "}}";
}

} // namespace

class TestPrintTaskPreprocessor : public QObject
{
    Q_OBJECT

private:
    // Settings and keys are read from a folder of the test's own.
    TempProgramFolder m_folder;

private slots:
    // notifyType 3 and DocumentData::verifyResult 3 are the only non-zero defaults, so a row
    // expecting 3 for either cannot tell a set value from an untouched one.
    void defaultsOfAnEmptyRecord()
    {
        const PrintTask::TaskData data;
        const QVariantMap expected{{"requestID", QString()}, {"version", QString()},
                                   {"taskID", QString()}, {"preview", false},
                                   {"printer", QString()}, {"printType", 0},
                                   {"previewType", 0}, {"notifyType", 3},
                                   {"firstDocumentNumber", 0}, {"totalDocumentCount", 0},
                                   {"documents", 0}, {"desensitized", false}};
        QCOMPARE(fieldsOf(data), expected);
        QVERIFY(data.printingConfig.isEmpty());
        QCOMPARE(PrintTask::DocumentData().verifyResult, 3);
    }

    void requestTable_data()
    {
        // Columns: the request text, the expected error code as an int, the text of the one
        // expected "can't find" line (empty for none), and a subset of fieldsOf keys to compare.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QVariantMap>("fields");

        const QString noLog;
        const QString taskLog = QStringLiteral("Parse json data but can't find task!");
        const QString taskIdLog = QStringLiteral("Parse json data but can't find taskID!");
        const QString documentIdLog = QStringLiteral("Parse json data but can't find documentID!");
        const QString contentsLog = QStringLiteral("Parse json data but can't find contents!");

        // Structure, in the order it is checked.
        QTest::newRow("no task") << QByteArray(R"({"cmd": "print", "requestID": "R1", "version": "2"})")
                                 << 10 << noLog
                                 << QVariantMap{{"requestID", "R1"}, {"version", "2"}};
        // A missing task and a task that is not an object both give code 10, but only the second
        // writes the "can't find task" line. In the first case requestID and version are still
        // stored.
        QTest::newRow("task is a string") << QByteArray(R"({"task": "T1"})") << 10 << taskLog
                                          << QVariantMap{};
        QTest::newRow("taskID missing") << QByteArray(R"({"task": {"documents": []}})") << 10
                                        << taskIdLog << QVariantMap{};
        QTest::newRow("taskID a number")
            << QByteArray(R"({"task": {"taskID": 7, "documents": []}})") << 10 << taskIdLog
            << QVariantMap{};
        // With a null taskID and no documents key, the taskID message is the one reported, so the
        // taskID check runs first.
        QTest::newRow("taskID checked before documents")
            << QByteArray(R"({"task": {"taskID": null}})") << 10 << taskIdLog << QVariantMap{};
        // A missing documents key gives code 11 without a log line, and the taskID read before the
        // failure stays in the record.
        QTest::newRow("no documents") << QByteArray(R"({"task": {"taskID": "T1"}})") << 11
                                      << noLog << QVariantMap{{"taskID", "T1"}};
        // A document without an ID gives code 11 with a log line; one without contents gives code
        // 13.
        QTest::newRow("document without ID")
            << request(R"("documents": [{"contents": []}])") << 11 << documentIdLog
            << QVariantMap{};
        QTest::newRow("document without contents")
            << request(R"("documents": [{"documentID": "D1"}])") << 13 << contentsLog
            << QVariantMap{};
        QTest::newRow("ID checked before contents")
            << request(R"("documents": [{}])") << 11 << documentIdLog << QVariantMap{};
        // The first document passes, but the second lacking contents still fails the whole request
        // with code 13.
        QTest::newRow("a later document fails the request")
            << request(R"("documents": [{"documentID": "D1", "contents": []}, {"documentID": "D2"}])")
            << 13 << contentsLog << QVariantMap{};

        // Defaults and the rules of each option.
        QTest::newRow("defaults")
            << request("") << 0 << noLog
            << QVariantMap{{"requestID", "R1"}, {"taskID", "T1"}, {"preview", false},
                           {"printer", defaultPrinter}, {"printType", 0}, {"previewType", 0},
                           {"notifyType", 3}, {"firstDocumentNumber", 1},
                           {"totalDocumentCount", 1}, {"documents", 1}, {"desensitized", false}};
        // A numeric requestID is stored as empty text; the code 10 comes from the missing task.
        QTest::newRow("requestID a number") << QByteArray(R"({"requestID": 42})") << 10 << noLog
                                            << QVariantMap{{"requestID", QString()}};
        // An empty printer is treated like an absent one: the callback is asked and its value
        // stored.
        QTest::newRow("empty printer") << request(R"("printer": "")") << 0 << noLog
                                       << QVariantMap{{"printer", defaultPrinter}};
        QTest::newRow("named printer") << request(R"("printer": "Desk 2")") << 0 << noLog
                                       << QVariantMap{{"printer", "Desk 2"}};
        // previewType is read only when a "preview" key is present, even if it is false. Compare
        // this row with the next one.
        QTest::newRow("previewType without preview key")
            << request(R"("previewType": "image")") << 0 << noLog
            << QVariantMap{{"preview", false}, {"previewType", 0}};
        QTest::newRow("previewType with preview false")
            << request(R"("preview": false, "previewType": "image")") << 0 << noLog
            << QVariantMap{{"preview", false}, {"previewType", 1}};
        // Mapping of previewType: "image" 1, "nativeLanguage" 2, "bmp" 3. Any other word, a
        // different letter case or a non-string gives 0.
        QTest::newRow("nativeLanguage")
            << request(R"("preview": true, "previewType": "nativeLanguage")") << 0 << noLog
            << QVariantMap{{"preview", true}, {"previewType", 2}};
        QTest::newRow("bmp") << request(R"("preview": true, "previewType": "bmp")") << 0 << noLog
                             << QVariantMap{{"previewType", 3}};
        QTest::newRow("other word is PDF") << request(R"("preview": true, "previewType": "Image")")
                                           << 0 << noLog << QVariantMap{{"previewType", 0}};
        QTest::newRow("previewType not a string")
            << request(R"("preview": true, "previewType": 1)") << 0 << noLog
            << QVariantMap{{"previewType", 0}};
        // preview must be a JSON bool; the string "true" reads as false.
        QTest::newRow("preview not a bool") << request(R"("preview": "true")") << 0 << noLog
                                            << QVariantMap{{"preview", false}};
        // Only the exact text "dirctPrint" gives printType 1; "directPrint" falls through to 0.
        QTest::newRow("dirctPrint") << request(R"("printType": "dirctPrint")") << 0 << noLog
                                    << QVariantMap{{"printType", 1}};
        QTest::newRow("directPrint is normal") << request(R"("printType": "directPrint")") << 0
                                               << noLog << QVariantMap{{"printType", 0}};
        // notifyType words: "print" 2, "render" 1, both together 3, and unknown words are ignored.
        // An array of only unknown words gives 0, while an empty array or a non-array keeps the
        // default 3.
        QTest::newRow("notify print") << request(R"("notifyType": ["print"])") << 0 << noLog
                                      << QVariantMap{{"notifyType", 2}};
        QTest::newRow("notify render") << request(R"("notifyType": ["render"])") << 0 << noLog
                                       << QVariantMap{{"notifyType", 1}};
        QTest::newRow("notify both") << request(R"("notifyType": ["print", "render", "x"])") << 0
                                     << noLog << QVariantMap{{"notifyType", 3}};
        QTest::newRow("notify other") << request(R"("notifyType": ["other"])") << 0 << noLog
                                      << QVariantMap{{"notifyType", 0}};
        QTest::newRow("notify empty") << request(R"("notifyType": [])") << 0 << noLog
                                      << QVariantMap{{"notifyType", 3}};
        QTest::newRow("notify not an array") << request(R"("notifyType": "print")") << 0 << noLog
                                             << QVariantMap{{"notifyType", 3}};

        // The number pair counts only when whole.
        QTest::newRow("number pair")
            << request(R"("firstDocumentNumber": 5, "totalDocumentCount": 40)") << 0 << noLog
            << QVariantMap{{"firstDocumentNumber", 5}, {"totalDocumentCount", 40}};
        QTest::newRow("only the total")
            << request(R"("totalDocumentCount": 40)") << 0 << noLog
            << QVariantMap{{"firstDocumentNumber", 1}, {"totalDocumentCount", 1}};
        QTest::newRow("only the first")
            << request(R"("firstDocumentNumber": 5)") << 0 << noLog
            << QVariantMap{{"firstDocumentNumber", 1}, {"totalDocumentCount", 1}};
        // Both keys present means the pair is taken as given even when the values are not numbers;
        // they then read as 0.
        QTest::newRow("pair of non-numbers")
            << request(R"("firstDocumentNumber": "5", "totalDocumentCount": null)") << 0 << noLog
            << QVariantMap{{"firstDocumentNumber", 0}, {"totalDocumentCount", 0}};
        // An empty documents array passes with code 0: first number 1, total 0.
        QTest::newRow("empty documents")
            << request(R"("documents": [])") << 0 << noLog
            << QVariantMap{{"documents", 0}, {"firstDocumentNumber", 1},
                           {"totalDocumentCount", 0}};
        // A documents value that is not an array passes with code 0, unlike a missing key, which
        // gives 11.
        QTest::newRow("documents not an array")
            << request(R"("documents": {"documentID": "D1"})") << 0 << noLog
            << QVariantMap{{"documents", 0}, {"totalDocumentCount", 0}};
    }

    void requestTable()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, code);
        QFETCH(QString, log);
        QFETCH(QVariantMap, fields);

        QJsonObject object = parse(json);
        // Guards against a row whose JSON failed to parse, which would otherwise test an empty
        // request.
        QVERIFY(!object.isEmpty());
        PrintTask::TaskData data;
        PrintTaskPreprocessor preprocessor;
        LogCapture capture;
        // Asking may cost a round trip to the spooler: only a request that
        // names no printer asks.
        int asked = 0;
        const Error error = preprocessor.process(object, data, [&asked] {
            ++asked;
            return defaultPrinter;
        });
        // One call is expected exactly when the stored printer is the callback's value. Rows that
        // fail before the printer is read leave it empty and expect no call.
        QCOMPARE(asked, data.printer == defaultPrinter ? 1 : 0);

        QCOMPARE(int(error.code()), code);
        // Only the "can't find" lines are counted, so other logging cannot disturb the check; a
        // row expecting a message needs exactly one such line.
        const QStringList parseLines =
            capture.lines().filter(QStringLiteral("Parse json data but can't find"));
        if (log.isEmpty())
            QVERIFY2(parseLines.isEmpty(), qPrintable(parseLines.join('\n')));
        else
            QVERIFY2(parseLines.size() == 1 && parseLines.first().contains(log),
                     qPrintable(parseLines.join('\n')));
        const QVariantMap actual = fieldsOf(data);
        // Only the keys a row lists are compared; the rest of the record is unchecked for that
        // row.
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            QCOMPARE(actual.value(it.key()), it.value());
    }

    void documentsKeepTheirOrderContentsAndConfig()
    {
        QJsonObject object = parse(R"({"task": {"taskID": "T1",
            "printingConfig": {"pageScale": 0.5},
            "documents": [
                {"documentID": "D1", "contents": [{"templateURL": "a", "data": {"x": 1}}, 5]},
                {"documentID": 9, "contents": []}]}})");
        PrintTask::TaskData data;
        PrintTaskPreprocessor preprocessor;
        // Only the callback's value is needed here; no printer is named, so it is asked.
        QCOMPARE(preprocessor.process(object, data, [] { return defaultPrinter; }).code(), Error::NoError);

        QCOMPARE(data.documents.size(), 2);
        QCOMPARE(data.documents[0].documentID, QStringLiteral("D1"));
        QCOMPARE(data.documents[0].verifyResult, 3);
        QCOMPARE(data.documents[0].contents.size(), 2);
        // A content object is copied unchanged when it already has data.
        QCOMPARE(data.documents[0].contents[0], parse(R"({"templateURL": "a", "data": {"x": 1}})"));
        // A content that is not an object is an empty one, given empty data.
        QCOMPARE(data.documents[0].contents[1], parse(R"({"data": {}})"));
        // A documentID that is not a string reads as empty text.
        QCOMPARE(data.documents[1].documentID, QString());
        QCOMPARE(data.printingConfig, parse(R"({"pageScale": 0.5})"));
        // With no number pair, the total equals the two documents.
        QCOMPARE(data.totalDocumentCount, 2);
    }
};

// Runs the test without a GUI application.
QTEST_GUILESS_MAIN(TestPrintTaskPreprocessor)
#include "tst_print_task_preprocessor.moc"
