/*
 * A dialog for a free-text fault report: the button hands on a trimmed description only when one
 * is given, then clears the box and closes.
 */
#include "report_bug.h"

#include "ui_report_bug.h"

ReportBug::ReportBug(QWidget *parent) : QDialog(parent), ui(new Ui::ReportBug)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(ui->pushButton, &QPushButton::clicked, this, &ReportBug::onClickClose);
}

ReportBug::~ReportBug()
{
    delete ui;
}

void ReportBug::onClickClose()
{
    const QString description = ui->bugContent->toPlainText().trimmed();
    if (!description.isEmpty()) {
        emit bugMessageReported(UploadBugMessage(description));
        ui->bugContent->clear();
    }
    accept();
}
