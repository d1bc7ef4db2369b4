#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// A print request of one document with one small page of markup, to the
// queue named; its request ID is "R-" and the task ID.
inline QJsonObject onePagePrintRequest(const QString &taskID, const QString &queue)
{
    const QString page =
        QStringLiteral(R"(<page width="40" height="30"><rect left="2" top="2" width="4" height="4"/></page>)");
    const QJsonArray documents{
        QJsonObject{{"documentID", "D1"}, {"contents", QJsonArray{QJsonObject{{"printXML", page}}}}}};
    return QJsonObject{{"cmd", "print"},
                       {"requestID", "R-" + taskID},
                       {"task", QJsonObject{{"taskID", taskID}, {"printer", queue}, {"documents", documents}}}};
}
