/*
 * Sets up the dialog from its form without a title-bar help button and makes an empty child label
 * for its owner to fill.
 */
#include "printer_sell_dialog.h"

#include "ui_printer_sell_dialog.h"

#include <QLabel>

printer_Sell_Dialog::printer_Sell_Dialog(QWidget *parent) : QDialog(parent), ui(new Ui::printer_Sell_Dialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_label = new QLabel(this);
}

printer_Sell_Dialog::~printer_Sell_Dialog()
{
    delete m_label;
    delete ui;
}
