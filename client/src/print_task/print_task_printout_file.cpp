#include "print_task_printout_file.h"
#include "log_excerpt.h"

#include "file_server_url.h"
#include "printer/printer.h"
#include "printing_service.h"
#include "render_print_out_file.h"

#include <QtDebug>

bool PrintTaskPrintoutFile::init()
{
    setRenderer(new RenderPrintOutFile(this));
    connectRenderer();
    return true;
}

void PrintTaskPrintoutFile::start()
{
    PrintTask::start();
    emit sendMessage(buildPrintResponse());
}

void PrintTaskPrintoutFile::onRendered()
{
    qInfo() << "Task" << logExcerpt(taskID()) << "render finished at " << elapsedMs() << "ms";
    // Written is done: the file never waits on a printer.
    setTaskState(Printed);
    printNotify(Printed);
    emit service()->taskPrintFinished(this);
    emit printer()->finishPrint(this);
    service()->finish(this);
}

void PrintTaskPrintoutFile::onError()
{
    printNotify(Failed);
}

QString PrintTaskPrintoutFile::printoutUrl(const QString &path) const
{
    return fileServerUrl(path, requestScheme(), requestHost(), httpPort(), httpsPort());
}

void PrintTaskPrintoutFile::printNotify(PrintTaskState state)
{
    const TaskData data = getTaskData();
    QJsonObject message = printResultMessage();
    switch (state) {
    case Printed: {
        if (!(data.notifyType & PrintNotify))
            return;
        const auto *render = static_cast<const RenderPrintOutFile *>(renderer());
        message.insert(QStringLiteral("taskStatus"), QStringLiteral("printed"));
        message.insert(QStringLiteral("printoutUrl"), printoutUrl(render->outputFile()));
        break;
    }
    case Failed:
        addFailure(message);
        break;
    default:
        qDebug() << "Unsupported task state" << state;
        return;
    }
    emit sendMessage(message);
}
