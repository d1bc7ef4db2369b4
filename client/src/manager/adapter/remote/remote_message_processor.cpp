/*
 * Holds the peer protocol in static functions: requests are JSON objects with cmd, requestID and
 * version fields, turned to compact text by toByteArray, and replies are read back by toJsonObject
 * and then parsePrinters or parseTaskStatus. Remote printer names carry the peer's address and its
 * own printer name, split again by hostOfRemotePrinter and peerPrinterName.
 */
#include "remote_message_processor.h"

#include "log_excerpt.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QtDebug>

namespace {

const QLatin1String kCmd("cmd");
const QLatin1String kRequestID("requestID");
const QLatin1String kVersion("version");
const QLatin1String kProtocolVersion("1.0");

// Requests of this run, GUI thread only.
int requestCounter = 0;

} // namespace

QJsonObject RemoteMessageProcessor::createPrintRequest(const PrintTask::TaskData &taskData)
{
    QJsonArray documents;
    for (const PrintTask::DocumentData &document : taskData.documents) {
        QJsonArray contents;
        for (const QJsonObject &content : document.rawContents)
            contents.append(content);
        documents.append(QJsonObject{{QLatin1String("documentID"), document.documentID},
                                     {QLatin1String("contents"), contents}});
    }
    // A previewType of 0 gives "pdf" and any other value "image"; printer is the peer's own name,
    // the text after the last backslash of the remote name.
    const QJsonObject task{
        {QLatin1String("taskID"), taskData.taskID},
        {QLatin1String("preview"), taskData.preview},
        {QLatin1String("previewType"),
         taskData.previewType != 0 ? QLatin1String("image") : QLatin1String("pdf")},
        {QLatin1String("printer"), peerPrinterName(taskData.printer)},
        {QLatin1String("firstDocumentNumber"), taskData.firstDocumentNumber},
        {QLatin1String("totalDocumentCount"), taskData.totalDocumentCount},
        {QLatin1String("documents"), documents},
    };
    return {{kCmd, QLatin1String("print")},
            {kRequestID, taskData.requestID},
            {kVersion, kProtocolVersion},
            {QLatin1String("task"), task}};
}

QJsonObject RemoteMessageProcessor::createGetPrintersRequest()
{
    return {{kCmd, QLatin1String("getLocalPrinters")},
            {kRequestID, newRequestID()},
            {kVersion, kProtocolVersion}};
}

QString RemoteMessageProcessor::newRequestID()
{
    // The counter never resets during a run, so two requests in the same second still differ: the
    // same timestamp followed by 0, then 1.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"))
           + QString::number(requestCounter++);
}

QString RemoteMessageProcessor::remotePrinterName(const QString &host, const QString &printer)
{
    return QStringLiteral("%1\\%2\\%3").arg(QStringLiteral("ZRPrinter"), host, printer);
}

QString RemoteMessageProcessor::hostOfRemotePrinter(const QString &name)
{
    // Only digits and dots may sit between the prefix and the next backslash: a host name or an
    // IPv6 address does not match, and captured(1) of a failed match is empty, which leaves the
    // connection unable to open.
    static const QRegularExpression pattern(QStringLiteral("ZRPrinter\\\\([\\d.]*)\\\\"));
    return pattern.match(name).captured(1);
}

QString RemoteMessageProcessor::peerPrinterName(const QString &name)
{
    const int last = name.lastIndexOf(QLatin1Char('\\'));
    return last < 0 ? QString() : name.mid(last + 1);
}

RemoteMessageProcessor::PrinterList RemoteMessageProcessor::parsePrinters(const QJsonObject &reply)
{
    PrinterList list;
    const QLatin1String printers("printers");
    // Both a success status and a printers key are needed for ok; a printers value that is not an
    // array still gives ok with no names, and entries without a name are skipped.
    if (reply.value(QLatin1String("status")).toString() != QLatin1String("success")
        || !reply.contains(printers))
        return list;
    list.ok = true;
    for (const QJsonValue &printer : reply.value(printers).toArray()) {
        const QString name = printer.toObject().value(QLatin1String("name")).toString();
        if (!name.isEmpty())
            list.names.append(name);
    }
    return list;
}

int RemoteMessageProcessor::parseTaskStatus(const QJsonObject &reply)
{
    const QString cmd = reply.value(kCmd).toString();
    if (cmd == QLatin1String("print"))
        return reply.value(QLatin1String("status")).toString() == QLatin1String("success") ? PrintAccepted
                                                                                         : PrintRefused;
    if (cmd == QLatin1String("notifyPrintResult")) {
        const QString status = reply.value(QLatin1String("taskStatus")).toString();
        // Any other taskStatus, a missing one included, reads as PeerFailed.
        return status == QLatin1String("rendered")  ? PeerRendered
               : status == QLatin1String("printed") ? PeerPrinted
                                                    : PeerFailed;
    }
    // Replies with any other cmd, such as getLocalPrinters, carry no task status.
    return NoTaskReply;
}

QByteArray RemoteMessageProcessor::toByteArray(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject RemoteMessageProcessor::toJsonObject(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning().noquote() << "parse JSON data failed" << error.errorString() << logExcerpt(text);
        return QJsonObject();
    }
    // A valid JSON array gives an empty object here, the same as a parse failure.
    return document.object();
}
