#pragma once

#include "error.h"
#include "print_task.h"

#include <functional>
#include <tuple>

class PrintingService;
class Printer;

// Chooses the task class for a parsed print request, creates the task and
// initialises it. The caller owns a task it gets; no task survives a failure.
class PrintTaskFactory
{
public:
    // The task classes a request can lead to.
    enum class Kind { PreviewPdf, PreviewImage, PrintoutFile, PrintoutPdf, Printout, Remote };

    // Code 0 and a task neither started nor queued, or a code and no task.
    static std::tuple<Error, PrintTask *> generatePrintTask(const PrintTask::TaskData &taskData,
                                                            PrintingService *service);

    // Stands in for the task classes (tests use their own task doubles);
    // an empty maker puts the built-in classes back.
    using TaskMaker = std::function<PrintTask *(Kind kind, const PrintTask::TaskData &taskData,
                                                PrintingService *service, Printer *printer)>;
    static void setTaskMaker(const TaskMaker &maker);

    static const char *kindName(Kind kind);

private:
    // False for a preview type no class renders.
    static bool chooseKind(const PrintTask::TaskData &taskData, const Printer *printer, Kind &kind);
    static PrintTask *createTask(Kind kind, const PrintTask::TaskData &taskData,
                                 PrintingService *service, Printer *printer);
};
