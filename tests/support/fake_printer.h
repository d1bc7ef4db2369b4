#pragma once

#include "printer/printer.h"

// A printer with the print data types and duplex modes a test chooses.
class FakePrinter : public Printer
{
public:
    FakePrinter(const QString &name, const QList<PrintDataType> &types, const QList<QPrinter::DuplexMode> &duplexModes)
        : Printer(name)
    {
        setPrintDataTypes(types);
        setDuplexModes(duplexModes);
    }

    // What a driver printer offers.
    static QList<PrintDataType> driverTypes()
    {
        return {{QStringLiteral("RAW"), 0}, {QStringLiteral("Image"), 1}, {QStringLiteral("TSPL"), 2},
                {QStringLiteral("ZPL"), 3}};
    }
    static QList<QPrinter::DuplexMode> allDuplexModes()
    {
        return {QPrinter::DuplexNone, QPrinter::DuplexAuto, QPrinter::DuplexLongSide, QPrinter::DuplexShortSide};
    }
};
