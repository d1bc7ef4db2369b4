#pragma once

#include <QWizardPage>

class QRadioButton;

// The wizard's start: a USB printer on this PC or printers another client
// on the LAN shares.
class PrinterTypeSelectPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit PrinterTypeSelectPage(QWidget *parent = nullptr);

    int nextId() const override;

private:
    QRadioButton *m_usbButton;
    QRadioButton *m_remoteButton;
};
