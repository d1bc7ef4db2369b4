#pragma once

#include "printer/printer_with_driver.h"

#include "queued_signal_spy.h"

#include <memory>

// A driver printer for a spooler queue, its init run on its render thread
// as the adapter does it; null when init does not finish in time.
inline PrinterWithDriver *initialisedDriverPrinter(const QString &queue)
{
    auto printer = std::make_unique<PrinterWithDriver>(queue);
    QueuedSignalSpy initialised(printer.get(), &Printer::finishInit);
    emit printer->startInit();
    if (!initialised.wait(20000))
        return nullptr;
    return printer.release();
}
