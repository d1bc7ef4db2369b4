/*
 * Makes each page image a TSPL program from the printer's settings and the scale factor.
 */
#include "render_printout_tspl.h"

#include "print_language_convertor.h"
#include "printer/printer.h"

QByteArray RenderPrintoutTSPL::convert(const QImage &image, Printer *printer)
{
    return PrintLanguageConvertor::toTSPLPrintLanguage(image, *printer, factor());
}
