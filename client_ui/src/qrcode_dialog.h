#pragma once

#include <QDialog>

class QLabel;

namespace Ui {
class qrcode_Dialog;
}

// A frame for a QR-code picture: its owner fills, sizes and places the label.
class qrcode_Dialog : public QDialog
{
    Q_OBJECT
public:
    explicit qrcode_Dialog(QWidget *parent = nullptr);
    ~qrcode_Dialog() override;

    QLabel *label() const { return m_label; }

private:
    Ui::qrcode_Dialog *ui;
    QLabel *m_label;
};
