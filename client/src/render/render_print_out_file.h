#pragma once

#include "render_paged_paint_device.h"

class QPrinter;

// Writes what the printer's driver produces to a file instead of the
// device.
class RenderPrintOutFile : public RenderPagedPaintDevice
{
    Q_OBJECT
public:
    using RenderPagedPaintDevice::RenderPagedPaintDevice;

    bool render() override;
    // The printer's settings, and a new file in the output folder, without
    // extension, as where the print data go.
    void printerInit(QPrinter &device);

    // The file of the last printerInit; empty before.
    QString outputFile() const { return m_outputFile; }

private:
    QString m_outputFile;
};
