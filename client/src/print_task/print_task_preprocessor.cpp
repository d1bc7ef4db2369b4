#include "print_task_preprocessor.h"

#include <QJsonArray>
#include <QtDebug>

PrintTaskPreprocessor::PrintTaskPreprocessor(QObject *parent)
    : QObject(parent)
{
}

Error PrintTaskPreprocessor::process(QJsonObject &request, PrintTask::TaskData &taskData,
                                     const QString &defaultPrinter)
{
    if (request.contains(QLatin1String("requestID")))
        taskData.requestID = request.value(QLatin1String("requestID")).toString();
    if (request.contains(QLatin1String("version")))
        taskData.version = request.value(QLatin1String("version")).toString();

    if (!request.contains(QLatin1String("task")))
        return Error(Error::TaskNotFound);
    const QJsonValue taskValue = request.value(QLatin1String("task"));
    if (!taskValue.isObject()) {
        qCritical() << "Parse json data but can't find task!";
        return Error(Error::TaskNotFound);
    }
    const QJsonObject task = taskValue.toObject();

    Error error = readTaskOptions(task, taskData, defaultPrinter);
    if (error.code() != Error::NoError)
        return error;
    error = readDocuments(task, taskData);
    if (error.code() != Error::NoError)
        return error;

    // The numbering within a larger batch counts only when it is whole.
    if (task.contains(QLatin1String("totalDocumentCount"))
        && task.contains(QLatin1String("firstDocumentNumber"))) {
        taskData.totalDocumentCount = task.value(QLatin1String("totalDocumentCount")).toInt();
        taskData.firstDocumentNumber = task.value(QLatin1String("firstDocumentNumber")).toInt();
    } else {
        taskData.firstDocumentNumber = 1;
        taskData.totalDocumentCount = taskData.documents.size();
    }
    if (task.contains(QLatin1String("printingConfig")))
        taskData.printingConfig = task.value(QLatin1String("printingConfig")).toObject();
    return Error();
}

Error PrintTaskPreprocessor::readTaskOptions(const QJsonObject &task,
                                             PrintTask::TaskData &taskData,
                                             const QString &defaultPrinter) const
{
    const QJsonValue taskID = task.value(QLatin1String("taskID"));
    if (!taskID.isString()) {
        qCritical() << "Parse json data but can't find taskID!";
        return Error(Error::TaskNotFound);
    }
    taskData.taskID = taskID.toString();

    // The preview type means something only when the request speaks of
    // previews at all.
    if (task.contains(QLatin1String("preview"))) {
        taskData.preview = task.value(QLatin1String("preview")).toBool();
        const QJsonValue previewType = task.value(QLatin1String("previewType"));
        if (previewType.isString()) {
            const QString word = previewType.toString();
            taskData.previewType = word == QLatin1String("image")            ? 1
                                   : word == QLatin1String("nativeLanguage") ? 2
                                   : word == QLatin1String("bmp")            ? 3
                                                                             : 0;
        }
    }
    if (task.contains(QLatin1String("printType"))) {
        taskData.printType =
            task.value(QLatin1String("printType")).toString() == QLatin1String("dirctPrint") ? 1 : 0;
    }
    if (task.contains(QLatin1String("printer")))
        taskData.printer = task.value(QLatin1String("printer")).toString();
    if (taskData.printer.isEmpty())
        taskData.printer = defaultPrinter;

    const QJsonValue notify = task.value(QLatin1String("notifyType"));
    if (notify.isArray() && !notify.toArray().isEmpty()) {
        taskData.notifyType = 0;
        for (const QJsonValue &word : notify.toArray()) {
            if (word.toString() == QLatin1String("render"))
                taskData.notifyType |= PrintTask::RenderNotify;
            else if (word.toString() == QLatin1String("print"))
                taskData.notifyType |= PrintTask::PrintNotify;
        }
    }
    return Error();
}

Error PrintTaskPreprocessor::readDocuments(const QJsonObject &task, PrintTask::TaskData &taskData)
{
    if (!task.contains(QLatin1String("documents")))
        return Error(Error::DocumentNotFound);
    const QJsonArray documents = task.value(QLatin1String("documents")).toArray();
    for (const QJsonValue &documentValue : documents) {
        const QJsonObject documentObject = documentValue.toObject();
        if (!documentObject.contains(QLatin1String("documentID"))) {
            qCritical() << "Parse json data but can't find documentID!";
            return Error(Error::DocumentNotFound);
        }
        if (!documentObject.contains(QLatin1String("contents"))) {
            qCritical() << "Parse json data but can't find contents!";
            return Error(Error::ContentNotFound);
        }
        PrintTask::DocumentData document;
        document.documentID = documentObject.value(QLatin1String("documentID")).toString();
        const QJsonArray contents = documentObject.value(QLatin1String("contents")).toArray();
        for (const QJsonValue &contentValue : contents) {
            QJsonObject content = contentValue.toObject();
            const Error error = processContent(content, taskData, document);
            if (error.code() != Error::NoError)
                return error;
            document.contents.append(content);
        }
        taskData.documents.append(document);
    }
    return Error();
}

Error PrintTaskPreprocessor::processContent(QJsonObject &content, PrintTask::TaskData &taskData,
                                            PrintTask::DocumentData &document)
{
    // Contents are stored as the page sent them.
    Q_UNUSED(content)
    Q_UNUSED(taskData)
    Q_UNUSED(document)
    return Error();
}
