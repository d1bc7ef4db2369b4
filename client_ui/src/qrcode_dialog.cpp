/*
 * Sets up the form without the help button and adds an empty label for the owner to fill.
 */
#include "qrcode_dialog.h"

#include "ui_qrcode_dialog.h"

#include <QLabel>

qrcode_Dialog::qrcode_Dialog(QWidget *parent) : QDialog(parent), ui(new Ui::qrcode_Dialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_label = new QLabel(this);
}

qrcode_Dialog::~qrcode_Dialog()
{
    delete m_label;
    delete ui;
}
