#pragma once

#include "print_task.h"
#include "render.h"

#include <QThread>

#include <atomic>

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
            task()->fail(Error(ownCode));
            codeSeenAfterOwnFail = task()->error().code();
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
