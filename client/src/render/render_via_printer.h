#pragma once

#include "render_paged_paint_device.h"

// Prints the task's pages as a job on the task's printer.
class RenderViaPrinter : public RenderPagedPaintDevice
{
    Q_OBJECT
public:
    using RenderPagedPaintDevice::RenderPagedPaintDevice;
};
