/*
 * Builds the wizard's first page, a wrapped note above two radio buttons with USB checked by
 * default, and picks the wizard's next page from the button that is checked.
 */
#include "printer_type_select_page.h"

#include "new_printer_wizard.h"

#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

PrinterTypeSelectPage::PrinterTypeSelectPage(QWidget *parent)
    : QWizardPage(parent)
    , m_usbButton(new QRadioButton(tr("USB Printer"), this))
    , m_remoteButton(new QRadioButton(tr("Remote Printer"), this))
{
    setTitle(tr("Printer Type Select"));
    auto *label = new QLabel(tr("This wizard will help add a USB printer or remote printer."), this);
    label->setWordWrap(true);
    m_usbButton->setObjectName(QStringLiteral("usbPrinterButton"));
    m_remoteButton->setObjectName(QStringLiteral("remotePrinterButton"));
    m_usbButton->setChecked(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_usbButton);
    layout->addWidget(m_remoteButton);
    layout->addStretch();
}

int PrinterTypeSelectPage::nextId() const
{
    // USB is preselected, so a user who only presses Next goes to the USB printer page; any other
    // choice leads to the remote client page.
    return m_usbButton->isChecked() ? NewPrinterWizard::UsbPrinterPage : NewPrinterWizard::RemoteClientPage;
}
