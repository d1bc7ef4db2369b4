#pragma once

#include "print_task.h"

#include <QJsonObject>
#include <QUrl>
#include <QVector>

// A "print" request as the preprocessor leaves it: task T1 of request R1
// for printer, one document D1, D2, ... per list of content objects.
inline PrintTask::TaskData requestData(const QString &printer, const QVector<QVector<QJsonObject>> &documents)
{
    PrintTask::TaskData data;
    data.requestID = QStringLiteral("R1");
    data.taskID = QStringLiteral("T1");
    data.printer = printer;
    data.firstDocumentNumber = 1;
    data.totalDocumentCount = documents.size();
    for (int i = 0; i < documents.size(); ++i) {
        PrintTask::DocumentData document;
        document.documentID = QStringLiteral("D%1").arg(i + 1);
        document.contents = documents.at(i);
        data.documents.append(document);
    }
    return data;
}

// A content object that names a template and its data.
inline QJsonObject templateContent(const QUrl &url, const QJsonObject &data = {})
{
    return QJsonObject{{QStringLiteral("templateURL"), url.toString()}, {QStringLiteral("data"), data}};
}
