#pragma once

#include "render_paged_paint_device.h"

class WholeFile;

// Writes a preview as a .pdf file, each page in its own size.
class RenderPreviewPdf : public RenderPagedPaintDevice
{
    Q_OBJECT
public:
    using RenderPagedPaintDevice::RenderPagedPaintDevice;

    bool render() override;

protected:
    // Commits the file; a file not written whole fails the render and is
    // removed.
    bool deliver(QPagedPaintDevice *device) override;
    // Records the file among the preview task's output files (a task of
    // another kind keeps no list). Called before painting: the answer
    // names the file even when rendering fails.
    virtual void addOutputFile(const QString &path);

private:
    // The file being written, during render() only.
    WholeFile *m_file = nullptr;
};
