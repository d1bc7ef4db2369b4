#pragma once

#include "error.h"
#include "print_task.h"

#include <QJsonObject>
#include <QObject>

// Turns the JSON object of a "print" request into task data: the structure
// is checked key by key, defaults fill what is missing, and every content
// passes the content steps before it is stored.
class PrintTaskPreprocessor : public QObject
{
    Q_OBJECT
public:
    explicit PrintTaskPreprocessor(QObject *parent = nullptr);

    // Code 0 when the record is complete; otherwise the record is partly
    // filled and is to be discarded. An empty "printer" takes defaultPrinter.
    Error process(QJsonObject &request, PrintTask::TaskData &taskData,
                  const QString &defaultPrinter);

private:
    Error readTaskOptions(const QJsonObject &task, PrintTask::TaskData &taskData,
                          const QString &defaultPrinter) const;
    Error readDocuments(const QJsonObject &task, PrintTask::TaskData &taskData);
    // One content object on its way into a document; code 0 keeps it.
    Error processContent(QJsonObject &content, PrintTask::TaskData &taskData,
                         PrintTask::DocumentData &document);
};
