#pragma once

#include "printer/printer_with_driver.h"

#include <QSignalSpy>

#include <memory>

// A driver printer for a spooler queue, its init run on its render thread
// as the adapter does it; null when init does not finish in time.
inline PrinterWithDriver *initialisedDriverPrinter(const QString &queue)
{
    auto printer = std::make_unique<PrinterWithDriver>(queue);
    QSignalSpy initialised(printer.get(), &Printer::finishInit);
    emit printer->startInit();
    if (initialised.count() == 0 && !initialised.wait(20000))
        return nullptr;
    return printer.release();
}
