#pragma once

#include "render_paged_paint_device.h"

// Writes a preview as a .pdf file, each page in its own size.
class RenderPreviewPdf : public RenderPagedPaintDevice
{
    Q_OBJECT
public:
    using RenderPagedPaintDevice::RenderPagedPaintDevice;

    bool render() override;

protected:
    // Hook for the preview task: records the file among the task's output
    // files. Called before painting, so a file left by a failed render is
    // still known. Does nothing here.
    virtual void addOutputFile(const QString &path);
};
