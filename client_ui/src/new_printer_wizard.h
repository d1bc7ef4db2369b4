#pragma once

#include <QWizard>

class PrinterAdapter;
class PrinterAdapterUSB;
class PrinterManager;

// Adds a printer that has no driver: a USB label printer plugged into this
// PC, or printers another client on the LAN shares. Each page hands what
// it collected to the adapter of its kind when it validates; finishing only
// closes the wizard.
class NewPrinterWizard : public QWizard
{
    Q_OBJECT
public:
    enum PageId { TypeSelectPage = 0, UsbPrinterPage = 1, RemoteClientPage = 2, RemotePrinterPage = 3 };

    // Without a manager only the start page exists; the USB and remote pages
    // need the manager's adapters of those kinds.
    explicit NewPrinterWizard(PrinterManager *manager, QWidget *parent = nullptr);

private:
    PrinterAdapterUSB *m_usbAdapter = nullptr;
    PrinterAdapter *m_remoteAdapter = nullptr;
};
