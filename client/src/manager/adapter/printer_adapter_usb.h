#pragma once

#include "printer_adapter_no_driver.h"

class DeviceChangeManager;

// Label printers the user added on a USB port, written to through their
// device path. They go online and offline as their devices come and go; an
// unplugged printer's tasks not yet drawn fail.
class PrinterAdapterUSB : public PrinterAdapterNoDriver
{
    Q_OBJECT
public:
    // Takes the device watch over; makes the system's when none is given.
    explicit PrinterAdapterUSB(DeviceChangeManager *deviceManager = nullptr, QObject *parent = nullptr);
    // Ends the device watch.
    ~PrinterAdapterUSB() override;

    Printer *newPrinter(NoDriverPrinterConfig::PrinterConfig &config) override;
    void unbindPrinter(const QString &name) override;

    // The ID of the printer behind a device path, as the last enumeration
    // found it; empty when none did.
    QString usbDeviceId(const QString &path) const;

public slots:
    void refresh() override;
    // Device paths of the printers plugged in and not added yet; the text is unused.
    void listUnAddedPrinters(const QString &text) override;

    void onAddUSBPrinter(const QString &path);
    void onDeleteUSBPrinter(const QString &path);

private:
    void setOnline(const QString &path, bool online);

    DeviceChangeManager *m_deviceManager;
    QMap<QString, QString> m_devicePathByName;
};
