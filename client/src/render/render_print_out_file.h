#pragma once

#include "render_paged_paint_device.h"

// Writes what the printer's driver produces to a file.
class RenderPrintOutFile : public RenderPagedPaintDevice
{
    Q_OBJECT
public:
    using RenderPagedPaintDevice::RenderPagedPaintDevice;
};
