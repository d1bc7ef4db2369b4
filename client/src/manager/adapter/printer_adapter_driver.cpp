/*
 * Bridges the spooler monitor to the adapter interface. Job, deletion and rename signals are
 * forwarded unchanged. Each printer the monitor reports is created, initialised asynchronously,
 * and announced only when valid. The first listing ends once the monitor has given its first list
 * and no printer is still initialising, whichever happens last.
 */
#include "printer_adapter_driver.h"

#include "print_task.h"
#include "printer/printer_with_driver.h"
#include "printer_monitor.h"

#include <QtDebug>

PrinterAdapterDriver::PrinterAdapterDriver(PrinterMonitor *monitor, QObject *parent)
    : PrinterAdapter(parent)
    , m_monitor(monitor ? monitor : new PrinterMonitor())
{
    connect(m_monitor, &PrinterMonitor::taskPrinted, this, &PrinterAdapter::taskPrinted);
    connect(m_monitor, &PrinterMonitor::printJobError, this, &PrinterAdapter::printJobError);
    connect(m_monitor, &PrinterMonitor::printerAdded, this, &PrinterAdapterDriver::addPrinter);
    connect(m_monitor, &PrinterMonitor::printerDeleted, this, &PrinterAdapter::printerDeleted);
    connect(m_monitor, &PrinterMonitor::printerRenamed, this, &PrinterAdapter::printerRenamed);
    // The spooler's first list is announced once each printer on it is set
    // up (or found unusable).
    beginListing();
    // Printers reported before the list may still be initialising, in which case the last
    // onFinishPrinterInit ends the listing instead.
    connect(m_monitor, &PrinterMonitor::printersListed, this, [this] {
        m_listedByMonitor = true;
        if (m_initialising.isEmpty())
            endListing();
    });
}

PrinterAdapterDriver::~PrinterAdapterDriver()
{
    delete m_monitor;
    // Printers never announced have no other owner, so they are disposed here.
    for (Printer *printer : qAsConst(m_initialising))
        printer->dispose();
}

void PrinterAdapterDriver::refresh()
{
    m_monitor->refresh();
}

void PrinterAdapterDriver::listUnAddedPrinters(const QString &) { }

bool PrinterAdapterDriver::userAddPrinter(const PrinterAdapter::UserAddPrinterInfo &)
{
    qWarning() << "Printer type(Driver) no support user add.";
    return false;
}

void PrinterAdapterDriver::userDeletePrinter(const QString &)
{
    qWarning() << "Printer type(Driver) no support user delete";
}

void PrinterAdapterDriver::addPrinter(const QString &name)
{
    auto *printer = new PrinterWithDriver(name);
    m_initialising.insert(printer);
    connect(printer, &Printer::finishInit, this, &PrinterAdapterDriver::onFinishPrinterInit);
    emit printer->startInit();
}

void PrinterAdapterDriver::onFinishPrinterInit()
{
    auto *printer = qobject_cast<Printer *>(sender());
    if (!printer)
        return;
    qInfo() << "Printer finish init :" << printer->printerName();
    // Without this disconnect, another finishInit from the same printer would announce it a second
    // time.
    disconnect(printer, &Printer::finishInit, this, &PrinterAdapterDriver::onFinishPrinterInit);
    m_initialising.remove(printer);
    if (!printer->isValid()) {
        qCritical() << "Failed to init priter" << printer->printerName();
        printer->dispose();
    } else {
        // A rendered task has handed its job to the spooler: the monitor
        // watches for it now rather than at its next idle look.
        connect(printer, &PrintTaskQueue::finishRender, m_monitor, &PrinterMonitor::expectJobs);
        emit printerAdded(printer->printerName(), printer);
    }
    if (m_listedByMonitor && m_initialising.isEmpty())
        endListing();
}
