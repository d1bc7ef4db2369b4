/*
 * Chooses the renderer for a local printout and drives its notifications: init sets the renderer
 * before the base initialisation, start sends the "print" answer, and onRendered, onPrinted and
 * onError each pass their state to printNotify.
 */
#include "print_task_printout.h"

#include "log_excerpt.h"
#include "print_document.h"
#include "printer/printer.h"
#include "printing_service.h"
#include "render_printout.h"
#include "render_printout_tspl.h"
#include "render_printout_xps.h"
#include "render_printout_zpl.h"

#include <QJsonArray>
#include <QtDebug>

namespace {

constexpr int TsplDataType = 2;
constexpr int ZplDataType = 3;

} // namespace

Render *PrintTaskPrintout::createRenderer(PrintTask *task)
{
    // The case-sensitive model check comes before the data type, so an XPS model gets the XPS
    // renderer whatever its data type.
    if (task->printer()->makeAndModel().contains(QLatin1String("XPS"), Qt::CaseSensitive))
        return new RenderPrintoutXPS(task);
    switch (task->printDataType()) {
    case TsplDataType:
        return new RenderPrintoutTSPL(task);
    case ZplDataType:
        return new RenderPrintoutZPL(task);
    // Any other data type goes through the generic renderer.
    default:
        return new RenderPrintout(task);
    }
}

bool PrintTaskPrintout::init()
{
    setRenderer(createRenderer(this));
    return PrintTaskLocal::init();
}

void PrintTaskPrintout::start()
{
    startWithPrintAnswer();
}

void PrintTaskPrintout::onRendered()
{
    logRenderFinished();
    setTaskState(Rendered);
    printNotify(Rendered);
    emit service()->taskPrintFinished(this);
    // The service is told to finish the task only after the rendered notice and the finished
    // signal have gone out.
    service()->finish(this);
}

void PrintTaskPrintout::onPrinted()
{
    qInfo() << "Task" << logExcerpt(taskID()) << "finish printed" << elapsedMs() << "ms";
    // A task that has already recorded an error keeps its state and sends no printed notice or
    // finishPrint.
    if (error().code() != Error::NoError) {
        qWarning() << "Trigger error before finished.";
        return;
    }
    setTaskState(Printed);
    printNotify(Printed);
    emit printer()->finishPrint(this);
}

void PrintTaskPrintout::onError()
{
    printNotify(Failed);
}

void PrintTaskPrintout::printNotify(PrintTaskState state)
{
    std::optional<QJsonObject> message = printResult(state);
    // printResult gives nothing when no message is due for this state, and then nothing is sent.
    if (!message)
        return;
    // The failure carries the code's own text; the document statuses carry the detail.
    message->insert(QStringLiteral("printStatus"), documentStatuses());
    emit sendMessage(*message);
}
