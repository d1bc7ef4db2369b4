#pragma once

#include "recording_task.h"
#include "printer/printer.h"
#include "printing_service.h"

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QVector>

// A task that records the scheme and host it had when started and answers
// at once, as a printing task does; answer() sends one more reply later.
class AnsweringTask : public RecordingTask
{
public:
    using RecordingTask::RecordingTask;

    void start() override
    {
        PrintTask::start();
        schemeAtStart = requestScheme();
        hostAtStart = requestHost();
        answer();
    }

    void answer()
    {
        const Error error(Error::NoError);
        emit sendMessage({{QStringLiteral("cmd"), QStringLiteral("print")},
                          {QStringLiteral("requestID"), getTaskData().requestID},
                          {QStringLiteral("taskID"), taskID()},
                          {QStringLiteral("status"), error.statusText()},
                          {QStringLiteral("msg"), error.message()},
                          {QStringLiteral("url"), requestScheme() + QStringLiteral("://")
                                                      + requestHost() + QStringLiteral("/output/")}});
    }

    QString schemeAtStart;
    QString hostAtStart;
};

// A printing service with one printer whose print requests become
// AnsweringTasks; a task ID already queued is refused as the real one does.
class ScriptedPrintingService : public PrintingService
{
public:
    inline static const QString printerName = QStringLiteral("Label printer");

    explicit ScriptedPrintingService(QNetworkAccessManager *networkAccessManager)
        : PrintingService(networkAccessManager)
        , m_printer(new Printer(printerName))
    {
        printerManager()->addPrinter(printerName, m_printer);
    }

    std::tuple<Error, PrintTask *> handlePrintTaskJson(const QByteArray &message, QJsonObject &request,
                                                       const Site &site = Site()) override
    {
        lastPrintText = message;
        PrintTask::TaskData data;
        data.site = site;
        data.requestID = request.value(QLatin1String("requestID")).toString();
        data.taskID = request.value(QLatin1String("task")).toObject().value(QLatin1String("taskID")).toString();
        data.printer = printerName;
        if (printerManager()->hasTask({data.site, data.taskID}))
            return {Error(Error::DuplicatedTaskId), nullptr};
        auto *task = new AnsweringTask(data, m_printer);
        tasks.append(task);
        return {Error(), task};
    }

    AnsweringTask *lastTask() const { return tasks.isEmpty() ? nullptr : tasks.last().data(); }

    QVector<QPointer<AnsweringTask>> tasks;
    QByteArray lastPrintText;

private:
    Printer *m_printer;
};

// JSON text written with single quotes, which stand for double ones.
inline QString json(const char *text)
{
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// A print request for the task ID, to the service's printer: one naming
// none would wait for the spooler's default printer.
inline QString printRequest(const QString &taskID, const QString &requestID)
{
    return json("{'cmd':'print','requestID':'%1','version':'1.0','task':{'taskID':'%2','printer':'Label printer','documents':[]}}")
        .arg(requestID, taskID);
}
