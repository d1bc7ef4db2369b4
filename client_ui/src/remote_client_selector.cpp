/*
 * A wizard page that picks the remote client either from the names LAN discovery reports or from
 * an address typed by hand. The radio buttons switch which input is enabled, and the list is
 * refilled each time the page is shown or the mode is clicked. On Next the address is resolved and
 * stored in the "remoteIP" field. RemotePrinterConfigPage registers that field on its address box
 * and reads it when it is shown.
 */
#include "remote_client_selector.h"

#include "discover_helper.h"
#include "printer_manager.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

RemoteClientSelector::RemoteClientSelector(PrinterManager *manager, QWidget *parent)
    : QWizardPage(parent)
    , m_manager(manager)
    , m_discoveryButton(new QRadioButton(tr("Auto Discovery"), this))
    , m_clientList(new QListWidget(this))
    , m_addressButton(new QRadioButton(tr("Remote IP"), this))
    , m_addressEdit(new QLineEdit(this))
    , m_message(new QLabel(this))
{
    m_discoveryButton->setObjectName(QStringLiteral("autoDiscoveryButton"));
    // Discovery is the default, so the list is the enabled input when the page first appears.
    m_discoveryButton->setChecked(true);
    m_clientList->setObjectName(QStringLiteral("clientList"));
    m_clientList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_addressButton->setObjectName(QStringLiteral("remoteIPButton"));
    m_addressEdit->setObjectName(QStringLiteral("addressEdit"));
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Please Select Remote PC"), this));
    layout->addWidget(m_discoveryButton);
    layout->addWidget(m_clientList);
    layout->addWidget(m_addressButton);
    layout->addWidget(m_addressEdit);
    layout->addWidget(m_message);

    connect(m_discoveryButton, &QRadioButton::clicked, this, &RemoteClientSelector::onRadioButtonClicked);
    connect(m_addressButton, &QRadioButton::clicked, this, &RemoteClientSelector::onRadioButtonClicked);
}

void RemoteClientSelector::initializePage()
{
    // Runs on every visit, including after Back, so the list shows what discovery knows now.
    onRadioButtonClicked();
}

void RemoteClientSelector::onRadioButtonClicked()
{
    // Cleared first, so repeated clicks never list a client twice.
    m_clientList->clear();
    const bool typed = m_addressButton->isChecked();
    if (!typed) {
        // In any state other than "typed", discovery is forced on, so one of the two buttons is
        // always checked.
        m_discoveryButton->setChecked(true);
        // Without a discovery helper the list stays empty, and only a typed address can pass
        // validation.
        if (DiscoverHelper *discovery = m_manager->discoverHelper())
            m_clientList->addItems(discovery->clientNames());
    }
    m_addressEdit->setEnabled(typed);
    m_clientList->setEnabled(!typed);
}

void RemoteClientSelector::cleanupPage()
{
    m_message->clear();
    m_addressEdit->clear();
    m_clientList->clear();
    // The base resets the page's registered fields to their initial values.
    QWizardPage::cleanupPage();
}

bool RemoteClientSelector::validatePage()
{
    QString address;
    if (m_addressButton->isChecked()) {
        address = m_addressEdit->text();
    } else if (const QListWidgetItem *item = m_clientList->currentItem()) {
        // A selected name resolves only through the helper; without one the address stays empty
        // and the page refuses.
        if (DiscoverHelper *discovery = m_manager->discoverHelper())
            address = discovery->clientAddress(item->text());
    }
    // Emptiness is the only check: no selection, no helper or a blank text all end here, and any
    // other typed text passes as it is.
    if (address.isEmpty()) {
        // Kept in English in every language.
        m_message->setText(QStringLiteral("Invalid IP address."));
        return false;
    }
    m_message->clear();
    setField(QStringLiteral("remoteIP"), address);
    return true;
}
