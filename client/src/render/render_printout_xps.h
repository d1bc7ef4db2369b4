#pragma once

#include "render_via_printer.h"

// Printing to a printer that writes an .xps file, which is then opened.
class RenderPrintoutXPS : public RenderViaPrinter
{
    Q_OBJECT
public:
    using RenderViaPrinter::RenderViaPrinter;

    bool render() override;

protected:
    // Opens the written file with the desktop's application for its type,
    // on the GUI thread; the outcome is not looked at.
    virtual void openFile(const QString &path);
};
