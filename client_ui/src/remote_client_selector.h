#pragma once

#include <QWizardPage>

class PrinterManager;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

// The other client whose printers are to be added: one LAN discovery has
// seen, or one at an address the user types. Stores its address in the
// field "remoteIP".
class RemoteClientSelector : public QWizardPage
{
    Q_OBJECT
public:
    explicit RemoteClientSelector(PrinterManager *manager, QWidget *parent = nullptr);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;

public slots:
    // Refills the discovered clients and enables the input of the chosen way.
    void onRadioButtonClicked();

private:
    PrinterManager *m_manager;
    QRadioButton *m_discoveryButton;
    QListWidget *m_clientList;
    QRadioButton *m_addressButton;
    QLineEdit *m_addressEdit;
    QLabel *m_message;
};
