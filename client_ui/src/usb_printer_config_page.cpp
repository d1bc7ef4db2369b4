/*
 * Wizard page that lists USB printers the adapter reports as not yet added, collects a name,
 * resolution and print data type, and asks the adapter to add the printer when the page is
 * validated. Opening the page requests the list, and the adapter answers through its
 * unAddedPrinterList signal, which fills the device box with each device path as item data. Going
 * back clears the fields and the list so the next visit starts empty. Validation reports every
 * problem at once in the message label before userAddPrinter is called, and nextId returning -1
 * makes this the last page.
 */
#include "usb_printer_config_page.h"

#include "adapter/printer_adapter_usb.h"
#include "printer_manager.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

constexpr int MaxNameLength = 64;
// Four characters hold resolutions such as 203, 300 or 600.
constexpr int MaxResolutionLength = 4;
// Item data of the data type box, handed to userAddPrinter as the print data type; TSPL at index 0
// is preselected.
constexpr int TsplDataType = 2;
constexpr int ZplDataType = 3;

} // namespace

USBPrinterConfigPage::USBPrinterConfigPage(PrinterManager *manager, PrinterAdapterUSB *adapter, QWidget *parent)
    : QWizardPage(parent)
    , m_manager(manager)
    , m_adapter(adapter)
    , m_deviceBox(new QComboBox(this))
    , m_nameEdit(new QLineEdit(this))
    , m_resolutionEdit(new QLineEdit(this))
    , m_dataTypeBox(new QComboBox(this))
    , m_message(new QLabel(this))
{
    setTitle(tr("USB Printer Configuration"));
    m_deviceBox->setObjectName(QStringLiteral("deviceBox"));
    m_nameEdit->setObjectName(QStringLiteral("printerNameEdit"));
    m_nameEdit->setMaxLength(MaxNameLength);
    m_resolutionEdit->setObjectName(QStringLiteral("resolutionEdit"));
    m_resolutionEdit->setMaxLength(MaxResolutionLength);
    m_dataTypeBox->setObjectName(QStringLiteral("dataTypeBox"));
    m_dataTypeBox->addItem(tr("TSPL"), TsplDataType);
    m_dataTypeBox->addItem(tr("ZPL"), ZplDataType);
    m_dataTypeBox->setCurrentIndex(0);
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setWordWrap(true);

    auto *layout = new QGridLayout(this);
    layout->addWidget(new QLabel(tr("Printer"), this), 0, 0);
    layout->addWidget(m_deviceBox, 0, 1);
    layout->addWidget(new QLabel(tr("Printer Name"), this), 1, 0);
    layout->addWidget(m_nameEdit, 1, 1);
    layout->addWidget(new QLabel(tr("Printer Resolution"), this), 2, 0);
    layout->addWidget(m_resolutionEdit, 2, 1);
    layout->addWidget(new QLabel(tr("Print Data Type"), this), 3, 0);
    layout->addWidget(m_dataTypeBox, 3, 1);
    layout->addWidget(m_message, 4, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(5, 1);

    // Connected once in the constructor, so visiting the page again does not add another
    // connection; each emission appends, which is why cleanupPage empties the box.
    connect(m_adapter, &PrinterAdapter::unAddedPrinterList, this, &USBPrinterConfigPage::onUpdateUnAddedPrinterList);
}

void USBPrinterConfigPage::initializePage()
{
    // The list arrives through onUpdateUnAddedPrinterList. The resolution is preset to 203 on
    // every visit because cleanupPage empties it.
    m_adapter->listUnAddedPrinters(QString());
    m_resolutionEdit->setText(QStringLiteral("203"));
}

void USBPrinterConfigPage::onUpdateUnAddedPrinterList(const QStringList &paths)
{
    for (const QString &path : paths) {
        // A printer that does not name itself still has to be told apart.
        const QString id = m_adapter->usbDeviceId(path);
        // The shown text falls back to the path, but the item data is always the path, which
        // validatePage reads back.
        m_deviceBox->addItem(id.isEmpty() ? path : id, path);
    }
}

void USBPrinterConfigPage::cleanupPage()
{
    // The device list is cleared as well, so the next initializePage does not append after stale
    // entries; the data type box keeps its choice.
    m_deviceBox->clear();
    m_nameEdit->clear();
    m_resolutionEdit->clear();
    m_message->clear();
    QWizardPage::cleanupPage();
}

bool USBPrinterConfigPage::validatePage()
{
    // With no device listed, currentData is invalid and yields an empty path.
    const QString path = m_deviceBox->currentData().toString();
    const QString name = m_nameEdit->text();
    // toInt gives 0 for empty or non-numeric text, so "abc" fails the check below while "300"
    // passes as 300.
    const int resolution = m_resolutionEdit->text().toInt(nullptr, 10);

    // Every check runs, so an empty name with resolution text "x" yields "Warning:" followed by
    // two messages.
    QStringList problems;
    if (path.isEmpty())
        problems << tr("Please select valid printer.");
    if (name.isEmpty())
        problems << tr("Please input valid printer name.");
    if (resolution < 1)
        problems << tr("Please input valid resolution(203/300/...).");
    if (m_manager->findPrinter(name))
        problems << tr("Duplication of printer name .");
    if (!problems.isEmpty()) {
        problems.prepend(tr("Warning:"));
        // The lines are joined with CRLF into the word-wrapped label.
        m_message->setText(problems.join(QStringLiteral("\r\n")));
        return false;
    }

    m_message->clear();
    // Fields in order: device path, name, resolution, and the data type box's item data (2 or 3).
    const PrinterAdapter::UserAddPrinterInfo info{path, name, resolution, m_dataTypeBox->currentData().toInt()};
    // Returning false keeps the wizard on this page, so the user can correct the input and try
    // again.
    if (!m_adapter->userAddPrinter(info)) {
        m_message->setText(tr("Failed to add printer."));
        return false;
    }
    return true;
}

int USBPrinterConfigPage::nextId() const
{
    // -1 means no following page, so the wizard offers Finish here.
    return -1;
}
