#pragma once

#include "print_task.h"
#include "printer/printer.h"

#include <QObject>
#include <QtDebug>

#include <atomic>
#include <functional>

// Whether anything a render uses went while the render still ran.
struct RenderWatch
{
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> goneDuringRender{false};

    void watch(QObject *object)
    {
        QObject::connect(
            object, &QObject::destroyed, object,
            [this] {
                if (started && !returned)
                    goneDuringRender = true;
            },
            Qt::DirectConnection);
    }
};

// A task its printer's queue owns and runs straight to rendering. The render
// does the test's work (a long wait, a device write), then uses the task,
// its renderer and the printer as a renderer does once the device is done.
class BusyTask : public PrintTask
{
public:
    using Work = std::function<void(BusyTask &)>;

    BusyTask(const QString &taskID, Printer *printer, RenderWatch *watch, Work work)
        : PrintTask(dataWithId(taskID), nullptr, printer)
        , m_renderer(new QObject(this))
        , m_watch(watch)
        , m_work(std::move(work))
    {
        m_renderer->setObjectName(QStringLiteral("renderer of ") + taskID);
        watch->watch(this);
        watch->watch(m_renderer);
        watch->watch(printer);
    }

    bool init() override { return true; }
    void fail(const Error &error) override { setError(error); }
    void transit() override
    {
        if (taskState() != Received)
            return;
        setTaskState(ReadyToRender);
        emit printer()->finishDownload(this);
    }
    void render() override
    {
        RenderWatch *watch = m_watch;
        watch->started = true;
        m_work(*this);
        qDebug() << m_renderer->objectName() << "done on" << printer()->printerName() << taskID();
        watch->returned = true;
    }

private:
    static TaskData dataWithId(const QString &taskID)
    {
        TaskData data;
        data.taskID = taskID;
        return data;
    }

    QObject *m_renderer;
    RenderWatch *m_watch;
    Work m_work;
};
