#pragma once

#include "print_task_printout.h"

// Prints ready PDF documents: the contents' "templateURL" bodies are
// downloaded and printed as they are, with no template evaluation.
class PrintTaskPrintoutPdf : public PrintTaskPrintout
{
    Q_OBJECT
public:
    using PrintTaskPrintout::PrintTaskPrintout;

    bool init() override;

public slots:
    // Downloads the PDFs, then hands them to the printer's render thread.
    void transit() override;
};
