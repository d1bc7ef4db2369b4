/*
 * Tests the content stage of PrintTaskPreprocessor::process. It covers decrypting "AES:"-prefixed
 * encryptedData and protected recipient fields, merging data, altData, the decrypted payload and
 * addData, masking recipient fields in previews, and setting each document's verifyResult from the
 * template lists. initTestCase writes the default and key-encryption keys into the services
 * settings, delivers a second key under "v2", creates one shared preprocessor and fills the
 * TemplateListManager lists. Every table row then runs through runRow against that shared state.
 * runRow sets the masking and template-check settings per row, drains the captured log and
 * accumulates it. logHoldsNoDecryptedValue, declared last and so run last, checks that no plain
 * personal value was ever logged.
 */
#include "aes_cipher.h"
#include "configuration.h"
#include "general_config.h"
#include "log_capture.h"
#include "print_task_preprocessor.h"
#include "secret_key_manager.h"
#include "services_config.h"
#include "temp_program_folder.h"
#include "template_list_manager.h"
#include "template_services_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QtTest>

namespace {

// Three fixed 16-byte keys. The default content key and the key-encryption key go into the
// services settings; the second key is delivered wrapped under the key-encryption key.
const QByteArray kDefaultKey = QByteArray::fromHex("5be0c2a17d93e4f6081a3c5e7f92b4d6");
const QByteArray kSecondKey = QByteArray::fromHex("e1d2c3b4a5968778695a4b3c2d1e0f10");
const QByteArray kKeyEncryptionKey = QByteArray::fromHex("3c4d5e6f708192a3b4c5d6e7f8091a2b");

// Personal data that is only ever sent encrypted: no log line may show it.
const QString kMobile = QStringLiteral("13800001234");
const QString kPhone = QStringLiteral("057188886666");
const QString kName = QStringLiteral("张三丰");
const QString kDetail = QStringLiteral("9 Willow Lane");

// Template URLs: 42 is an allowed waybill template, 51 and 52 mask previews,
// 43 and 44 are on no list.
const QString kAllowed = QStringLiteral("https://gw.test/template/standard/42");
// kUnlisted and kOtherUnlisted are on no list, so they serve for both the masking and the
// template-check rows.
const QString kUnlisted = QStringLiteral("https://gw.test/template/standard/43");
const QString kOtherUnlisted = QStringLiteral("https://gw.test/template/standard/44");
const QString kMasked = QStringLiteral("https://gw.test/template/standard/51");
const QString kOtherMasked = QStringLiteral("https://gw.test/template/standard/52");
// Delivered as an exempt host in initTestCase.
const QString kPartnerHost = QStringLiteral("tpl.partner.test");

// Encrypts with AesCipher under the given key, Base64-encodes the result and adds the "AES:"
// prefix, which is the form process decrypts.
QString sealed(const QByteArray &plain, const QByteArray &key = kDefaultKey)
{
    QByteArray base64;
    AesCipher(key).encryptBase64(plain, base64);
    return QStringLiteral("AES:") + QString::fromLatin1(base64);
}

// Text is encrypted as its UTF-8 bytes.
QString sealed(const QString &plain, const QByteArray &key = kDefaultKey)
{
    return sealed(plain.toUtf8(), key);
}

// Objects are encrypted as compact JSON text.
QString sealed(const QJsonObject &plain, const QByteArray &key = kDefaultKey)
{
    return sealed(QJsonDocument(plain).toJson(QJsonDocument::Compact), key);
}

QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QString text(const QJsonObject &object)
{
    // Compact JSON text used for comparisons. QJsonObject keeps its keys sorted, so the result
    // does not depend on insertion order.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject document(const QString &id, const QJsonArray &contents)
{
    return {{"documentID", id}, {"contents", contents}};
}

QJsonObject requestOf(const QJsonArray &documents, bool preview = false)
{
    // The preview key is added only when true, so non-preview requests carry no preview key at
    // all.
    QJsonObject task{{"taskID", "T1"}, {"documents", documents}};
    if (preview)
        task.insert("preview", true);
    return {{"cmd", "print"}, {"requestID", "R1"}, {"task", task}};
}

QJsonObject request(const QJsonObject &content, bool preview = false)
{
    // One document "D1" holding the single content.
    return requestOf(QJsonArray{document("D1", {content})}, preview);
}

QJsonObject preview(const QJsonArray &contents)
{
    return requestOf(QJsonArray{document("D1", contents)}, true);
}

QJsonObject waybillData(const QJsonObject &recipient)
{
    // The "_dataFrom": "waybill" marker is what the masking and template-check rows vary.
    return {{"_dataFrom", "waybill"}, {"recipient", recipient}};
}

// What a table row may check of a record: document count, the check result
// of each document ("3,2"), the masking flag, and the first content of the
// first document as a whole or its "data", and the second content's "data".
QVariantMap fieldsOf(const PrintTask::TaskData &data)
{
    QStringList verify;
    for (const PrintTask::DocumentData &document : data.documents)
        verify << QString::number(document.verifyResult);
    // Keys a row may name: "documents", "verify", "desensitized", "content", "data" and "data1".
    // The last three exist only when the first document has contents.
    QVariantMap fields{{"documents", data.documents.size()},
                       {"verify", verify.join(',')},
                       {"desensitized", data.desensitized}};
    if (!data.documents.isEmpty() && !data.documents.first().contents.isEmpty()) {
        const QVector<QJsonObject> &contents = data.documents.first().contents;
        fields.insert("content", text(contents.first()));
        fields.insert("data", text(contents.first().value("data").toObject()));
        if (contents.size() > 1)
            fields.insert("data1", text(contents.at(1).value("data").toObject()));
    }
    return fields;
}

// Adds the expected "data" text to any other expectations passed in.
QVariantMap dataIs(const QJsonObject &data, QVariantMap more = {})
{
    more.insert("data", text(data));
    return more;
}

} // namespace

class TestPrintTaskPreprocessorContent : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    // Created in initTestCase and deleted in cleanupTestCase; the preprocessor is parented to the
    // test object instead.
    LogCapture *m_log = nullptr;
    PrintTaskPreprocessor *m_preprocessor = nullptr;
    // Every line logged by every row, for the final check.
    QStringList m_allLines;

    static void addColumns()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<int>("code");
        QTest::addColumn<QVariantMap>("fields");
        // A text some log line holds, and one no log line may hold.
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("notLogged");
        // The settings isDesensitization and validateWaybillTplIds.
        QTest::addColumn<bool>("masking");
        QTest::addColumn<bool>("validateIds");
    }

    // By default a row has masking on and the template check off.
    static void row(const char *name, const QJsonObject &request, int code, const QVariantMap &fields,
                    const QString &logged = QString(), const QString &notLogged = QString(),
                    bool masking = true, bool validateIds = false)
    {
        QTest::newRow(name) << request << code << fields << logged << notLogged << masking << validateIds;
    }

    void runRow()
    {
        QFETCH(QJsonObject, request);
        QFETCH(int, code);
        QFETCH(QVariantMap, fields);
        QFETCH(QString, logged);
        QFETCH(QString, notLogged);
        QFETCH(bool, masking);
        QFETCH(bool, validateIds);

        GeneralConfig *settings = Configuration::instance()->generalConfig();
        // The configuration is shared across rows, so both settings are written for every row
        // before process runs.
        settings->setIsDesensitization(masking);
        settings->setValidateWaybillTplIds(validateIds);
        PrintTask::TaskData data;
        const Error error = m_preprocessor->process(request, data, [] { return QStringLiteral("Desk"); });
        // take drains the capture, so each row sees only its own lines.
        const QStringList lines = m_log->take();
        m_allLines += lines;

        QCOMPARE(int(error.code()), code);
        if (!logged.isEmpty())
            QVERIFY2(!lines.filter(logged).isEmpty(), qPrintable(lines.join('\n')));
        if (!notLogged.isEmpty())
            QVERIFY2(lines.filter(notLogged).isEmpty(), qPrintable(lines.join('\n')));
        const QVariantMap actual = fieldsOf(data);
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            QCOMPARE(actual.value(it.key()), it.value());
    }

private slots:
    void initTestCase()
    {
        // The fixture is written first, then the content keys are added to the same settings file.
        TemplateServicesFixture::write();
        QSettings services(ServicesConfig::filePath(), QSettings::IniFormat);
        services.setValue("contentKeys/default", QString::fromLatin1(kDefaultKey.toHex()));
        services.setValue("contentKeys/keyEncryptionKey", QString::fromLatin1(kKeyEncryptionKey.toHex()));
        // Flushes the values to the file.
        services.sync();

        m_log = new LogCapture;
        // The second key arrives before the preprocessor exists: it must
        // still be used.
        QByteArray deliveredKey;
        AesCipher(kKeyEncryptionKey).encryptBase64(kSecondKey, deliveredKey);
        SecretKeyManager::instance()->updateKeys(QJsonObject{{"v2", QString::fromLatin1(deliveredKey)}});
        m_preprocessor = new PrintTaskPreprocessor(this);

        TemplateListManager *lists = TemplateListManager::instance();
        // Template 42 is the only allowed waybill template; 51 and 52 are listed for masking.
        lists->addWaybillTemplateIds(QJsonArray{"42"});
        lists->addDesensitizationTemplateId(QStringLiteral("51"));
        lists->addDesensitizationTemplateId(QStringLiteral("52"));
        lists->replaceExemptHosts(QJsonArray{kPartnerHost});
    }

    void cleanupTestCase() { delete m_log; }

    void contentTable_data()
    {
        addColumns();
        const QJsonObject payload{{"_dataFrom", "waybill"}, {"waybillCode", "W1"}};
        const QString failed = QStringLiteral("Failed to decrypt data :");
        const QString unknownType = QStringLiteral("Unknown encryption type.");
        QByteArray rsa;
        // Valid AES cipher text under an "RSA:" prefix: the prefix alone chooses the algorithm, so
        // the row fails with code 28 and "Unknown encryption type.".
        AesCipher(kDefaultKey).encryptBase64(QJsonDocument(payload).toJson(), rsa);

        row("RSA prefix", request({{"encryptedData", "RSA:" + QString::fromLatin1(rsa)}}), 28,
            {{"documents", 0}}, unknownType);
        // The prefix is case-sensitive.
        row("lower-case prefix", request({{"encryptedData", sealed(payload).replace("AES:", "aes:")}}), 28,
            {}, unknownType);
        row("ver names no key", request({{"ver", "v9"}, {"encryptedData", sealed(payload)}}), 28, {}, failed);
        // "ver" selects a delivered key by name.
        row("ver names the second key",
            request({{"ver", "v2"}, {"encryptedData", sealed(payload, kSecondKey)}}), 0, dataIs(payload));
        // With no "ver", the default key is used. The whole content then reads {"data": payload},
        // so encryptedData does not stay in the content.
        row("no ver: the default key", request({{"encryptedData", sealed(payload)}}), 0,
            {{"content", text({{"data", payload}})}});
        row("empty ver: the default key", request({{"ver", ""}, {"encryptedData", sealed(payload)}}), 0,
            dataIs(payload));
        // Data under the default key fails with "v2": there is no fallback to another key.
        row("default-key data under the second key",
            request({{"ver", "v2"}, {"encryptedData", sealed(payload)}}), 28, {}, failed);
        // The decrypted payload must be a non-empty JSON object.
        row("payload is an array", request({{"encryptedData", sealed(QByteArray("[1,2]"))}}), 28, {}, failed);
        row("payload is an empty object", request({{"encryptedData", sealed(QByteArray("{}"))}}), 28, {},
            failed);
        // Only the encrypted text is logged.
        row("not cipher text", request({{"encryptedData", "AES:abcd"}}), 28, {}, failed + " AES:abcd");

        // Precedence is decrypted over altData over data, merged key by key inside objects. For
        // example, n gets x from data, y from altData and z from the decrypted payload.
        row("merge: decrypted over altData over plain, objects key by key",
            request({{"data", parse(R"({"a": "plain", "b": "plain", "c": "plain", "n": {"x": 1, "y": 1}})")},
                     {"altData", parse(R"({"b": "alt", "c": "alt", "n": {"y": 2, "z": 2}})")},
                     {"encryptedData", sealed(parse(R"({"c": "dec", "n": {"z": 3}})"))}}),
            0, dataIs(parse(R"({"a": "plain", "b": "alt", "c": "dec", "n": {"x": 1, "y": 2, "z": 3}})")));
        // Arrays are not merged: altData's "l" replaces the plain one whole.
        row("altData without encrypted data",
            request({{"data", parse(R"({"a": 1, "l": [1, 2]})")},
                     {"altData", parse(R"({"b": 2, "l": [9, 8, 7]})")}}),
            0, dataIs(parse(R"({"a": 1, "b": 2, "l": [9, 8, 7]})")));
        // A content without data gains an empty data object.
        row("a content without data gets an empty one", request({{"printXML", "<page/>"}}), 0,
            {{"content", text({{"printXML", "<page/>"}, {"data", QJsonObject()}})}});

        const QJsonObject address{{"detail", sealed(kDetail)}, {"city", "Lake Town"}};
        // mobile, phone, name and address.detail are decrypted in place; city is left as it is.
        row("protected recipient fields",
            request({{"data", QJsonObject{{"recipient", QJsonObject{{"mobile", sealed(kMobile)},
                                                                    {"phone", sealed(kPhone)},
                                                                    {"name", sealed(kName)},
                                                                    {"address", address}}}}}}),
            0,
            dataIs({{"recipient",
                     QJsonObject{{"mobile", kMobile},
                                 {"phone", kPhone},
                                 {"name", kName},
                                 {"address", QJsonObject{{"detail", kDetail}, {"city", "Lake Town"}}}}}}));
        // The fields of the decrypted data use the default key, whatever "ver" says.
        row("protected fields inside encrypted data",
            request(
                {{"ver", "v2"},
                 {"encryptedData",
                  sealed(QJsonObject{{"recipient", QJsonObject{{"mobile", sealed(kMobile)}}}}, kSecondKey)}}),
            0, dataIs({{"recipient", QJsonObject{{"mobile", kMobile}}}}));
        // The decrypted text is cut at its first zero byte, so the trailing "tail" is dropped.
        row("field plain text ends at a zero byte",
            request({{"data",
                      QJsonObject{{"recipient", QJsonObject{{"name", sealed(kName.toUtf8() +
                                                                            QByteArray("\0tail", 5))}}}}}}),
            0, dataIs({{"recipient", QJsonObject{{"name", kName}}}}));
        // "AES:abcd" is not cipher text, a lower-case prefix is not recognised, and mobile2 is not
        // a protected key even though its value decrypts.
        const QJsonObject asSent{
            {"mobile", "AES:abcd"}, {"phone", "aes:" + sealed(kPhone).mid(4)}, {"mobile2", sealed(kMobile)}};
        row("undecryptable fields and other keys stay as sent",
            request({{"data", QJsonObject{{"recipient", asSent}}}}), 0, dataIs({{"recipient", asSent}}));
        // A wrong key gives bytes, not a failure: only unreadable text tells.
        const QJsonObject underOtherKey{{"mobile", sealed(kMobile, kSecondKey)},
                                        {"phone", sealed(kPhone, kSecondKey)},
                                        {"name", sealed(kName, kSecondKey)},
                                        {"address", QJsonObject{{"detail", sealed(kDetail, kSecondKey)}}}};
        row("fields under another key stay as sent",
            request({{"data", QJsonObject{{"recipient", underOtherKey}}}}), 0,
            dataIs({{"recipient", underOtherKey}}));
        // A control character and a truncated UTF-8 sequence each make the decrypted text
        // unreadable, so the sent value is kept.
        const QJsonObject unreadable{{"mobile", sealed(QByteArray("1380\x01" "0001234"))},
                                     {"name", sealed(QByteArray("\xe5\xbc"))}};
        row("plain text with control characters or broken UTF-8 stays as sent",
            request({{"data", QJsonObject{{"recipient", unreadable}}}}), 0, dataIs({{"recipient", unreadable}}));
        // Only an object recipient is walked; a string recipient is not decrypted.
        row("a recipient given as text stays",
            request({{"data", QJsonObject{{"recipient", sealed(kMobile)}}}}), 0,
            dataIs({{"recipient", sealed(kMobile)}}));
        // A number is not decrypted, and neither is an address given as text instead of an object.
        row("a number is no protected field",
            request({{"data", parse(R"({"recipient": {"mobile": 13912345678, "address": "Main Road 1"}})")}}),
            0, dataIs(parse(R"({"recipient": {"mobile": 13912345678, "address": "Main Road 1"}})")));

        // A top-level addData is placed into data under the key "addData", overriding the value
        // already there.
        row("addData replaces the key in data",
            request({{"printXML", "<page/>"}, {"data", parse(R"({"addData": 1, "a": 2})")}, {"addData", 5}}),
            0, dataIs(parse(R"({"a": 2, "addData": 5})")));
        row("addData without data", request({{"printXML", "<page/>"}, {"addData", parse(R"({"x": [1]})")}}),
            0, dataIs(parse(R"({"addData": {"x": [1]}})")));

        // A content after the failing one would log its own failure if it were looked at.
        const QJsonObject neverRead{{"encryptedData", "RSA:x"}};
        // Contents and documents are read in order and the request stops at the first failure. A
        // neverRead content would log "Unknown encryption type.", so its absence proves it was
        // skipped.
        row("the first failing content stops the request",
            requestOf(QJsonArray{document("D1", {QJsonObject{{"encryptedData", "AES:abcd"}}, neverRead}),
                                 document("D2", {neverRead})}),
            28, {{"documents", 0}}, failed, unknownType);
        // Documents that passed before the failure remain in the record: one here.
        row("a failing later document keeps the earlier ones",
            requestOf(QJsonArray{document("D1", {QJsonObject{{"encryptedData", sealed(payload)}}}),
                                 document("D2", {QJsonObject{{"encryptedData", "AES:abcd"}}}),
                                 document("D3", {neverRead})}),
            28, {{"documents", 1}}, failed, unknownType);
    }
    void contentTable() { runRow(); }

    void maskingTable_data()
    {
        addColumns();
        // A content for a listed template (51 by default) with waybill data.
        const auto masked = [](const QJsonObject &recipient, const QString &url = kMasked) {
            return QJsonObject{{"templateURL", url}, {"data", waybillData(recipient)}};
        };
        const auto maskedTo = [](const QJsonObject &recipient, bool flag = true) {
            return dataIs(waybillData(recipient), {{"desensitized", flag}});
        };

        // Numbers of ten or more characters lose their first seven to "x". For example, 11 digits
        // keep the last four, 10 keep three and 12 keep five; nine digits stay whole.
        row("eleven-digit mobile", preview({masked({{"mobile", "13912345678"}})}), 0,
            maskedTo({{"mobile", "xxxxxxx5678"}}));
        row("ten-digit phone", preview({masked({{"phone", "0571888866"}})}), 0,
            maskedTo({{"phone", "xxxxxxx866"}}));
        row("nine digits stay", preview({masked({{"mobile", "139123456"}, {"phone", "888866661"}})}), 0,
            maskedTo({{"mobile", "139123456"}, {"phone", "888866661"}}));
        // A name keeps its first character followed by a single "x", whatever its length; a
        // one-character name is unchanged.
        row("two-character name", preview({masked({{"name", "王五"}})}), 0, maskedTo({{"name", "王x"}}));
        row("longer name", preview({masked({{"name", "Ann Lee"}})}), 0, maskedTo({{"name", "Ax"}}));
        row("one-character name stays", preview({masked({{"name", "王"}})}), 0, maskedTo({{"name", "王"}}));
        // Decryption runs before masking, so the decrypted values are the ones masked.
        row("decrypted, then masked",
            preview(
                {masked({{"mobile", sealed(kMobile)}, {"phone", sealed(kPhone)}, {"name", sealed(kName)}})}),
            0, maskedTo({{"mobile", "xxxxxxx1234"}, {"phone", "xxxxxxx86666"}, {"name", "张x"}}));
        // A listed id in templateURLs is enough even when templateURL itself is unlisted.
        row("listed in templateURLs",
            preview({QJsonObject{{"templateURL", kUnlisted},
                                 {"templateURLs", QJsonArray{kOtherUnlisted, kOtherMasked}},
                                 {"data", waybillData({{"name", "王五"}})}}}),
            0, maskedTo({{"name", "王x"}}));
        // A template_id query parameter in an API URL is matched against the masking list.
        row("listed API URL",
            preview(
                {masked({{"name", "王五"}}, "https://gw.test/api/getStandardTemplate.json?template_id=51")}),
            0, maskedTo({{"name", "王x"}}));

        const QJsonObject plain{{"mobile", "13912345678"}, {"name", "王五"}};
        row("unlisted template", preview({masked(plain, kUnlisted)}), 0, maskedTo(plain, false));
        row("not a preview", request(masked(plain)), 0, maskedTo(plain, false));
        // With the setting off, nothing is masked and the flag stays false.
        row("masking setting off", preview({masked(plain)}), 0, maskedTo(plain, false), {}, {}, false);
        // A recipient given as text is not masked, but the flag is still set for the listed
        // waybill template.
        row("recipient given as text",
            preview({QJsonObject{
                {"templateURL", kMasked},
                {"data", QJsonObject{{"_dataFrom", "waybill"}, {"recipient", "王五 13912345678"}}}}}),
            0,
            dataIs({{"_dataFrom", "waybill"}, {"recipient", "王五 13912345678"}}, {{"desensitized", true}}));
        // Waybill data in other letters is no waybill data; it came encrypted, so it is checked too.
        const QJsonObject otherCase{{"_dataFrom", "Waybill"}, {"recipient", plain}};
        // Template 51 is not an allowed waybill id and the check is on. The row still passes with
        // verify 3, because the data is not waybill data.
        row("Waybill in other letters",
            preview({QJsonObject{{"templateURL", kMasked}, {"encryptedData", sealed(otherCase)}}}), 0,
            dataIs(otherCase, {{"desensitized", false}, {"verify", "3"}}), {}, {}, true, true);

        // The last content with a listed template decides the flag.
        const QJsonObject notWaybill{{"templateURL", kOtherMasked},
                                     {"data", QJsonObject{{"recipient", plain}}}};
        // A later listed content without waybill data clears the flag but leaves the earlier
        // masking in place.
        row("masked, then listed non-waybill", preview({masked(plain), notWaybill}), 0,
            {{"desensitized", false},
             {"data", text(waybillData({{"mobile", "xxxxxxx5678"}, {"name", "王x"}}))},
             {"data1", text({{"recipient", plain}})}});
        row("listed non-waybill, then masked", preview({notWaybill, masked(plain)}), 0,
            {{"desensitized", true},
             {"data1", text(waybillData({{"mobile", "xxxxxxx5678"}, {"name", "王x"}}))}});
        // An unlisted later content neither masks nor changes the flag set by the earlier one.
        row("masked, then unlisted", preview({masked(plain), masked(plain, kUnlisted)}), 0,
            {{"desensitized", true}, {"data1", text(waybillData(plain))}});
    }
    void maskingTable() { runRow(); }

    void templateCheckTable_data()
    {
        addColumns();
        const QJsonObject waybill{{"_dataFrom", "waybill"}, {"waybillCode", "W1"}};
        const auto encrypted = [&waybill](const QString &url) {
            return QJsonObject{{"templateURL", url}, {"encryptedData", sealed(waybill)}};
        };
        const QJsonObject unchecked{{"templateURL", kUnlisted}, {"data", waybill}};
        const QJsonObject neverRead{{"encryptedData", "RSA:x"}};
        const QString unknownType = QStringLiteral("Unknown encryption type.");

        // verifyResult codes as these rows show them: 0 without templateURL, 1 for an exempt host,
        // 2 for an unlisted id with the check off, and 3 otherwise.
        row("no templateURL: 0", request({{"printXML", "<page/>"}, {"encryptedData", sealed(waybill)}}), 0,
            {{"verify", "0"}}, {}, {}, true, true);
        row("built-in exempt host: 1", request(encrypted("https://daily-gw.test/template/standard/43")), 0,
            {{"verify", "1"}}, {}, {}, true, true);
        row("delivered exempt host: 1",
            request(encrypted("https://" + kPartnerHost + "/template/standard/43")), 0, {{"verify", "1"}}, {},
            {}, true, true);
        row("unlisted id: 2", request(encrypted(kUnlisted)), 0, {{"verify", "2"}});
        // With the check on, an unlisted id fails the request with code 27 and keeps no document.
        row("unlisted id refused when checked", request(encrypted(kUnlisted)), 27, {{"documents", 0}}, {}, {},
            true, true);
        row("listed id: 3", request(encrypted(kAllowed)), 0, {{"verify", "3"}}, {}, {}, true, true);
        row("not waybill data: 3",
            request(
                {{"templateURL", kUnlisted}, {"encryptedData", sealed(QJsonObject{{"_dataFrom", "shop"}})}}),
            0, {{"verify", "3"}}, {}, {}, true, true);
        // Only encrypted waybill data is checked; the same data sent plain gets 3.
        row("plain waybill data is not checked", request(unchecked), 0, {{"verify", "3"}}, {}, {}, true,
            true);
        // Per document, the last encrypted content decides. For example, D1 ends on the allowed id
        // (3), D2 ends on the unlisted one (2, the plain content does not count), and D3 has no
        // encrypted content (3).
        row("the last encrypted content decides",
            requestOf(QJsonArray{document("D1", {encrypted(kUnlisted), encrypted(kAllowed)}),
                                 document("D2", {encrypted(kAllowed), encrypted(kUnlisted), unchecked}),
                                 document("D3", {unchecked})}),
            0, {{"verify", "3,2,3"}});
        // The refusal stops reading, so the neverRead contents never log their failure.
        row("a refused template stops the request",
            requestOf(
                QJsonArray{document("D1", {encrypted(kUnlisted), neverRead}), document("D2", {neverRead})}),
            27, {{"documents", 0}}, {}, unknownType, true, true);
    }
    void templateCheckTable() { runRow(); }

    // Runs last: everything the tables above logged.
    void logHoldsNoDecryptedValue()
    {
        // Confirms that failure rows were captured at all, so the empty searches below mean
        // something.
        QVERIFY(!m_allLines.filter(QStringLiteral("Failed to decrypt data :")).isEmpty());
        for (const QString &secret : {kMobile, kPhone, kName, kDetail}) {
            const QStringList hits = m_allLines.filter(secret);
            QVERIFY2(hits.isEmpty(), qPrintable(hits.join('\n')));
        }
    }
};

// Runs the test without a GUI application.
QTEST_GUILESS_MAIN(TestPrintTaskPreprocessorContent)
#include "tst_print_task_preprocessor_content.moc"
