#pragma once

#include "render_paged_paint_device.h"

class QPrinter;

// Prints the task's pages as a job on the task's printer.
class RenderViaPrinter : public RenderPagedPaintDevice
{
    Q_OBJECT
public:
    using RenderPagedPaintDevice::RenderPagedPaintDevice;

    // Prepares a device from the printer's settings; the job is named after
    // the task, which the job monitor matches.
    void printerInit(QPrinter &device);

    bool render() override;
};
