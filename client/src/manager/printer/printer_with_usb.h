#pragma once

#include "printer.h"
#include "usb_printer_device.h"

#include <QMutex>

// A label printer on USB without a driver: each task's program is written
// straight to the device, and the device taking every byte is the only
// sign of printing there is.
class PrinterWithUSB : public Printer
{
    Q_OBJECT
public:
    explicit PrinterWithUSB(const QString &name);
    // Aborts a write in progress, stops rendering, then closes the device.
    ~PrinterWithUSB() override;

    // The sysfs folder of the printer's USB interface (its id), then opens
    // it. Call once, before the printer takes tasks.
    bool setDevicePath(const QString &path);
    QString devicePath() const;

    // Opens the device at the device path; false (logged) when it cannot.
    // Call on the render thread once the printer takes tasks.
    bool connect();
    // Closes the device when open. Same thread as connect.
    void disConnect();
    // Any thread.
    bool isConnected() const { return m_device.isOpen(); }

    // The flag changes at once; closing and reopening the device is left to
    // the render thread, so it never happens under a write in progress. A
    // write in progress whose node has gone fails at once (154).
    void setIsOnline(bool online) override;
    // Render thread. All of data, or 0 with printJobError.
    qint64 writeRawData(const QString &taskID, QByteArray &data) override;

protected:
    void abortWrites() override;

signals:
    void taskPrinted(const QString &printerName, const QString &taskID);
    void printJobError(const QString &printerName, const QString &taskID, int code);

private:
    mutable QMutex m_pathMutex;
    QString m_devicePath;
    UsbPrinterDevice m_device;
};
