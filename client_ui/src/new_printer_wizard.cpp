/*
 * Builds the add-printer wizard's pages from the manager's adapters. The type page is always
 * added. The USB page appears only when adapter 1 casts to the USB kind, the remote client page
 * whenever a manager is given, and the remote printer page only when adapter 2 exists. Pages
 * without what they need are never registered, and the wizard always starts at the type page.
 */
#include "new_printer_wizard.h"

#include "adapter/printer_adapter_usb.h"
#include "printer_manager.h"
#include "printer_type_select_page.h"
#include "remote_client_selector.h"
#include "remote_printer_config_page.h"
#include "usb_printer_config_page.h"

namespace {

constexpr int UsbAdapterIndex = 1;
constexpr int RemoteAdapterIndex = 2;

} // namespace

NewPrinterWizard::NewPrinterWizard(PrinterManager *manager, QWidget *parent)
    : QWizard(parent)
{
    setWindowTitle(tr("New Printer"));
    if (manager) {
        m_usbAdapter = qobject_cast<PrinterAdapterUSB *>(manager->printerAdapter(UsbAdapterIndex));
        m_remoteAdapter = manager->printerAdapter(RemoteAdapterIndex);
    }

    setPage(TypeSelectPage, new PrinterTypeSelectPage(this));
    if (m_usbAdapter)
        setPage(UsbPrinterPage, new USBPrinterConfigPage(manager, m_usbAdapter, this));
    if (manager)
        setPage(RemoteClientPage, new RemoteClientSelector(manager, this));
    if (m_remoteAdapter)
        setPage(RemotePrinterPage, new RemotePrinterConfigPage(m_remoteAdapter, this));
    setStartId(TypeSelectPage);
}
