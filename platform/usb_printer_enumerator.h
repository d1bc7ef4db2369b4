#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The USB printers plugged in now: every printer node of the USB printer
// class driver under the sysfs root (UsbPrinterDevice::sysfsRoot).
class UsbPrinterEnumerator
{
public:
    struct Entry
    {
        // The sysfs folder of the printer's USB interface, what
        // UsbPrinterDevice opens.
        QString path;
        // Maker and model as the printer names itself; empty when unknown.
        QString id;
    };

    // In the order of the nodes' names.
    static QList<Entry> presentPrinters();

    // "MFG MDL" of an IEEE 1284 device id ("MFG:Acme;MDL:L1;CMD:TSPL;");
    // empty when it names neither.
    static QString idFromIeee1284(const QByteArray &deviceId);
};
