#pragma once

#include "print_task.h"
#include "printer/printer.h"

#include <QVector>

// A task that only records the states in which the queue stepped it and
// the job results it is told.
class RecordingTask : public PrintTask
{
public:
    explicit RecordingTask(const TaskData &data, Printer *printer)
        : PrintTask(data, nullptr, printer)
    {
    }

    static TaskData dataWithId(const QString &taskID)
    {
        TaskData data;
        data.taskID = taskID;
        return data;
    }

    bool init() override { return true; }
    void fail(const Error &error) override
    {
        setStateBeforeError(taskState());
        setError(error);
    }
    void render() override {}
    void transit() override { transits.append(taskState()); }
    bool isDrawnHere() const override { return drawnHere; }
    bool hasOutputOfItsOwn() const override { return beside; }
    // The job results it is told.
    void onPrinted() override { ++printed; }
    void onPrinterError(Error::Code code) override { printerErrors.append(code); }

    QVector<int> transits;
    int printed = 0;
    QVector<int> printerErrors;
    // False: stands for a LAN peer's task, which renders there.
    bool drawnHere = true;
    // True: stands for a preview, drawn beside the printer's other tasks.
    bool beside = false;
};
