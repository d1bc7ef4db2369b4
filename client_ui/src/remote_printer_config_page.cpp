/*
 * A wizard's last page: it asks the client named in "remoteIP" which printers it shares that are
 * not added here, lists them, and adds the selected ones through the adapter on Finish. The
 * adapter answers through a signal, either later or at once. The page listens only from the
 * request until the first answer, or until the user goes back.
 */
#include "remote_printer_config_page.h"

#include "adapter/printer_adapter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

// Given as the resolution of every printer this page adds.
constexpr int RemoteResolution = 203;
// The client that shares the printer renders for it.
constexpr int RemotePrintDataType = -1;

} // namespace

RemotePrinterConfigPage::RemotePrinterConfigPage(PrinterAdapter *adapter, QWidget *parent)
    : QWizardPage(parent)
    , m_adapter(adapter)
    , m_addressEdit(new QLineEdit(this))
    , m_printerList(new QListWidget(this))
    , m_message(new QLabel(this))
{
    m_addressEdit->setObjectName(QStringLiteral("remoteAddressEdit"));
    // Only shows the address chosen on the previous page, so it cannot be edited here.
    m_addressEdit->setEnabled(false);
    m_printerList->setObjectName(QStringLiteral("printerList"));
    // Several printers can be added in one Finish.
    m_printerList->setSelectionMode(QAbstractItemView::MultiSelection);
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setWordWrap(true);
    // The selector page fills this field with setField, and initializePage reads it back.
    registerField(QStringLiteral("remoteIP"), m_addressEdit);

    auto *addressRow = new QHBoxLayout;
    addressRow->addWidget(new QLabel(tr("Remote PC Address"), this));
    addressRow->addWidget(m_addressEdit);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(addressRow);
    layout->addWidget(m_printerList);
    layout->addWidget(m_message);
}

void RemotePrinterConfigPage::initializePage()
{
    m_printerList->clear();
    m_message->clear();
    const QString address = field(QStringLiteral("remoteIP")).toString();
    // The page is initialized again after each Back and Next; a unique connection keeps one answer
    // from being handled twice.
    connect(m_adapter, &PrinterAdapter::unAddedPrinterList, this,
            &RemotePrinterConfigPage::onUpdateUnAddedPrinterList, Qt::UniqueConnection);
    // Shown first, so an adapter that answers at once is not overwritten.
    m_message->setText(tr("Waiting to connect to remote machine !"));
    // The answer arrives through unAddedPrinterList, possibly before this call returns.
    m_adapter->listUnAddedPrinters(address);
}

void RemotePrinterConfigPage::onUpdateUnAddedPrinterList(const QStringList &printers)
{
    m_message->clear();
    // Only the first answer counts, so a late or repeated one cannot append a second copy of the
    // list.
    stopListening();
    // An empty list means the client could not be asked, not that it shares nothing.
    if (printers.isEmpty()) {
        m_message->setText(tr("Failed to get printer list."));
        return;
    }
    m_message->setText(tr("connected!"));
    m_printerList->addItems(printers);
}

void RemotePrinterConfigPage::cleanupPage()
{
    // An answer still to come belongs to the client left behind.
    stopListening();
    m_printerList->clear();
    m_message->clear();
    QWizardPage::cleanupPage();
}

bool RemotePrinterConfigPage::validatePage()
{
    const QList<QListWidgetItem *> selected = m_printerList->selectedItems();
    if (selected.isEmpty()) {
        m_message->setText(tr("Please select a item."));
        return false;
    }
    for (QListWidgetItem *item : selected) {
        const QString key = item->text();
        const PrinterAdapter::UserAddPrinterInfo info{key, key, RemoteResolution, RemotePrintDataType};
        // Stops at the first failure. Printers added before it are already gone from the list, so
        // the next Finish retries only the rest.
        if (key.isEmpty() || !m_adapter->userAddPrinter(info)) {
            m_message->setText(tr("Failed to add printer for %1").arg(key));
            return false;
        }
        // Added for good: a second Finish must not add it again.
        delete item;
    }
    return true;
}

int RemotePrinterConfigPage::nextId() const
{
    // With no next page, the wizard offers Finish here.
    return -1;
}

void RemotePrinterConfigPage::stopListening()
{
    disconnect(m_adapter, &PrinterAdapter::unAddedPrinterList, this,
               &RemotePrinterConfigPage::onUpdateUnAddedPrinterList);
}
