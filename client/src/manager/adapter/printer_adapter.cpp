#include "printer_adapter.h"

PrinterAdapter::PrinterAdapter(QObject *parent)
    : QObject(parent)
{
}

PrinterAdapter::~PrinterAdapter() = default;
