/*
 * Ends the first printer listing, emitting printersListed at most once.
 */
#include "printer_adapter.h"

PrinterAdapter::PrinterAdapter(QObject *parent)
    : QObject(parent)
{
}

PrinterAdapter::~PrinterAdapter() = default;

void PrinterAdapter::endListing()
{
    if (m_listed)
        return;
    m_listed = true;
    emit printersListed();
}
