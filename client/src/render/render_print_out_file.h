#pragma once

#include "render_paged_paint_device.h"

class QPdfWriter;

// Writes what the printer's driver produces to a file instead of the
// device.
class RenderPrintOutFile : public RenderPagedPaintDevice
{
    Q_OBJECT
public:
    using RenderPagedPaintDevice::RenderPagedPaintDevice;

    bool render() override;
    // The printer's settings for the document written to outputFile().
    void printerInit(QPdfWriter &device);

    // The file of the last render, in the output folder without extension;
    // empty before.
    QString outputFile() const { return m_outputFile; }

private:
    QString m_outputFile;
};
