/*
 * Keeps the user-added printers of one kind in step with a settings section. The queued init turns
 * each stored group into a printer. User additions are written to the section before the printer
 * is made. Deletions remove the group and unbind the printer. Printers are indexed by id, so lists
 * of found devices can leave out those already added.
 */
#include "printer_adapter_no_driver.h"

#include "printer/printer.h"

#include <QTimer>
#include <QtDebug>

namespace {

bool isValid(const NoDriverPrinterConfig::PrinterConfig &config)
{
    if (config.name.isEmpty() || config.id.isEmpty()) {
        qCritical() << "Invalid param.";
        return false;
    }
    return true;
}

} // namespace

PrinterAdapterNoDriver::PrinterAdapterNoDriver(QObject *parent)
    : PrinterAdapter(parent)
{
    beginListing();
    QTimer::singleShot(0, this, &PrinterAdapterNoDriver::init);
}

PrinterAdapterNoDriver::~PrinterAdapterNoDriver() = default;

void PrinterAdapterNoDriver::init()
{
    if (m_configSection) {
        QList<NoDriverPrinterConfig::PrinterConfig> printers = m_configSection->printers();
        for (NoDriverPrinterConfig::PrinterConfig &config : printers)
            addPrinterInner(config);
    }
    refresh();
    // The listing ends once the stored printers are announced, even when none could be made.
    endListing();
    qInfo() << "Printer adapter init.";
}

Printer *PrinterAdapterNoDriver::addPrinterInner(NoDriverPrinterConfig::PrinterConfig &config)
{
    qInfo() << "Printer " << config.name << config.id;
    if (!isValid(config))
        return nullptr;
    Printer *printer = newPrinter(config);
    if (!printer)
        return nullptr;
    // A second printer with the same id replaces the first in the map.
    m_printerById.insert(config.id, printer);
    emit printerAdded(printer->printerName(), printer);
    return printer;
}

bool PrinterAdapterNoDriver::userAddPrinter(const PrinterAdapter::UserAddPrinterInfo &info)
{
    NoDriverPrinterConfig::PrinterConfig config{info.id, info.name};
    // A group without a name or an id could never be made again: write none.
    if (!m_configSection || !isValid(config))
        return false;
    m_configSection->addPrinter(config);
    // The group stays in the section even when the printer cannot be made.
    Printer *printer = addPrinterInner(config);
    if (!printer)
        return false;
    printer->setPrintDataType(info.printDataType);
    printer->setResolution(info.resolution);
    return true;
}

void PrinterAdapterNoDriver::userDeletePrinter(const QString &name)
{
    if (m_configSection)
        m_configSection->removePrinter(name);
    unbindPrinter(name);
    emit printerDeleted(name);
}

QStringList PrinterAdapterNoDriver::processUnAddedPrinterList(const QStringList &list)
{
    QStringList result;
    for (const QString &id : list) {
        // Example: list a, b, c with b registered yields a, c.
        if (!m_printerById.contains(id))
            result.append(id);
    }
    qInfo() << "Printer not added list:" << result;
    return result;
}
