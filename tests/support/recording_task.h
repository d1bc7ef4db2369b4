#pragma once

#include "print_task.h"
#include "printer/printer.h"

#include <QVector>

// A task that only records the states in which the queue stepped it.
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
    bool isDrawnBesideThePrinter() const override { return beside; }

    QVector<int> transits;
    // False: stands for a LAN peer's task, which renders there.
    bool drawnHere = true;
    // True: stands for a preview, drawn beside the printer's other tasks.
    bool beside = false;
};
