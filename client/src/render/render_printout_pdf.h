#pragma once

#include "render_via_printer.h"

// Prints PDF contents page by page, rasterised, on the printer: each
// content is one job, every page stretched over the printer's paper.
class RenderPrintoutPdf : public RenderViaPrinter
{
    Q_OBJECT
public:
    using RenderViaPrinter::RenderViaPrinter;

    bool print(PrintTask *task, QPagedPaintDevice *device) override;
};
