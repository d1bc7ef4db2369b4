#pragma once

#include "render_via_printer.h"

// Printing to a printer that writes an .xps file, which is then opened.
class RenderPrintoutXPS : public RenderViaPrinter
{
    Q_OBJECT
public:
    using RenderViaPrinter::RenderViaPrinter;
};
