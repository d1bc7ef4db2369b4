/*
 * PrintoutMessages holds the IDs a task's messages must carry and turns each message into a short
 * line. A print reply gives print and its status. A notifyPrintResult gives its taskStatus, for
 * failed also errorCode and msg, then the documents' statuses in brackets. A message counts as
 * well formed only when its requestID and taskID match, its keys are exactly the expected set, its
 * printer and every document's printer match, and its document IDs equal documentIDs in order.
 * Anything else, an unknown cmd included, comes back as malformed with its JSON.
 */
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVector>

// What a printout task told the web page, one line per message once its
// keys are checked: "print success", "rendered [success,success]",
// "failed 23 print job error [canceled,canceled]". A message with wrong or
// missing keys becomes "malformed" and its JSON text.
struct PrintoutMessages
{
    QString requestID;
    QString taskID;
    QString printer;
    QStringList documentIDs;

    QStringList describe(const QVector<QJsonObject> &messages) const
    {
        QStringList lines;
        for (const QJsonObject &message : messages)
            lines.append(describe(message));
        return lines;
    }

    QString describe(const QJsonObject &message) const
    {
        bool wellFormed = message.value(QLatin1String("requestID")).toString() == requestID
            && message.value(QLatin1String("taskID")).toString() == taskID;
        QString line;
        const QString cmd = message.value(QLatin1String("cmd")).toString();
        if (cmd == QLatin1String("print")) {
            // QJsonObject keeps its keys sorted, so the list is written in alphabetical order; any
            // extra or missing key fails.
            wellFormed = wellFormed && message.keys() == QStringList{"cmd", "msg", "requestID", "status", "taskID"};
            line = QStringLiteral("print ") + message.value(QLatin1String("status")).toString();
        } else if (cmd == QLatin1String("notifyPrintResult")) {
            const QString status = message.value(QLatin1String("taskStatus")).toString();
            QStringList keys{"cmd", "printStatus", "printer", "requestID", "taskID", "taskStatus"};
            line = status;
            // A failed task carries errorCode and msg besides: errorCode 23 with msg "print job
            // error" gives "failed 23 print job error".
            if (status == QLatin1String("failed")) {
                keys = QStringList{"cmd", "errorCode", "msg", "printStatus", "printer", "requestID", "taskID", "taskStatus"};
                // Checked apart because toInt would turn a string errorCode into 0 and the line
                // alone would not show it.
                wellFormed = wellFormed && message.value(QLatin1String("errorCode")).isDouble();
                line += QStringLiteral(" %1 %2")
                            .arg(message.value(QLatin1String("errorCode")).toInt())
                            .arg(message.value(QLatin1String("msg")).toString());
            }
            // The expected key set depends on the status, so it is compared only after the failed
            // case has chosen it.
            wellFormed = wellFormed && message.keys() == keys
                && message.value(QLatin1String("printer")).toString() == printer;
            QStringList ids;
            QStringList statuses;
            // IDs and statuses are collected even from a bad entry; the line is dropped anyway
            // once wellFormed is false.
            for (const QJsonValue &value : message.value(QLatin1String("printStatus")).toArray()) {
                const QJsonObject document = value.toObject();
                wellFormed = wellFormed
                    && document.keys() == QStringList{"detail", "documentID", "msg", "printer", "status"}
                    && document.value(QLatin1String("printer")).toString() == printer;
                ids.append(document.value(QLatin1String("documentID")).toString());
                statuses.append(document.value(QLatin1String("status")).toString());
            }
            // Order counts: documents reported as 2,1 against documentIDs 1,2 make the message
            // malformed.
            wellFormed = wellFormed && ids == documentIDs;
            // A missing or empty printStatus gives [], and passes only when documentIDs is empty
            // too.
            line += QStringLiteral(" [") + statuses.join(QLatin1Char(',')) + QLatin1Char(']');
        } else {
            wellFormed = false;
        }
        if (!wellFormed)
            return QStringLiteral("malformed ") + QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
        return line;
    }
};
