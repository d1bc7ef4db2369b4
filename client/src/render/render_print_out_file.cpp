/*
 * Renders on the task's printer into a file, keeping its name so printerInit() logs the layout
 * against it.
 */
#include "render_print_out_file.h"

#include <QPdfWriter>

bool RenderPrintOutFile::render()
{
    m_outputFile = outputFileName(QString(), 0);
    return renderOnTaskPrinter(m_outputFile, [this](QPdfWriter &device) { printerInit(device); });
}

void RenderPrintOutFile::printerInit(QPdfWriter &device)
{
    applyPrinterSettings(device);
    logPrinterLayout(device, m_outputFile);
}
