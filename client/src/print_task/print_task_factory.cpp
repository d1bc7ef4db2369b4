/*
 * Turns a parsed print request into a task. It finds the printer by name and chooses a task kind
 * from the preview flag, preview type, printer kind and print type. It then creates the task
 * through the installed maker or the built-in classes, and runs init. Each failure returns an
 * error with a null task; a task whose init fails is deleted before the error returns. The maker
 * lives in a function-local static, so setTaskMaker and createTask share it.
 */
#include "print_task_factory.h"

#include "print_task_preview_image.h"
#include "print_task_preview_pdf.h"
#include "print_task_printout.h"
#include "print_task_printout_file.h"
#include "print_task_printout_pdf.h"
#include "print_task_remote.h"
#include "printer/printer.h"
#include "printer_manager.h"
#include "printing_service.h"

#include <QtDebug>

namespace {

PrintTaskFactory::TaskMaker &taskMaker()
{
    static PrintTaskFactory::TaskMaker maker;
    return maker;
}

} // namespace

std::tuple<Error, PrintTask *> PrintTaskFactory::generatePrintTask(
    const PrintTask::TaskData &taskData, PrintingService *service)
{
    // An unknown printer name fails before any kind is chosen, with a detail that names it.
    Printer *printer = service->printerManager()->findPrinter(taskData.printer);
    if (!printer) {
        Error unknown(Error::InvalidPrinter);
        unknown.setDetail(QT_TRANSLATE_NOOP("QObject", "there is no printer %1"), {taskData.printer});
        return {unknown, nullptr};
    }

    Kind kind = Kind::Printout;
    // Kind starts as Printout and chooseKind overwrites it on success.
    if (!chooseKind(taskData, printer, kind)) {
        qCritical() << "Unsupport preview type " << taskData.previewType;
        return {Error(Error::UnsupportedPreviewType), nullptr};
    }

    PrintTask *task = createTask(kind, taskData, service, printer);
    // Only a maker can return null; the built-in classes are always allocated.
    if (!task)
        return {Error(Error::TaskInitFailed), nullptr};
    if (!task->init()) {
        // Only the code travels; a task failing without one still fails.
        Error::Code code = task->error().code();
        // An init that returns false with its code still NoError is reported as TaskInitFailed, so
        // the caller never gets code 0 without a task.
        if (code == Error::NoError)
            code = Error::TaskInitFailed;
        delete task;
        return {Error(code), nullptr};
    }
    return {Error(), task};
}

void PrintTaskFactory::setTaskMaker(const TaskMaker &maker)
{
    taskMaker() = maker;
}

const char *PrintTaskFactory::kindName(Kind kind)
{
    switch (kind) {
    case Kind::PreviewPdf:
        return "PrintTaskPreviewPdf";
    case Kind::PreviewImage:
        return "PrintTaskPreviewImage";
    case Kind::PrintoutFile:
        return "PrintTaskPrintoutFile";
    case Kind::PrintoutPdf:
        return "PrintTaskPrintoutPdf";
    case Kind::Remote:
        return "PrintTaskRemote";
    case Kind::Printout:
        break;
    }
    // Printout leaves the switch to share this return with any value outside the enum.
    return "PrintTaskPrintout";
}

bool PrintTaskFactory::chooseKind(const PrintTask::TaskData &taskData, const Printer *printer,
                                  Kind &kind)
{
    if (taskData.preview) {
        // Preview type 0 gives PreviewPdf, 1 and 3 give PreviewImage, and 2 gives PrintoutFile.
        // Any other value fails as unsupported.
        switch (taskData.previewType) {
        case 0:
            kind = Kind::PreviewPdf;
            return true;
        case 1:
        case 3:
            kind = Kind::PreviewImage;
            return true;
        case 2:
            kind = Kind::PrintoutFile;
            return true;
        default:
            return false;
        }
    }
    // Previews are always made here; everything else goes to the peer.
    if (printer->kind() == Printer::RemoteKind) {
        kind = Kind::Remote;
        return true;
    }
    // printType 1 selects PrintoutPdf; any other value, 0 included, selects Printout.
    kind = taskData.printType == 1 ? Kind::PrintoutPdf : Kind::Printout;
    return true;
}

PrintTask *PrintTaskFactory::createTask(Kind kind, const PrintTask::TaskData &taskData,
                                        PrintingService *service, Printer *printer)
{
    // A non-empty maker takes every kind, and the built-in classes are skipped entirely.
    if (taskMaker())
        return taskMaker()(kind, taskData, service, printer);
    switch (kind) {
    case Kind::PreviewPdf:
        return new PrintTaskPreviewPdf(taskData, service, printer);
    case Kind::PreviewImage:
        return new PrintTaskPreviewImage(taskData, service, printer);
    case Kind::PrintoutFile:
        return new PrintTaskPrintoutFile(taskData, service, printer);
    case Kind::PrintoutPdf:
        return new PrintTaskPrintoutPdf(taskData, service, printer);
    case Kind::Remote:
        return new PrintTaskRemote(taskData, service, printer);
    case Kind::Printout:
        break;
    }
    return new PrintTaskPrintout(taskData, service, printer);
}
