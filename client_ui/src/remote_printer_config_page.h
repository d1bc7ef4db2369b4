#pragma once

#include <QStringList>
#include <QWizardPage>

class PrinterAdapter;
class QLabel;
class QLineEdit;
class QListWidget;

// The printers the chosen client shares and this one has not added yet;
// adds the ones the user selects on Finish.
class RemotePrinterConfigPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit RemotePrinterConfigPage(PrinterAdapter *adapter, QWidget *parent = nullptr);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    int nextId() const override;

public slots:
    // The client's answer: printer keys, empty when it could not be asked.
    void onUpdateUnAddedPrinterList(const QStringList &printers);

private:
    void stopListening();

    PrinterAdapter *m_adapter;
    QLineEdit *m_addressEdit;
    QListWidget *m_printerList;
    QLabel *m_message;
};
