#pragma once

#include "upload_records.h"

#include <QDialog>

namespace Ui {
class ReportBug;
}

// Takes the user's description of a fault for the bug upload.
class ReportBug : public QDialog
{
    Q_OBJECT
public:
    explicit ReportBug(QWidget *parent = nullptr);
    ~ReportBug() override;

signals:
    void bugMessageReported(UploadBugMessage message);

public slots:
    // "Report": hands on a description that is not blank, then closes.
    void onClickClose();

private:
    Ui::ReportBug *ui;
};
