/*
 * Runs a print-to-file task: init sets the file renderer, start sends the "print" answer, and once
 * rendering ends the task goes straight to Printed, sends its notice with the file's URL, signals
 * the service and the printer, and hands itself to the service to finish.
 */
#include "print_task_printout_file.h"

#include "file_server_url.h"
#include "log_excerpt.h"
#include "printer/printer.h"
#include "printing_service.h"
#include "render_print_out_file.h"

#include <QtDebug>

bool PrintTaskPrintoutFile::init()
{
    setRenderer(new RenderPrintOutFile(this));
    return PrintTaskLocal::init();
}

void PrintTaskPrintoutFile::start()
{
    startWithPrintAnswer();
}

void PrintTaskPrintoutFile::onRendered()
{
    logRenderFinished();
    // Written is done: the file never waits on a printer.
    setTaskState(Printed);
    printNotify(Printed);
    emit service()->taskPrintFinished(this);
    // finishPrint is emitted here because no printer reports this file printed.
    emit printer()->finishPrint(this);
    service()->finish(this);
}

void PrintTaskPrintoutFile::onError()
{
    // A failure goes through printResult alone, with no URL added.
    printNotify(Failed);
}

QString PrintTaskPrintoutFile::printoutUrl(const QString &path) const
{
    return fileServerUrl(path, requestScheme(), requestHost(), httpPort(), httpsPort());
}

void PrintTaskPrintoutFile::printNotify(PrintTaskState state)
{
    // The file is printed once written: there is no rendered state.
    if (state == Rendered) {
        qDebug() << "Unsupported task state" << state;
        return;
    }
    std::optional<QJsonObject> message = printResult(state);
    if (!message)
        return;
    if (state == Printed) {
        // The cast relies on init having set a RenderPrintOutFile; its output file's path becomes
        // the URL.
        const auto *render = static_cast<const RenderPrintOutFile *>(renderer());
        message->insert(QStringLiteral("printoutUrl"), printoutUrl(render->outputFile()));
    }
    emit sendMessage(*message);
}
