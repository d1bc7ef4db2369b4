#include "render_print_out_file.h"

#include <QPrinter>

bool RenderPrintOutFile::render()
{
    return renderOnTaskPrinter([this](QPrinter &device) { printerInit(device); });
}

void RenderPrintOutFile::printerInit(QPrinter &device)
{
    applyPrinterSettings(device);
    m_outputFile = outputFileName(QString(), 0);
    device.setOutputFileName(m_outputFile);
    logPrinterLayout(device, m_outputFile);
}
