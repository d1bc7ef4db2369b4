#pragma once

#include "error.h"
#include "print_task.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QStringList>

#include <functional>

class DecryptServices;

// Turns the JSON object of a "print" request into task data: the structure
// is checked key by key, defaults fill what is missing, and every content
// passes the content steps before it is stored: its encrypted data is
// decrypted and merged, a preview's personal data masked where its template
// asks for it, and the template of encrypted waybill data checked.
class PrintTaskPreprocessor : public QObject
{
    Q_OBJECT
public:
    explicit PrintTaskPreprocessor(QObject *parent = nullptr);

    // Asked only when the request names no printer: it may ask the spooler.
    using DefaultPrinter = std::function<QString()>;

    // Code 0 when the record is complete; otherwise the record is partly
    // filled and is to be discarded. An empty "printer" takes defaultPrinter.
    // The first failing document or content ends the processing.
    Error process(QJsonObject &request, PrintTask::TaskData &taskData,
                  const DefaultPrinter &defaultPrinter);
    // What a print needs before anything else is read: a task object, its
    // ID as text and its documents; logs what is missing. Needs no printer,
    // so a print waiting for one can be refused first.
    static Error checkRequiredParts(const QJsonObject &request);

private:
    enum class MaskKind { Name, Phone };

    Error readTaskOptions(const QJsonObject &task, PrintTask::TaskData &taskData,
                          const DefaultPrinter &defaultPrinter) const;
    Error readDocuments(const QJsonObject &task, PrintTask::TaskData &taskData);
    // One content object on its way into a document; code 0 keeps it.
    Error processContent(QJsonObject &content, PrintTask::TaskData &taskData,
                         PrintTask::DocumentData &document);

    // Merges "altData", then the decrypted "encryptedData", into "data" and
    // decrypts the recipient's protected fields. False when "encryptedData"
    // cannot be decrypted into a JSON object.
    bool decryptMessage(QJsonObject &content) const;
    // An "AES:" value decrypted with the named key into a JSON object (empty
    // when the plain text is none). False for another form or a failed
    // decryption.
    bool decryptData(const QString &keyName, const QJsonValue &value, QJsonObject &output) const;
    // An "AES:" field decrypted with the default key; anything else, or a
    // field that does not decrypt, comes back as it is.
    QString decryptField(const QString &text) const;
    // 0 nothing to check, 1 exempt host, 2 waybill data on a template not
    // allowed for it, 3 allowed or not waybill data.
    int validateTemplate(const QJsonObject &content) const;
    // Masks a preview content when one of its templates is listed for it;
    // the last such content of the request decides the record's flag.
    void desensitizePreview(QJsonObject &content, PrintTask::TaskData &taskData) const;
    void desensitize(QJsonObject &content) const;
    static QString maskText(const QString &text, MaskKind kind);
    static QStringList templateUrlsOf(const QJsonObject &content);

    DecryptServices *m_decryptServices = nullptr;
};
