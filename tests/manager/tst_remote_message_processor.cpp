/*
 * Tests the static helpers of RemoteMessageProcessor that build and read the JSON messages
 * exchanged with a peer: request ids, the getLocalPrinters and print requests, reply status codes,
 * printer lists, remote printer names and parsing text into an object. Each slot calls the helpers
 * directly and compares their output with fixed expectations, most of them table-driven through a
 * matching _data slot. requestIDs relies on a process-wide counter that no other slot has advanced
 * yet. printRequestForwardsThePagesContents writes content keys to the services config and feeds a
 * wrapped key to the SecretKeyManager singleton before a PrintTaskPreprocessor turns a page's
 * print message into the task the request is built from.
 */
#include "adapter/remote/remote_message_processor.h"
#include "aes_cipher.h"
#include "log_capture.h"
#include "print_task_preprocessor.h"
#include "secret_key_manager.h"
#include "services_config.h"
#include "template_services_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

namespace {

// Fixed 16-byte AES keys: the first and third are written to the services config, and the second
// reaches SecretKeyManager only wrapped by the third, under the version name "v2".
const QByteArray kDefaultKey = QByteArray::fromHex("5be0c2a17d93e4f6081a3c5e7f92b4d6");
const QByteArray kSecondKey = QByteArray::fromHex("e1d2c3b4a5968778695a4b3c2d1e0f10");
const QByteArray kKeyEncryptionKey = QByteArray::fromHex("3c4d5e6f708192a3b4c5d6e7f8091a2b");

// Encrypts the compact JSON of plain with key and prefixes the base64 text with "AES:", the form a
// page puts in a content's encryptedData field.
QString sealed(const QJsonObject &plain, const QByteArray &key)
{
    QByteArray base64;
    AesCipher(key).encryptBase64(QJsonDocument(plain).toJson(QJsonDocument::Compact), base64);
    return QStringLiteral("AES:") + QString::fromLatin1(base64);
}

// Sorting makes the key comparisons independent of the order the object reports its keys in.
QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// The printer name has a backslash inside its peer part, so printRequest can check that only
// "Label" is sent. printType, notifyType and printingConfig are set although printRequest expects
// none of them among the request's task keys.
PrintTask::TaskData remoteTask(int previewType = 0)
{
    PrintTask::TaskData data;
    data.requestID = QStringLiteral("page-R7");
    data.version = QStringLiteral("2.0");
    data.taskID = QStringLiteral("page-T7");
    data.printer = QStringLiteral("ZRPrinter\\10.0.0.5\\Office\\Label");
    data.previewType = previewType;
    data.printType = 1;
    data.notifyType = PrintTask::PrintNotify;
    data.firstDocumentNumber = 3;
    data.totalDocumentCount = 9;
    data.printingConfig = QJsonObject{{"copies", 2}};
    return data;
}

} // namespace

class TestRemoteMessageProcessor : public QObject
{
    Q_OBJECT

private slots:
    // First: the counter starts at 0 with the process.
    void requestIDs()
    {
        // Fourteen digits of a yyyyMMddHHmmss stamp, then the counter's value with no padding.
        const QRegularExpression pattern(QStringLiteral("^(\\d{14})(\\d+)$"));
        // The one-second margins on both sides allow for the clock crossing a second while the ids
        // are made.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QStringList ids;
        // Even indices come from createGetPrintersRequest and odd ones from newRequestID, so both
        // must draw on one counter for capture 2 to equal i.
        for (int i = 0; i < 11; ++i) {
            ids << (i % 2 ? RemoteMessageProcessor::newRequestID()
                          : RemoteMessageProcessor::createGetPrintersRequest().value("requestID").toString());
        }
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        for (int i = 0; i < ids.size(); ++i) {
            const QRegularExpressionMatch match = pattern.match(ids.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(ids.at(i)));
            const QDateTime stamp = QDateTime::fromString(match.captured(1), "yyyyMMddHHmmss");
            // The stamp holds whole seconds, so the lower bound drops the milliseconds of before.
            QVERIFY2(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after, qPrintable(ids.at(i)));
            QCOMPARE(match.captured(2), QString::number(i));
            // The counter adds one digit at ten: i = 9 gives 14 + 1 = 15 characters, i = 10 gives
            // 14 + 2 = 16.
            QCOMPARE(ids.at(i).size(), i < 10 ? 15 : 16);
        }
    }

    void getPrintersRequest()
    {
        const QJsonObject request = RemoteMessageProcessor::createGetPrintersRequest();
        // Exactly three keys; an extra field in the request would fail this.
        QCOMPARE(sortedKeys(request), QStringList({"cmd", "requestID", "version"}));
        QCOMPARE(request.value("cmd").toString(), QStringLiteral("getLocalPrinters"));
        QCOMPARE(request.value("version").toString(), QStringLiteral("1.0"));
    }

    void parseTaskStatus_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("code");
        // Codes expected from parseTaskStatus: 0 for a reply whose cmd is missing, empty, not text
        // or neither print nor notifyPrintResult; 1 for a print reply with status success; 2 for
        // any other print reply, including one with no status; 3, 4 and 5 for a notifyPrintResult
        // whose taskStatus is rendered, printed, or anything else.
        QTest::newRow("no cmd") << QJsonObject{{"status", "success"}} << 0;
        QTest::newRow("empty cmd") << QJsonObject{{"cmd", ""}, {"status", "success"}} << 0;
        QTest::newRow("cmd not text") << QJsonObject{{"cmd", 1}} << 0;
        QTest::newRow("other cmd") << QJsonObject{{"cmd", "getLocalPrinters"}, {"status", "success"}} << 0;
        QTest::newRow("print success") << QJsonObject{{"cmd", "print"}, {"status", "success"}} << 1;
        QTest::newRow("print failed") << QJsonObject{{"cmd", "print"}, {"status", "failed"}} << 2;
        QTest::newRow("print canceled") << QJsonObject{{"cmd", "print"}, {"status", "canceled"}} << 2;
        QTest::newRow("print without status") << QJsonObject{{"cmd", "print"}} << 2;
        QTest::newRow("rendered") << QJsonObject{{"cmd", "notifyPrintResult"}, {"taskStatus", "rendered"}} << 3;
        QTest::newRow("printed") << QJsonObject{{"cmd", "notifyPrintResult"}, {"taskStatus", "printed"}} << 4;
        QTest::newRow("failed") << QJsonObject{{"cmd", "notifyPrintResult"}, {"taskStatus", "failed"}} << 5;
        QTest::newRow("result without taskStatus") << QJsonObject{{"cmd", "notifyPrintResult"}} << 5;
        // For notifyPrintResult only taskStatus is read, so a status of "printed" still gives 5.
        QTest::newRow("status of a print result is not read")
            << QJsonObject{{"cmd", "notifyPrintResult"}, {"status", "printed"}} << 5;
    }

    void parseTaskStatus()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(int, code);
        QCOMPARE(RemoteMessageProcessor::parseTaskStatus(reply), code);
    }

    void parsePrinters_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("names");
        // The entry with an empty name and the bare number 7 are both dropped, and the extra dpi
        // field is ignored, leaving only "A".
        const QJsonArray mixed{QJsonObject{{"name", ""}}, QJsonObject{{"name", "A"}, {"dpi", 203}}, 7};
        QTest::newRow("mixed array") << QJsonObject{{"status", "success"}, {"printers", mixed}} << true
                                     << QStringList{"A"};
        QTest::newRow("order kept")
            << QJsonObject{{"status", "success"},
                           {"printers", QJsonArray{QJsonObject{{"name", "Zeta"}}, QJsonObject{{"name", "Alpha"}},
                                                   QJsonObject{{"label", "no name"}}, "Beta"}}}
            << true << QStringList{"Zeta", "Alpha"};
        // ok is false when status is not "success" or the printers key is missing, and then no
        // names are returned even if the array holds some.
        QTest::newRow("failed status") << QJsonObject{{"status", "failed"}, {"printers", mixed}} << false
                                       << QStringList();
        QTest::newRow("no status") << QJsonObject{{"printers", mixed}} << false << QStringList();
        QTest::newRow("no printers") << QJsonObject{{"status", "success"}} << false << QStringList();
        // A printers value that is present but not an array still gives ok, with no names.
        QTest::newRow("printers not an array")
            << QJsonObject{{"status", "success"}, {"printers", QJsonObject{{"name", "A"}}}} << true << QStringList();
    }

    void parsePrinters()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, ok);
        QFETCH(QStringList, names);
        const RemoteMessageProcessor::PrinterList list = RemoteMessageProcessor::parsePrinters(reply);
        QCOMPARE(list.ok, ok);
        QCOMPARE(list.names, names);
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("peerName");
        // host is the segment after a case-sensitive "ZRPrinter\" found anywhere in the name, and
        // only if that segment is an IP address; peerName is whatever follows the last backslash,
        // or empty when there is none.
        QTest::newRow("plain") << "ZRPrinter\\192.168.1.20\\Label Printer" << "192.168.1.20" << "Label Printer";
        QTest::newRow("backslash in the peer's name") << "ZRPrinter\\10.0.0.5\\Office\\Label" << "10.0.0.5"
                                                      << "Label";
        QTest::newRow("host name is no address") << "ZRPrinter\\printhost\\Label" << "" << "Label";
        QTest::newRow("found anywhere") << "x ZRPrinter\\1.2.3.4\\P" << "1.2.3.4" << "P";
        QTest::newRow("case matters") << "zrprinter\\1.2.3.4\\P" << "" << "P";
        QTest::newRow("no backslash") << "Label" << "" << "";
        QTest::newRow("trailing backslash") << "ZRPrinter\\1.2.3.4\\" << "1.2.3.4" << "";
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(QString, host);
        QFETCH(QString, peerName);
        QCOMPARE(RemoteMessageProcessor::hostOfRemotePrinter(name), host);
        QCOMPARE(RemoteMessageProcessor::peerPrinterName(name), peerName);
    }

    void remotePrinterNameRoundTrip()
    {
        // remotePrinterName joins prefix, host and name with backslashes, and the two readers take
        // the parts back out.
        const QString name = RemoteMessageProcessor::remotePrinterName("10.1.2.3", "Label Printer");
        QCOMPARE(name, QStringLiteral("ZRPrinter\\10.1.2.3\\Label Printer"));
        QCOMPARE(RemoteMessageProcessor::hostOfRemotePrinter(name), QStringLiteral("10.1.2.3"));
        QCOMPARE(RemoteMessageProcessor::peerPrinterName(name), QStringLiteral("Label Printer"));
    }

    void printRequest_data()
    {
        QTest::addColumn<int>("previewType");
        QTest::addColumn<QString>("previewWord");
        // 0 maps to "pdf"; any other value, 2 included, maps to "image".
        QTest::newRow("pdf") << 0 << "pdf";
        QTest::newRow("image") << 1 << "image";
        QTest::newRow("native language is not pdf") << 2 << "image";
    }

    void printRequest()
    {
        QFETCH(int, previewType);
        QFETCH(QString, previewWord);
        PrintTask::TaskData data = remoteTask(previewType);
        PrintTask::DocumentData document;
        document.documentID = QStringLiteral("D1");
        // rawContents and contents differ, so the comparison below shows the request carries
        // rawContents and not the processed contents.
        document.rawContents = {QJsonObject{{"printXML", "<page/>"}}, QJsonObject{{"data", QJsonObject{{"n", 1}}}}};
        document.contents = {QJsonObject{{"printXML", "<page/>"}, {"data", QJsonObject()}}};
        // A default DocumentData is still sent, with an empty documentID and an empty contents
        // array.
        data.documents = {document, PrintTask::DocumentData{}};

        const QJsonObject request = RemoteMessageProcessor::createPrintRequest(data);
        QCOMPARE(sortedKeys(request), QStringList({"cmd", "requestID", "task", "version"}));
        QCOMPARE(request.value("cmd").toString(), QStringLiteral("print"));
        QCOMPARE(request.value("requestID").toString(), QStringLiteral("page-R7"));
        QCOMPARE(request.value("version").toString(), QStringLiteral("1.0"));

        const QJsonObject task = request.value("task").toObject();
        // The request's task carries none of printType, notifyType, printingConfig or version,
        // even though remoteTask sets them.
        QCOMPARE(sortedKeys(task), QStringList({"documents", "firstDocumentNumber", "preview", "previewType",
                                                "printer", "taskID", "totalDocumentCount"}));
        QCOMPARE(task.value("taskID").toString(), QStringLiteral("page-T7"));
        // preview is false for every previewType row.
        QCOMPARE(task.value("preview"), QJsonValue(false));
        QCOMPARE(task.value("previewType").toString(), previewWord);
        // Only the text after the last backslash of the task's printer name is sent to the peer.
        QCOMPARE(task.value("printer").toString(), QStringLiteral("Label"));
        QCOMPARE(task.value("firstDocumentNumber"), QJsonValue(3));
        QCOMPARE(task.value("totalDocumentCount"), QJsonValue(9));
        const QJsonArray expected{
            QJsonObject{{"documentID", "D1"}, {"contents", QJsonArray{document.rawContents[0], document.rawContents[1]}}},
            QJsonObject{{"documentID", ""}, {"contents", QJsonArray()}}};
        QCOMPARE(task.value("documents").toArray(), expected);

        // toByteArray writes compact JSON with no spaces or newlines, and parsing it back gives
        // the same object.
        const QByteArray text = RemoteMessageProcessor::toByteArray(request);
        QVERIFY2(!text.contains(' ') && !text.contains('\n'), text.constData());
        QCOMPARE(QJsonDocument::fromJson(text).object(), request);
    }

    void printRequestWithoutDocuments()
    {
        // Even with no documents, the documents key is present as an empty array.
        const QJsonObject task = RemoteMessageProcessor::createPrintRequest(remoteTask()).value("task").toObject();
        QVERIFY(task.value("documents").isArray());
        QCOMPARE(task.value("documents").toArray(), QJsonArray());
    }

    // Encrypted waybill data reaches the peer exactly as the page sent it;
    // the local record holds the decrypted form.
    void printRequestForwardsThePagesContents()
    {
        // The settings are synced to the file before the preprocessor is made, so it reads the
        // content keys written here.
        TemplateServicesFixture::write();
        QSettings services(ServicesConfig::filePath(), QSettings::IniFormat);
        services.setValue("contentKeys/default", QString::fromLatin1(kDefaultKey.toHex()));
        services.setValue("contentKeys/keyEncryptionKey", QString::fromLatin1(kKeyEncryptionKey.toHex()));
        services.sync();
        QByteArray deliveredKey;
        // The second key is wrapped with the key-encryption key and delivered under "v2", the same
        // name as the content's ver field, so the preprocessor can decrypt encryptedData.
        AesCipher(kKeyEncryptionKey).encryptBase64(kSecondKey, deliveredKey);
        SecretKeyManager::instance()->updateKeys(QJsonObject{{"v2", QString::fromLatin1(deliveredKey)}});
        PrintTaskPreprocessor preprocessor;

        const QString mobile = QStringLiteral("13900004321");
        const QString name = QStringLiteral("Wu Lan");
        const QJsonObject secret{{"recipient", QJsonObject{{"mobile", mobile}, {"name", name}}},
                                 {"waybillCode", "WB-991"}};
        // encryptedData is sealed with the delivered second key, not the default one.
        const QJsonObject pageContent{{"templateURL", "https://gw.test/template/standard/42"},
                                      {"ver", "v2"},
                                      {"encryptedData", sealed(secret, kSecondKey)},
                                      {"data", QJsonObject{{"sender", "Depot 4"}}},
                                      {"altData", QJsonObject{{"note", "fragile"}}},
                                      {"addData", QJsonObject{{"sender", QJsonObject{{"city", "Harbor"}}}}}};
        const QJsonObject plainContent{{"printXML", "<page/>"}};
        QJsonObject page{{"cmd", "print"},
                         {"requestID", "R-77"},
                         {"task", QJsonObject{{"taskID", "T-77"},
                                              {"printer", "ZRPrinter\\10.0.0.5\\Label"},
                                              {"notifyType", QJsonArray{"print"}},
                                              {"documents", QJsonArray{QJsonObject{
                                                                {"documentID", "D-1"},
                                                                {"contents", QJsonArray{pageContent, plainContent}}}}}}}};
        PrintTask::TaskData data;
        // The callback returns an empty string, and code 0 means the preprocessor accepted the
        // page's message.
        QCOMPARE(int(preprocessor.process(page, data, [] { return QString(); }).code()), 0);
        // The local record is decrypted; a copy of it (a restart) keeps the page's form.
        QVERIFY(QJsonDocument(data.documents[0].contents[0]).toJson().contains(mobile.toUtf8()));
        const PrintTask::TaskData copy = data;

        const QJsonObject request = RemoteMessageProcessor::createPrintRequest(copy);
        const QJsonArray documents = request.value("task").toObject().value("documents").toArray();
        QCOMPARE(documents.size(), 1);
        // The two contents reach the peer unchanged: the encrypted one still sealed, with its
        // data, altData and addData as the page sent them.
        QCOMPARE(documents[0].toObject().value("contents").toArray(), QJsonArray({pageContent, plainContent}));
        QCOMPARE(request.value("requestID").toString(), QStringLiteral("R-77"));
        QCOMPARE(request.value("task").toObject().value("taskID").toString(), QStringLiteral("T-77"));

        const QByteArray text = RemoteMessageProcessor::toByteArray(request);
        // None of the clear secret values may appear anywhere in the bytes sent to the peer.
        for (const QString &clear : {mobile, name, QStringLiteral("WB-991")})
            QVERIFY2(!text.contains(clear.toUtf8()), qPrintable(clear));
    }

    void toJsonObject_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<bool>("warned");
        // Text that is not JSON, or is cut off, gives an empty object and logs a "parse JSON data
        // failed" line that quotes the text; a JSON array also gives an empty object, but with no
        // warning.
        QTest::newRow("object") << R"({"cmd":"print","n":1})" << QJsonObject{{"cmd", "print"}, {"n", 1}} << false;
        QTest::newRow("non-ASCII text") << QStringLiteral("{\"name\":\"标签机\"}")
                                        << QJsonObject{{"name", QStringLiteral("标签机")}} << false;
        QTest::newRow("not JSON") << "hello peer" << QJsonObject() << true;
        QTest::newRow("cut off") << "{\"cmd\":\"pri" << QJsonObject() << true;
        QTest::newRow("array") << "[1,2]" << QJsonObject() << false;
    }

    void toJsonObject()
    {
        QFETCH(QString, text);
        QFETCH(QJsonObject, object);
        QFETCH(bool, warned);
        LogCapture log;
        QCOMPARE(RemoteMessageProcessor::toJsonObject(text), object);
        // Only lines with the parse-failure phrase count, so other log output does not affect the
        // warned check.
        const QStringList lines = log.lines().filter("parse JSON data failed");
        QCOMPARE(!lines.isEmpty(), warned);
        if (warned)
            QVERIFY2(lines.first().contains(text), qPrintable(lines.first()));
    }
};

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestRemoteMessageProcessor)
#include "tst_remote_message_processor.moc"
