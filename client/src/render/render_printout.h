#pragma once

#include "render_via_printer.h"

// Ordinary printing through the printer's driver.
class RenderPrintout : public RenderViaPrinter
{
    Q_OBJECT
public:
    using RenderViaPrinter::RenderViaPrinter;
};
