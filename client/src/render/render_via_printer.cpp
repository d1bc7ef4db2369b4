#include "render_via_printer.h"

#include <QPrinter>

void RenderViaPrinter::printerInit(QPrinter &device)
{
    applyPrinterSettings(device);
    logPrinterLayout(device);
}

bool RenderViaPrinter::render()
{
    return renderOnTaskPrinter([this](QPrinter &device) { printerInit(device); });
}
