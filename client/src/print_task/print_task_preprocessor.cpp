/*
 * Turns a print request's JSON into the task data a print task runs on. process checks the
 * required parts, reads the task's options, then walks each document and its contents. Each
 * content has its encrypted block decrypted and merged into its data, its recipient's protected
 * fields decrypted one by one, may be masked for previews, and, when it came encrypted, has its
 * template checked against the waybill template list. Decryption goes through one DecryptServices
 * object seeded at construction with the keys already delivered. A failing step ends processing
 * with its error code and leaves the task data partly filled.
 */
#include "print_task_preprocessor.h"

#include "aes_cipher.h"
#include "configuration.h"
#include "decrypt_services.h"
#include "general_config.h"
#include "json_merge.h"
#include "log_excerpt.h"
#include "protocol_keys.h"
#include "secret_key_manager.h"
#include "template_list_manager.h"
#include "template_url_converter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextCodec>
#include <QUrl>
#include <QtDebug>

#include <algorithm>

using namespace ProtocolKeys;

namespace {

// Length of the "AES:" prefix of the text form.
constexpr int kTextFormPrefixLength = 4;

// The base64 part of a value in the "AES:" text form, the prefix tested on
// the UTF-8 bytes; false when the value is in no such form.
bool cipherTextOf(const QString &value, QByteArray &base64)
{
    const QByteArray bytes = value.toUtf8();
    if (!AesCipher::isTextForm(bytes))
        return false;
    // For "AES:abc=" the part kept is "abc="; nothing here checks that it is valid base64.
    base64 = bytes.mid(kTextFormPrefixLength);
    return true;
}

bool isWaybillData(const QJsonObject &data)
{
    // A missing or non-text "_dataFrom" never equals "waybill", so such data counts as not
    // waybill.
    return data.value(QLatin1String("_dataFrom")).toString() == QLatin1String("waybill");
}

GeneralConfig *settings()
{
    return Configuration::instance()->generalConfig();
}

// Strict UTF-8 without control characters other than line breaks and tabs.
bool readableText(const QByteArray &bytes, QString &text)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // remainingChars counts the bytes of a multi-byte sequence cut off at the end, so a truncated
    // last character fails just as invalid bytes do.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return false;
    // NUL, escape and the other control characters reject the text; tab, LF and CR are let through
    // so multi-line values pass.
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control && c != QLatin1Char('\t') && c != QLatin1Char('\n')
            && c != QLatin1Char('\r');
    });
}

} // namespace

// The services object is a child of this one, so it is destroyed with the preprocessor.
PrintTaskPreprocessor::PrintTaskPreprocessor(QObject *parent)
    : QObject(parent)
    , m_decryptServices(new DecryptServices(SecretKeyManager::instance(), this))
{
    // Keys the server configuration delivered before this object existed
    // count as well as those it delivers later.
    const QList<KeyObject> delivered = SecretKeyManager::instance()->keys();
    // An empty list is skipped, so solveKeyUpdate is never called with no keys.
    if (!delivered.isEmpty())
        m_decryptServices->solveKeyUpdate(delivered);
}

Error PrintTaskPreprocessor::process(QJsonObject &request, PrintTask::TaskData &taskData,
                                     const DefaultPrinter &defaultPrinter)
{
    // The request ID and version are taken before any check, so they are filled even when a later
    // check rejects the request.
    if (request.contains(kRequestID))
        taskData.requestID = request.value(kRequestID).toString();
    if (request.contains(QLatin1String("version")))
        taskData.version = request.value(QLatin1String("version")).toString();

    const Error required = checkRequiredParts(request);
    // A missing task or taskID stops at once; a missing "documents" is held back until the options
    // are read.
    if (required.code() == Error::TaskNotFound)
        return required;
    const QJsonObject task = request.value(kTask).toObject();

    // The options are read though the documents are missing: the record
    // names its task either way.
    Error error = readTaskOptions(task, taskData, defaultPrinter);
    // readTaskOptions returns no error on any path here, so error becomes the deferred result of
    // checkRequiredParts.
    if (error.code() == Error::NoError)
        error = required;
    if (error.code() != Error::NoError)
        return error;
    error = readDocuments(task, taskData);
    if (error.code() != Error::NoError)
        return error;

    // The numbering within a larger batch counts only when it is whole.
    if (task.contains(QLatin1String("totalDocumentCount"))
        && task.contains(QLatin1String("firstDocumentNumber"))) {
        taskData.totalDocumentCount = task.value(QLatin1String("totalDocumentCount")).toInt();
        taskData.firstDocumentNumber = task.value(QLatin1String("firstDocumentNumber")).toInt();
    } else {
        taskData.firstDocumentNumber = 1;
        taskData.totalDocumentCount = taskData.documents.size();
    }
    if (task.contains(QLatin1String("printingConfig")))
        taskData.printingConfig = task.value(QLatin1String("printingConfig")).toObject();
    return Error();
}

Error PrintTaskPreprocessor::checkRequiredParts(const QJsonObject &request)
{
    const QJsonValue taskValue = request.value(kTask);
    // A task value that is present but not an object is logged; an absent one fails silently with
    // the same code.
    if (!taskValue.isObject()) {
        if (request.contains(kTask))
            qCritical() << "Parse json data but can't find task!";
        return Error(Error::TaskNotFound);
    }
    const QJsonObject task = taskValue.toObject();
    // A numeric taskID fails here as well, since only a string counts.
    if (!task.value(kTaskID).isString()) {
        qCritical() << "Parse json data but can't find taskID!";
        return Error(Error::TaskNotFound);
    }
    // Only the key's presence is checked; its type and each document's fields are left to
    // readDocuments.
    if (!task.contains(QLatin1String("documents")))
        return Error(Error::DocumentNotFound);
    return Error();
}

Error PrintTaskPreprocessor::readTaskOptions(const QJsonObject &task,
                                             PrintTask::TaskData &taskData,
                                             const DefaultPrinter &defaultPrinter) const
{
    // checkRequiredParts has already made sure taskID is a string.
    taskData.taskID = task.value(kTaskID).toString();

    // The preview type means something only when the request speaks of
    // previews at all.
    if (task.contains(QLatin1String("preview"))) {
        taskData.preview = task.value(QLatin1String("preview")).toBool();
        const QJsonValue previewType = task.value(QLatin1String("previewType"));
        if (previewType.isString()) {
            const QString word = previewType.toString();
            // An unknown word such as "pdf" gives 0; a non-text previewType leaves the earlier
            // value unchanged.
            taskData.previewType = word == QLatin1String("image")            ? 1
                                   : word == QLatin1String("nativeLanguage") ? 2
                                   : word == QLatin1String("bmp")            ? 3
                                                                             : 0;
        }
    }
    if (task.contains(QLatin1String("printType"))) {
        // Only the exact word "dirctPrint" gives 1; any other value, including a non-text one,
        // gives 0.
        taskData.printType =
            task.value(QLatin1String("printType")).toString() == QLatin1String("dirctPrint") ? 1 : 0;
    }
    if (task.contains(QLatin1String("printer")))
        taskData.printer = task.value(QLatin1String("printer")).toString();
    // An empty or absent printer name falls back to what the default printer function answers.
    if (taskData.printer.isEmpty())
        taskData.printer = defaultPrinter();

    const QJsonValue notify = task.value(QLatin1String("notifyType"));
    // An absent or empty array leaves notifyType as taskData had it; a non-empty one starts from
    // 0, so ["render","x"] gives RenderNotify only and ["x"] gives 0.
    if (notify.isArray() && !notify.toArray().isEmpty()) {
        taskData.notifyType = 0;
        for (const QJsonValue &word : notify.toArray()) {
            if (word.toString() == QLatin1String("render"))
                taskData.notifyType |= PrintTask::RenderNotify;
            else if (word.toString() == QLatin1String("print"))
                taskData.notifyType |= PrintTask::PrintNotify;
        }
    }
    return Error();
}

Error PrintTaskPreprocessor::readDocuments(const QJsonObject &task, PrintTask::TaskData &taskData)
{
    // A documents value that is not an array yields no documents, so the task goes on with none
    // and a total of 0.
    const QJsonArray documents = task.value(QLatin1String("documents")).toArray();
    for (const QJsonValue &documentValue : documents) {
        // A non-object entry reads as an empty object and so fails the documentID check.
        const QJsonObject documentObject = documentValue.toObject();
        if (!documentObject.contains(QLatin1String("documentID"))) {
            qCritical() << "Parse json data but can't find documentID!";
            return Error(Error::DocumentNotFound);
        }
        if (!documentObject.contains(QLatin1String("contents"))) {
            qCritical() << "Parse json data but can't find contents!";
            return Error(Error::ContentNotFound);
        }
        // A document is appended only after all its contents pass, so on failure taskData holds
        // just the documents before it.
        PrintTask::DocumentData document;
        document.documentID = documentObject.value(QLatin1String("documentID")).toString();
        const QJsonArray contents = documentObject.value(QLatin1String("contents")).toArray();
        for (const QJsonValue &contentValue : contents) {
            QJsonObject content = contentValue.toObject();
            // rawContents keeps the content as it arrived, before decryption, masking and the
            // addData copy; contents gets the processed one.
            document.rawContents.append(content);
            const Error error = processContent(content, taskData, document);
            if (error.code() != Error::NoError)
                return error;
            document.contents.append(content);
        }
        taskData.documents.append(document);
    }
    return Error();
}

Error PrintTaskPreprocessor::processContent(QJsonObject &content, PrintTask::TaskData &taskData,
                                            PrintTask::DocumentData &document)
{
    // Tested before decryptMessage, which removes the encrypted key from the content.
    const bool carriedEncryptedData = content.contains(kEncryptedData);
    if (!decryptMessage(content))
        return Error(Error::InvalidEncryptedData);

    // Masking runs after decryption so it sees decrypted recipient fields, and before the template
    // check, which reads only "_dataFrom" and the template URL.
    if (taskData.preview && settings()->isDesensitization())
        desensitizePreview(content, taskData);

    // Only data that came encrypted is bound to the allowed waybill templates.
    if (carriedEncryptedData) {
        document.verifyResult = validateTemplate(content);
        // A result of 2 rejects the content only when the configuration asks for template
        // validation; otherwise it is just kept in verifyResult.
        if (document.verifyResult == 2 && settings()->validateWaybillTplIds())
            return Error(Error::InvalidTemplateId);
    }

    // addData is copied into data, replacing any addData key data already holds.
    if (content.contains(kAddData)) {
        QJsonObject data = content.value(kData).toObject();
        data.insert(kAddData, content.value(kAddData));
        content.insert(kData, data);
    }
    return Error();
}

bool PrintTaskPreprocessor::decryptMessage(QJsonObject &content) const
{
    // A missing or non-object data starts as an empty object, so the merges below still build one.
    QJsonObject data = content.value(kData).toObject();
    const QLatin1String altData("altData");
    if (content.contains(altData))
        mergeJsonObject(data, content.value(altData).toObject());

    if (content.contains(kEncryptedData)) {
        const QJsonValue encrypted = content.value(kEncryptedData);
        QJsonObject decrypted;
        if (!decryptData(content.value(QLatin1String("ver")).toString(), encrypted, decrypted)) {
            qCritical().noquote() << "Failed to decrypt data :" << logExcerpt(encrypted.toString());
            return false;
        }
        // The encrypted value is removed before the empty check, so an empty result fails with the
        // key already gone.
        content.remove(kEncryptedData);
        // When the plain text is not a JSON object, decryptData's output is empty, so such plain
        // text fails here.
        if (decrypted.isEmpty()) {
            qCritical().noquote() << "Failed to decrypt data :";
            return false;
        }
        // Decrypted values win over "altData" and over the page's own.
        mergeJsonObject(data, decrypted);
    }

    // Recipient fields are decrypted whether or not the content carried an encrypted block.
    const QJsonValue recipientValue = data.value(kRecipient);
    if (recipientValue.isObject()) {
        QJsonObject recipient = recipientValue.toObject();
        // A field of another type than text is no protected field: kept.
        const auto decryptIn = [this](QJsonObject &object, const QLatin1String &key) {
            const QJsonValue value = object.value(key);
            if (value.isString())
                object.insert(key, decryptField(value.toString()));
        };
        // Each of mobile, phone and name is replaced only when decryptField succeeds; otherwise
        // the original text stays.
        for (const char *key : {"mobile", "phone", "name"})
            decryptIn(recipient, QLatin1String(key));
        const QJsonValue addressValue = recipient.value(kAddress);
        if (addressValue.isObject()) {
            QJsonObject address = addressValue.toObject();
            decryptIn(address, QLatin1String("detail"));
            recipient.insert(kAddress, address);
        }
        data.insert(kRecipient, recipient);
    }
    content.insert(kData, data);
    return true;
}

bool PrintTaskPreprocessor::decryptData(const QString &keyName, const QJsonValue &value,
                                        QJsonObject &output) const
{
    QByteArray base64;
    // A value that is missing or not text becomes an empty string, fails the prefix test and is
    // logged as an unknown type.
    if (!cipherTextOf(value.toString(), base64)) {
        qCritical() << "Unknown encryption type.";
        return false;
    }
    QByteArray plain;
    // keyName comes from the content's "ver" value; a decrypt failure returns false without
    // logging here.
    if (!m_decryptServices->decrypt(keyName, base64, plain))
        return false;
    output = QJsonDocument::fromJson(plain).object();
    return true;
}

QString PrintTaskPreprocessor::decryptField(const QString &text) const
{
    QByteArray base64;
    QByteArray plain;
    // Fields are always protected with the default key, whatever "ver" says.
    if (!cipherTextOf(text, base64) || !m_decryptServices->decrypt(QString(), base64, plain))
        return text;
    // Plain text is cut at its first NUL byte, so trailing zero bytes are dropped: "abc" followed
    // by three zero bytes becomes "abc".
    const int end = plain.indexOf('\0');
    QString field;
    // Without an integrity check a wrong key shows only as bytes no sender
    // writes: those keep the field as it came.
    if (!readableText(end < 0 ? plain : plain.left(end), field))
        return text;
    return field;
}

int PrintTaskPreprocessor::validateTemplate(const QJsonObject &content) const
{
    // Returns 0 when data or the template URL is missing, 3 for non-waybill data or a listed
    // waybill template ID, 1 for an exempt host, and 2 otherwise.
    if (!content.contains(kData) || !content.contains(kTemplateUrl))
        return 0;
    if (!isWaybillData(content.value(kData).toObject()))
        return 3;
    const QUrl url(content.value(kTemplateUrl).toString());
    // The exempt-host check comes before the ID lookup, so a template from such a host passes
    // whatever its ID.
    if (TemplateListManager::instance()->isExemptHost(url.host(QUrl::FullyDecoded)))
        return 1;
    const QString id = TemplateUrlConverter::instance()->idOf(url);
    return TemplateListManager::instance()->isWaybillTemplateId(id) ? 3 : 2;
}

void PrintTaskPreprocessor::desensitizePreview(QJsonObject &content,
                                               PrintTask::TaskData &taskData) const
{
    // Only the first URL whose template needs masking decides and later URLs are not looked at;
    // each content with such a template overwrites taskData.desensitized.
    for (const QString &url : templateUrlsOf(content)) {
        const QString id = TemplateUrlConverter::templateIdOf(url);
        if (!TemplateListManager::instance()->needsDesensitization(id))
            continue;
        // Non-waybill data sets desensitized to false and is left unmasked.
        taskData.desensitized = isWaybillData(content.value(kData).toObject());
        if (taskData.desensitized)
            desensitize(content);
        return;
    }
}

QStringList PrintTaskPreprocessor::templateUrlsOf(const QJsonObject &content)
{
    QStringList urls;
    // The main template URL comes first, then those of templateURLs; non-text entries appear as
    // empty strings.
    if (content.contains(kTemplateUrl))
        urls.append(content.value(kTemplateUrl).toString());
    const QLatin1String more("templateURLs");
    if (content.contains(more)) {
        for (const QJsonValue &url : content.value(more).toArray())
            urls.append(url.toString());
    }
    return urls;
}

void PrintTaskPreprocessor::desensitize(QJsonObject &content) const
{
    QJsonObject data = content.value(kData).toObject();
    const QJsonValue recipientValue = data.value(kRecipient);
    if (recipientValue.isObject()) {
        QJsonObject recipient = recipientValue.toObject();
        // Keys absent from the recipient are not added; a present non-text value is masked as an
        // empty string and so stays empty.
        const auto maskIn = [&recipient](const QLatin1String &key, MaskKind kind) {
            if (recipient.contains(key))
                recipient.insert(key, maskText(recipient.value(key).toString(), kind));
        };
        maskIn(QLatin1String("mobile"), MaskKind::Phone);
        maskIn(QLatin1String("phone"), MaskKind::Phone);
        maskIn(QLatin1String("name"), MaskKind::Name);
        data.insert(kRecipient, recipient);
    }
    // Only mobile, phone and name are masked; the address detail is left as it is.
    content.insert(kData, data);
}

QString PrintTaskPreprocessor::maskText(const QString &text, MaskKind kind)
{
    // Lengths count UTF-16 code units.
    switch (kind) {
    case MaskKind::Name:
        // Example: "abcd" becomes "ax", while a one-character name stays as it is.
        return text.size() < 2 ? text : text.left(1) + QLatin1Char('x');
    case MaskKind::Phone:
        // Example: "12345678901" becomes "xxxxxxx8901"; a nine-unit value stays as it is.
        return text.size() < 10 ? text : QStringLiteral("xxxxxxx") + text.mid(7);
    }
    return text;
}
