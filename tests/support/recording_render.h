#pragma once

#include "print_task.h"
#include "render.h"

#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>

// A renderer that paints nothing: it succeeds or fails as a test says and
// records the thread it ran on. Before failing it can record a code of its
// own on the task, and announce the failure itself, as real renderers may.
class RecordingRender : public Render
{
public:
    using Render::Render;

    bool render() override
    {
        thread = QThread::currentThread();
        if (ownCode != Error::NoError) {
            // The task's thread holds still until the code is read here: a
            // failure posted to it cannot have been recorded meanwhile, only
            // one written from here at once.
            auto gate = std::make_shared<QSemaphore>();
            QMetaObject::invokeMethod(
                task(), [gate] { gate->acquire(); }, Qt::QueuedConnection);
            task()->fail(Error(ownCode));
            codeSeenAfterOwnFail = task()->error().code();
            gate->release();
        }
        if (announcesOwnFailure)
            emit task()->triggerError();
        if (succeeds)
            emit task()->finishRender();
        return succeeds;
    }

    bool succeeds = true;
    Error::Code ownCode = Error::NoError;
    bool announcesOwnFailure = false;
    std::atomic<QThread *> thread{nullptr};
    std::atomic<int> codeSeenAfterOwnFail{-1};
};
