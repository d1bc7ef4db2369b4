#include "error.h"

#include <QObject>

Error::Error(Code code)
    : m_code(code)
{
}

// A copy carries the current translation of its code, not the source's text.
Error::Error(const Error &other)
    : m_code(other.m_code)
    , m_message(messageFor(other.m_code))
    , m_detail(other.m_detail)
{
}

Error &Error::operator=(const Error &other)
{
    if (this != &other) {
        m_code = other.m_code;
        m_message = messageFor(other.m_code);
        m_detail = other.m_detail;
    }
    return *this;
}

QString Error::messageFor(Code code)
{
    switch (code) {
    case NoError: return QObject::tr("no error");
    case SyntaxError: return QObject::tr("syntax error");
    case DownloadFailure: return QObject::tr("download failure");
    case UnsupportedEncryption: return QObject::tr("unsupported encryption");
    case InvalidSignature: return QObject::tr("invalid signature");
    case InvalidPrinter: return QObject::tr("invalid printer");
    case DuplicatedTaskId: return QObject::tr("duplicated task ID");
    case TaskQueueOverflow: return QObject::tr("task queue overflow");
    case InvalidJson: return QObject::tr("invalid json");
    case InvalidCommand: return QObject::tr("invalid command");
    case TaskNotFound: return QObject::tr("task not found");
    case DocumentNotFound: return QObject::tr("document not found");
    case DocumentIdNotExist: return QObject::tr("document ID not exist");
    case ContentNotFound: return QObject::tr("content not found");
    case CanceledDocument: return QObject::tr("canceled document");
    case InvalidTemplate: return QObject::tr("invalid template");
    case TemplateMissPage: return QObject::tr("template miss page");
    case InvalidData: return QObject::tr("invalid data");
    case RenderingFailure: return QObject::tr("rendering failure");
    case InvalidPaperSize: return QObject::tr("invalid paper size");
    case InsufficientPaperSize: return QObject::tr("insufficient paper size");
    case PrintJobRestarted: return QObject::tr("print job was restarted");
    case PrintJobBlocked: return QObject::tr("print job blocked");
    case PrintJobError: return QObject::tr("print job error");
    case PrintJobUserIntervention: return QObject::tr("print job user intervention");
    case PrintJobDelete: return QObject::tr("print job delete");
    case SetPaperSizeFailure: return QObject::tr("set paper size failure");
    case InvalidTemplateId: return QObject::tr("invalid template ID");
    case InvalidEncryptedData: return QObject::tr("invalid encrypted Data");
    case FailedToCreateImage: return QObject::tr("failed to create image");
    case FailedToSaveImage: return QObject::tr("failed to save image");
    case TaskInitFailed: return QObject::tr("Task init failed");
    case UnsupportedPreviewType: return QObject::tr("Unsupport preview type");
    case InvalidRequestId: return QObject::tr("Invalid request ID");
    case InvalidUsbInstance:
        return QObject::tr("Invalid USB instance, please check the usb connection.");
    case WriteUsbError:
        return QObject::tr("Write USB error, please check the usb connection.");
    }
    return QObject::tr("unknown error");
}

QString Error::message() const
{
    return messageFor(m_code);
}

QString Error::statusText() const
{
    switch (m_code) {
    case NoError: return QStringLiteral("success");
    case CanceledDocument: return QStringLiteral("canceled");
    default: return QStringLiteral("failed");
    }
}

bool Error::isDeviceError() const
{
    switch (m_code) {
    case PrintJobRestarted:
    case PrintJobBlocked:
    case PrintJobError:
    case PrintJobUserIntervention:
    case InvalidUsbInstance:
    case WriteUsbError:
        return true;
    default:
        return false;
    }
}

bool isRetryableNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}
