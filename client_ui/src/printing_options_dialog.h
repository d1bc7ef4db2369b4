#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>

class Printer;

namespace Ui {
class PrintingOptionsDialog;
}

// Edits the printing options of one printer: logos, offset, scale, page
// handling, rotation, duplex, font embedding, the print data type and the
// label printer's speed, density and resolution. OK stores them; offsets
// are stored at each click and survive Cancel.
class PrintingOptionsDialog : public QDialog
{
    Q_OBJECT
public:
    // The printer is not owned; the name is shown in the title only.
    PrintingOptionsDialog(const QString &printerName, Printer *printer, QWidget *parent = nullptr);
    ~PrintingOptionsDialog() override;

public slots:
    void onClickFinishBtn();
    void onClickLeftOffsetButton();
    void onClickRightOffsetButton();
    void onClickTopOffsetButton();
    void onClickBottomOffsetButton();
    void onClickResetOffsetBtn();
    void onClickNormalSizeBtn();
    void onClickCustomSizeBtn();
    void onClickPrintDataType();

private:
    // Refills speed, density and resolution for a print data type from
    // the stored values.
    void updateDataTypeOptions(int printDataType);
    // A step of one pixel on the marker is 0.5 mm of offset.
    void moveOffsetMarker(const QPoint &step);
    void showOffset();
    void fillPrintDataTypes();
    void fillDuplexModes();

    // The printer may go away while the dialog is open (a USB printer
    // unplugged); the dialog then closes without storing.
    QPointer<Printer> m_printer;
    Ui::PrintingOptionsDialog *ui;
    bool customScale = false;
    QPoint markerOrigin;
};
