#pragma once

#include "print_task_local.h"

// Renders the request's pages through the printer's driver into a file of
// the output folder instead of the device, and tells the page the file's URL.
class PrintTaskPrintoutFile : public PrintTaskLocal
{
    Q_OBJECT
public:
    using PrintTaskLocal::PrintTaskLocal;

    bool init() override;
    // Sends the "print" answer.
    void start() override;
    void onError() override;

    // Sends one "notifyPrintResult" for state 8 (when the request asked for
    // "print" notifications) or 9.
    void printNotify(PrintTaskState state);
    // The file's URL on the local file server, or its path when the page
    // cannot fetch it there.
    QString printoutUrl(const QString &path) const;

public slots:
    void onRendered() override;
    // No printer reports a file printed.
    void onPrinted() override {}
};
