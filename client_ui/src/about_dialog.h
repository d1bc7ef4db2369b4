#pragma once

#include <QDialog>

namespace Ui {
class AboutDialog;
}

// The program's icon, rights notice, version and build time.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

    // When this build was made, as "Feb 15 2022 16:15:08".
    static QString buildTime();

private:
    Ui::AboutDialog *ui;
};
