#pragma once

#include <QNetworkReply>
#include <QString>

// The failure value that travels with tasks, replies, database rows and
// uploads. Codes are part of the external interface and never change meaning.
class Error
{
public:
    enum Code : qint32 {
        NoError = 0,
        SyntaxError = 1,
        DownloadFailure = 2,
        UnsupportedEncryption = 3,
        InvalidSignature = 4,
        InvalidPrinter = 5,
        DuplicatedTaskId = 6,
        TaskQueueOverflow = 7,
        InvalidJson = 8,
        InvalidCommand = 9,
        TaskNotFound = 10,
        DocumentNotFound = 11,
        DocumentIdNotExist = 12,
        ContentNotFound = 13,
        CanceledDocument = 14,
        InvalidTemplate = 15,
        TemplateMissPage = 16,
        InvalidData = 17,
        RenderingFailure = 18,
        InvalidPaperSize = 19,
        InsufficientPaperSize = 20,
        PrintJobRestarted = 21,
        PrintJobBlocked = 22,
        PrintJobError = 23,
        PrintJobUserIntervention = 24,
        PrintJobDelete = 25,
        SetPaperSizeFailure = 26,
        InvalidTemplateId = 27,
        InvalidEncryptedData = 28,
        FailedToCreateImage = 100,
        FailedToSaveImage = 101,
        TaskInitFailed = 150,
        UnsupportedPreviewType = 151,
        InvalidRequestId = 152,
        InvalidUsbInstance = 153,
        WriteUsbError = 154,
    };

    Error() = default;
    Error(Code code); // NOLINT: an Error is naturally made from its code
    Error(const Error &other);
    Error &operator=(const Error &other);

    Code code() const { return m_code; }
    void setCode(Code code) { m_code = code; }
    QString detail() const { return m_detail; }
    void setDetail(const QString &detail) { m_detail = detail; }

    // The translated text of the code, looked up on every call.
    QString message() const;
    // "success", "canceled" or "failed".
    QString statusText() const;
    // The printer itself is in trouble rather than this one task.
    bool isDeviceError() const;
    // The "learn more" page for the code, from the downloaded help list.
    QString helpUrl() const;

    static QString messageFor(Code code);

private:
    // Tests read the text a value holds since it was copied.
    friend class ErrorInspector;

    Code m_code = NoError;
    QString m_message;
    QString m_detail;
};

bool isRetryableNetworkError(QNetworkReply::NetworkError error);
