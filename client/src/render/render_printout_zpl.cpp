/*
 * Makes each page image a ZPL program from the printer's settings and the scale factor.
 */
#include "render_printout_zpl.h"

#include "print_language_convertor.h"
#include "printer/printer.h"

QByteArray RenderPrintoutZPL::convert(const QImage &image, Printer *printer)
{
    return PrintLanguageConvertor::toZPLPrintLanguage(image, *printer, factor());
}
