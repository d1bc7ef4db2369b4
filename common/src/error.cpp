/*
 * Implements Error, a failure code together with an optional detail. Each code maps to a fixed
 * English text that is marked for translation. message() returns that English text, and
 * translatedMessage() looks up the translation on every call. A detail is either free text or a
 * marked source text with arguments, so it can be given in English or translated later. Copies
 * refresh the cached message from the current translation. The remaining functions sort codes for
 * status texts, device faults and retryable network failures.
 */
#include "error.h"

#include <QCoreApplication>

namespace {

// This must equal the context written in every QT_TRANSLATE_NOOP below. If it differs, translate()
// finds nothing and returns the English source.
const char kContext[] = "QObject";

// Returns pointers to static string literals. messageFor uses them as English text, and
// translatedMessageFor uses them as lookup keys.
const char *sourceText(Error::Code code)
{
    switch (code) {
    case Error::NoError: return QT_TRANSLATE_NOOP("QObject", "no error");
    case Error::SyntaxError: return QT_TRANSLATE_NOOP("QObject", "syntax error");
    case Error::DownloadFailure: return QT_TRANSLATE_NOOP("QObject", "download failure");
    case Error::UnsupportedEncryption: return QT_TRANSLATE_NOOP("QObject", "unsupported encryption");
    case Error::InvalidSignature: return QT_TRANSLATE_NOOP("QObject", "invalid signature");
    case Error::InvalidPrinter: return QT_TRANSLATE_NOOP("QObject", "invalid printer");
    case Error::DuplicatedTaskId: return QT_TRANSLATE_NOOP("QObject", "duplicated task ID");
    case Error::TaskQueueOverflow: return QT_TRANSLATE_NOOP("QObject", "task queue overflow");
    case Error::InvalidJson: return QT_TRANSLATE_NOOP("QObject", "invalid json");
    case Error::InvalidCommand: return QT_TRANSLATE_NOOP("QObject", "invalid command");
    case Error::TaskNotFound: return QT_TRANSLATE_NOOP("QObject", "task not found");
    case Error::DocumentNotFound: return QT_TRANSLATE_NOOP("QObject", "document not found");
    case Error::DocumentIdNotExist: return QT_TRANSLATE_NOOP("QObject", "document ID not exist");
    case Error::ContentNotFound: return QT_TRANSLATE_NOOP("QObject", "content not found");
    case Error::CanceledDocument: return QT_TRANSLATE_NOOP("QObject", "canceled document");
    case Error::InvalidTemplate: return QT_TRANSLATE_NOOP("QObject", "invalid template");
    case Error::TemplateMissPage: return QT_TRANSLATE_NOOP("QObject", "template miss page");
    case Error::InvalidData: return QT_TRANSLATE_NOOP("QObject", "invalid data");
    case Error::RenderingFailure: return QT_TRANSLATE_NOOP("QObject", "rendering failure");
    case Error::InvalidPaperSize: return QT_TRANSLATE_NOOP("QObject", "invalid paper size");
    case Error::InsufficientPaperSize: return QT_TRANSLATE_NOOP("QObject", "insufficient paper size");
    case Error::PrintJobRestarted: return QT_TRANSLATE_NOOP("QObject", "print job was restarted");
    case Error::PrintJobBlocked: return QT_TRANSLATE_NOOP("QObject", "print job blocked");
    case Error::PrintJobError: return QT_TRANSLATE_NOOP("QObject", "print job error");
    case Error::PrintJobUserIntervention: return QT_TRANSLATE_NOOP("QObject", "print job user intervention");
    case Error::PrintJobDelete: return QT_TRANSLATE_NOOP("QObject", "print job delete");
    case Error::SetPaperSizeFailure: return QT_TRANSLATE_NOOP("QObject", "set paper size failure");
    case Error::InvalidTemplateId: return QT_TRANSLATE_NOOP("QObject", "invalid template ID");
    case Error::InvalidEncryptedData: return QT_TRANSLATE_NOOP("QObject", "invalid encrypted Data");
    case Error::FailedToCreateImage: return QT_TRANSLATE_NOOP("QObject", "failed to create image");
    case Error::FailedToSaveImage: return QT_TRANSLATE_NOOP("QObject", "failed to save image");
    case Error::TaskInitFailed: return QT_TRANSLATE_NOOP("QObject", "Task init failed");
    case Error::UnsupportedPreviewType: return QT_TRANSLATE_NOOP("QObject", "Unsupport preview type");
    case Error::InvalidRequestId: return QT_TRANSLATE_NOOP("QObject", "Invalid request ID");
    case Error::InvalidUsbInstance:
        return QT_TRANSLATE_NOOP("QObject", "Invalid USB instance, please check the usb connection.");
    case Error::WriteUsbError:
        return QT_TRANSLATE_NOOP("QObject", "Write USB error, please check the usb connection.");
    }
    // Reached for any integer that is not an enumerator, for example a code of 29 read from stored
    // data.
    return QT_TRANSLATE_NOOP("QObject", "unknown error");
}

// One pass over the text, so "%2" inside the first argument stays as it is.
QString filled(const QString &text, const QStringList &arguments)
{
    // Example: text "a %1 b %2" with arguments "%2" and "x" gives "a %2 b x". Chained .arg() calls
    // would instead turn the inserted "%2" into "x". Arguments beyond the third are ignored.
    switch (arguments.size()) {
    case 0: return text;
    case 1: return text.arg(arguments.at(0));
    case 2: return text.arg(arguments.at(0), arguments.at(1));
    default: return text.arg(arguments.at(0), arguments.at(1), arguments.at(2));
    }
}

} // namespace

Error::Error(Code code)
    : m_code(code)
{
}

// A copy carries the current translation of its code, not the source's text.
Error::Error(const Error &other)
    : m_code(other.m_code)
    , m_message(translatedMessageFor(other.m_code))
    , m_detail(other.m_detail)
    , m_detailSource(other.m_detailSource)
    , m_detailArguments(other.m_detailArguments)
{
}

// Like the copy constructor, this refreshes the message from the current translation instead of
// copying other's text.
Error &Error::operator=(const Error &other)
{
    if (this != &other) {
        m_code = other.m_code;
        m_message = translatedMessageFor(other.m_code);
        m_detail = other.m_detail;
        m_detailSource = other.m_detailSource;
        m_detailArguments = other.m_detailArguments;
    }
    return *this;
}

void Error::setDetail(const QString &detail)
{
    m_detail = detail;
    // Clearing the source means translatedDetail() returns this text unchanged and isSpoolerAway()
    // becomes false.
    m_detailSource = nullptr;
    m_detailArguments.clear();
}

// The pointer is kept and used later, so sourceText must stay valid for the whole life of this
// Error and its copies. The QT_TRANSLATE_NOOP literals are static and meet this.
void Error::setDetail(const char *sourceText, const QStringList &arguments)
{
    m_detail = filled(QString::fromUtf8(sourceText), arguments);
    m_detailSource = sourceText;
    m_detailArguments = arguments;
}

namespace {
// The address of this literal marks a spooler-away error; isSpoolerAway() compares pointers, not
// text.
const char *const kSpoolerAway = QT_TRANSLATE_NOOP("QObject", "the print spooler does not answer: %1");
}

Error Error::spoolerAway(const QString &reason)
{
    Error error(PrintJobBlocked);
    error.setDetail(kSpoolerAway, {reason});
    return error;
}

bool Error::isSpoolerAway() const
{
    // A detail with the same English words set through setDetail(QString) does not match. A copy
    // keeps the pointer, so it still matches.
    return m_code == PrintJobBlocked && m_detailSource == kSpoolerAway;
}

QString Error::translatedDetail() const
{
    if (!m_detailSource)
        return m_detail;
    // The source is translated again on each call and then refilled with the stored arguments in
    // one pass.
    return filled(QCoreApplication::translate(kContext, m_detailSource), m_detailArguments);
}

QString Error::messageFor(Code code)
{
    return QString::fromUtf8(sourceText(code));
}

QString Error::translatedMessageFor(Code code)
{
    return QCoreApplication::translate(kContext, sourceText(code));
}

QString Error::translatedMessage() const
{
    return translatedMessageFor(m_code);
}

QString Error::message() const
{
    return messageFor(m_code);
}

QString Error::statusText() const
{
    // Example: CanceledDocument (14) gives "canceled", and every code other than 0 and 14 gives
    // "failed".
    switch (m_code) {
    case NoError: return QStringLiteral("success");
    case CanceledDocument: return QStringLiteral("canceled");
    default: return QStringLiteral("failed");
    }
}

bool Error::isDeviceError() const
{
    // Only these six codes point to the printer or its USB link. PrintJobDelete (25) and all other
    // codes count as failures of the task.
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
    // Connection, timeout and server-side failures count as retryable. Every other reply error,
    // including content and authentication errors, returns false.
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
