/*
 * The ZPL variant of the print-language render: only the conversion of each page differs.
 */
#pragma once

#include "render_printout_print_language.h"

// Pages as ZPL programs.
class RenderPrintoutZPL : public RenderPrintoutPrintLanguage
{
    Q_OBJECT
public:
    using RenderPrintoutPrintLanguage::RenderPrintoutPrintLanguage;

    QByteArray convert(const QImage &image, Printer *printer) override;
};
