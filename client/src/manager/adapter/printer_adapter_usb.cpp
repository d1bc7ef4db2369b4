#include "printer_adapter_usb.h"

#include "configuration.h"
#include "device_change_manager.h"
#include "printer/printer_with_usb.h"

#include <QtDebug>

PrinterAdapterUSB::PrinterAdapterUSB(DeviceChangeManager *deviceManager, QObject *parent)
    : PrinterAdapterNoDriver(parent)
    , m_deviceManager(deviceManager ? deviceManager : new DeviceChangeManager())
{
    m_configSection = Configuration::instance()->usbPrinterConfig();
    connect(m_deviceManager, &DeviceChangeManager::addUSBPrinter, this, &PrinterAdapterUSB::onAddUSBPrinter,
            Qt::QueuedConnection);
    connect(m_deviceManager, &DeviceChangeManager::deleteUSBPrinter, this, &PrinterAdapterUSB::onDeleteUSBPrinter,
            Qt::QueuedConnection);
}

PrinterAdapterUSB::~PrinterAdapterUSB()
{
    delete m_deviceManager;
}

Printer *PrinterAdapterUSB::newPrinter(NoDriverPrinterConfig::PrinterConfig &config)
{
    auto *printer = new PrinterWithUSB(config.name);
    // Both come from the render thread; they reach the receivers queued.
    connect(printer, &PrinterWithUSB::taskPrinted, this, &PrinterAdapter::taskPrinted);
    // So an absent or failing device fails the task with its own code.
    connect(printer, &PrinterWithUSB::printJobError, this, &PrinterAdapter::printJobError);
    // A device the watch saw already is not reported again: one the user
    // adds from the list of those present would stay offline until replugged.
    if (printer->setDevicePath(config.id))
        printer->setIsOnline(true);
    m_devicePathByName.insert(config.name, config.id);
    return printer;
}

void PrinterAdapterUSB::unbindPrinter(const QString &name)
{
    const QString path = m_devicePathByName.take(name);
    Printer *printer = m_printerById.value(path);
    // Two groups naming one device leave only the later printer under its
    // path; the other one's device is the later one's.
    if (!printer || printer->printerName() != name)
        return;
    m_printerById.remove(path);
    // Closed once a write in progress ends, so the device can be added
    // again while the printer is kept for its tasks.
    printer->setIsOnline(false);
}

QString PrinterAdapterUSB::usbDeviceId(const QString &path) const
{
    return m_deviceManager->deviceIdOfPath(path);
}

void PrinterAdapterUSB::refresh()
{
    m_deviceManager->refresh();
}

void PrinterAdapterUSB::listUnAddedPrinters(const QString &)
{
    refresh();
    emit unAddedPrinterList(processUnAddedPrinterList(m_deviceManager->getUSBPrinterList()));
}

void PrinterAdapterUSB::onAddUSBPrinter(const QString &path)
{
    setOnline(path, true);
}

void PrinterAdapterUSB::onDeleteUSBPrinter(const QString &path)
{
    setOnline(path, false);
}

void PrinterAdapterUSB::setOnline(const QString &path, bool online)
{
    Printer *printer = m_printerById.value(path);
    if (!printer)
        return;
    printer->setIsOnline(online);
    qInfo() << (online ? "USB printer online:" : "USB printer offline:") << printer->printerName() << path;
    // Its waiting tasks would wait for good, or fail one by one once drawn.
    if (!online) {
        Error unplugged(Error::InvalidUsbInstance);
        unplugged.setDetail(QT_TRANSLATE_NOOP("QObject", "the printer %1 was unplugged before the task was drawn"),
                            {printer->printerName()});
        printer->failWaitingTasks(unplugged);
    }
}
