#pragma once

#include <QDialog>

class QLabel;

namespace Ui {
class printer_Sell_Dialog;
}

// A frame for the printer shop's picture link: its owner fills the label.
class printer_Sell_Dialog : public QDialog
{
    Q_OBJECT
public:
    explicit printer_Sell_Dialog(QWidget *parent = nullptr);
    ~printer_Sell_Dialog() override;

    QLabel *label() const { return m_label; }

private:
    Ui::printer_Sell_Dialog *ui;
    QLabel *m_label;
};
