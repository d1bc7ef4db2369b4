#pragma once

#include "print_task_local.h"

// An ordinary print request: renders the documents on a local printer and
// tells the web page. It answers "print" at once and later pushes
// "notifyPrintResult" when the task is rendered, when the printer reports
// it printed (as the request's notify bits ask) and when it fails.
class PrintTaskPrintout : public PrintTaskLocal
{
    Q_OBJECT
public:
    using PrintTaskLocal::PrintTaskLocal;

    // The renderer for the task's printer: a printer whose model writes XPS
    // files first, then the printer's own language by print data type, else
    // the driver. The caller owns it.
    static Render *createRenderer(PrintTask *task);

    bool init() override;
    // Sends the "print" answer.
    void start() override;
    void onError() override;

    // Builds and sends one "notifyPrintResult" for state 7, 8 or 9 when the
    // request asked for it.
    void printNotify(PrintTaskState state);

public slots:
    void onRendered() override;
    // Reported by the printer once the job is out.
    void onPrinted() override;
};
