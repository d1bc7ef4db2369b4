#pragma once

#include "render_paged_paint_device.h"

// Writes a preview as a .pdf file.
class RenderPreviewPdf : public RenderPagedPaintDevice
{
    Q_OBJECT
public:
    using RenderPagedPaintDevice::RenderPagedPaintDevice;
};
