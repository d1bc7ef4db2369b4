#pragma once

#include "print_task.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Builds the requests this client sends to a LAN peer, reads the peer's
// replies and maps between the peer's printer names and the names under which
// this client lists them ("ZRPrinter\<address>\<name>").
class RemoteMessageProcessor
{
public:
    // What a reply for a remote task says.
    enum TaskStatus {
        NoTaskReply = 0,
        PrintAccepted = 1,
        PrintRefused = 2,
        PeerRendered = 3,
        PeerPrinted = 4,
        PeerFailed = 5,
    };

    // A "getLocalPrinters" reply: ok only for a success with a printer list.
    struct PrinterList
    {
        bool ok = false;
        QStringList names;
    };

    RemoteMessageProcessor() = delete;

    // The page's "print" request for a peer. Contents go out exactly as the
    // page sent them: the peer decrypts with its own keys, and nothing this
    // client decrypted, merged or masked leaves it.
    static QJsonObject createPrintRequest(const PrintTask::TaskData &taskData);
    static QJsonObject createGetPrintersRequest();
    // "yyyyMMddHHmmss" followed by a process-wide counter from 0.
    static QString newRequestID();

    static QString remotePrinterName(const QString &host, const QString &printer);
    // The dotted address inside a remote printer name, or "".
    static QString hostOfRemotePrinter(const QString &name);
    // The text after the last backslash, or "" without one.
    static QString peerPrinterName(const QString &name);

    static PrinterList parsePrinters(const QJsonObject &reply);
    // One of TaskStatus.
    static int parseTaskStatus(const QJsonObject &reply);

    // Compact UTF-8 JSON text.
    static QByteArray toByteArray(const QJsonObject &object);
    // An empty object for text that is not a JSON object.
    static QJsonObject toJsonObject(const QString &text);
};
