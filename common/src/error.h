#pragma once

#include <QNetworkReply>
#include <QString>
#include <QStringList>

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
    // Free text, shown as it is everywhere.
    void setDetail(const QString &detail);
    // A fixed English text (marked with QT_TRANSLATE_NOOP in the context
    // "QObject") and its arguments for %1 to %3: replies to web pages,
    // records and uploads carry the English text, the window the user's
    // language (translatedDetail).
    void setDetail(const char *sourceText, const QStringList &arguments);

    // The English text of the code, as replies, records and uploads carry it.
    QString message() const;
    // The code's text and the detail in the user interface's language, for
    // what the window shows; looked up on every call.
    QString translatedMessage() const;
    QString translatedDetail() const;
    // "success", "canceled" or "failed".
    QString statusText() const;
    // The printer itself is in trouble rather than this one task.
    bool isDeviceError() const;
    // Code 22 because the print spooler did not answer: the printer may be
    // fine, and prints again once the spooler answers.
    static Error spoolerAway(const QString &reason);
    bool isSpoolerAway() const;
    // The "learn more" page for the code, from the downloaded help list.
    QString helpUrl() const;

    static QString messageFor(Code code);
    static QString translatedMessageFor(Code code);

private:
    // Tests read the text a value holds since it was copied.
    friend class ErrorInspector;

    Code m_code = NoError;
    QString m_message;
    QString m_detail;
    const char *m_detailSource = nullptr;
    QStringList m_detailArguments;
};

bool isRetryableNetworkError(QNetworkReply::NetworkError error);
