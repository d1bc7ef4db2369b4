#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>

// What an upload processor turns into one gateway record. Each processor
// reads only its own kind and ignores any other.
struct UploadRecord
{
    virtual ~UploadRecord() = default;
};

// One printed or previewed document.
struct UploadDocumentRecord : UploadRecord
{
    QString taskId;
    QString documentId;
    QString waybillCode;
    // Carries the access code of the rewritten URL: never logged.
    QString templateURL;
    QString cpCode;
    QString receiveTime;
    QString printTime;
    QString printer;
    QString makeAndModel;
    QMap<QString, QString> feature;
    int printDataType = 0;
};

// One document of a failed task.
struct UploadErrorRecord : UploadRecord
{
    QString taskId;
    QString waybillCode;
    QString cpCode;
    QString error;
    QString errorDetail;
    QString printer;
    QString makeAndModel;
    int errorCode = 0;
    int state = 0;
    QString driverVersion;
    QString firmware;
    int printDataType = 0;
};

// One document that carried added content.
struct UploadAddRecord : UploadRecord
{
    QString waybillCode;
    QString cpCode;
    QString callTime;
    QString addContent;
};

// A bug report the user typed in the shell: trimmed, never empty.
struct UploadBugMessage : UploadRecord
{
    UploadBugMessage() = default;
    explicit UploadBugMessage(const QString &text)
        : description(text)
    {
    }

    QString description;
};

Q_DECLARE_METATYPE(UploadBugMessage)
