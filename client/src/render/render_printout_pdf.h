#pragma once

#include "render_via_printer.h"

// Prints PDF contents page by page, rasterised, on the printer.
class RenderPrintoutPdf : public RenderViaPrinter
{
    Q_OBJECT
public:
    using RenderViaPrinter::RenderViaPrinter;
};
