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
    // Records the file among the preview task's output files (a task of
    // another kind keeps no list). Called before painting, so a file left
    // by a failed render is still known.
    virtual void addOutputFile(const QString &path);
};
