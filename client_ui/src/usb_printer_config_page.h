#pragma once

#include <QStringList>
#include <QWizardPage>

class PrinterAdapterUSB;
class PrinterManager;
class QComboBox;
class QLabel;
class QLineEdit;

// A USB printer plugged in and not added yet, its name, resolution and
// print data type; adds it on Finish.
class USBPrinterConfigPage : public QWizardPage
{
    Q_OBJECT
public:
    USBPrinterConfigPage(PrinterManager *manager, PrinterAdapterUSB *adapter, QWidget *parent = nullptr);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    int nextId() const override;

public slots:
    // Device paths; appended to what the box already lists.
    void onUpdateUnAddedPrinterList(const QStringList &paths);

private:
    PrinterManager *m_manager;
    PrinterAdapterUSB *m_adapter;
    QComboBox *m_deviceBox;
    QLineEdit *m_nameEdit;
    QLineEdit *m_resolutionEdit;
    QComboBox *m_dataTypeBox;
    QLabel *m_message;
};
