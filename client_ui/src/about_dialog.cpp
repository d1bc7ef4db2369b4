/*
 * Fills the about box with the program version and the time this file was compiled, and closes it
 * on its one button. It owns the generated form by pointer and frees it in the destructor.
 */
#include "about_dialog.h"

#include "client_ui_resources.h"
#include "program_version.h"
#include "ui_about_dialog.h"

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
    // Runs before setupUi, because the form's pictures come from the compiled-in resources.
    initClientUiResources();
    ui = new Ui::AboutDialog;
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(ui->pushButton, &QPushButton::clicked, this, &QDialog::accept);
    ui->versioncontext->setText(programVersion());
    ui->buildcontext->setText(buildTime());
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

QString AboutDialog::buildTime()
{
    return QStringLiteral(__DATE__ " " __TIME__);
}
