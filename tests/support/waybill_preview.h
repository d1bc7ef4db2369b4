#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// The parcel label of the test data as a template service delivers it: the
// waybill code, in bars, in type and in the tracking link, comes from the
// request's data. Empty when the file is not what it was.
inline QByteArray waybillTemplate(const QString &dataFolder)
{
    QFile file(dataFolder + QStringLiteral("/waybill_100x150.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray markup = file.readAll();
    const QByteArray code = "ZR1234567890DE";
    const QByteArray spaced = "ZR 1234 5678 90 DE";
    if (markup.count(code) != 2 || !markup.contains(spaced))
        return QByteArray();
    const QByteArray placeholder = "<%= _data.waybillCode %>";
    return markup.replace(code, placeholder).replace(spaced, placeholder);
}

// A web page's "print" request of that template on the printer: one
// document per waybill code.
inline QJsonObject waybillPrintRequest(const QUrl &templateUrl, const QString &printer, const QString &taskID,
                                       const QStringList &waybillCodes)
{
    QJsonArray documents;
    for (const QString &code : waybillCodes) {
        const QJsonObject content{{"templateURL", templateUrl.toString()}, {"data", QJsonObject{{"waybillCode", code}}}};
        documents.append(QJsonObject{{"documentID", "D-" + code}, {"contents", QJsonArray{content}}});
    }
    const QJsonObject task{{"taskID", taskID}, {"printer", printer}, {"preview", false}, {"documents", documents}};
    return QJsonObject{{"cmd", "print"}, {"requestID", "R-" + taskID}, {"version", "1.0"}, {"task", task}};
}

// The same asking for previews; no preview type asks for a PDF.
inline QJsonObject waybillPreviewRequest(const QUrl &templateUrl, const QString &printer, const QString &taskID,
                                         const QString &previewType, const QStringList &waybillCodes)
{
    QJsonObject request = waybillPrintRequest(templateUrl, printer, taskID, waybillCodes);
    QJsonObject task = request.value("task").toObject();
    task.insert("preview", true);
    if (!previewType.isEmpty())
        task.insert("previewType", previewType);
    request.insert("task", task);
    return request;
}
