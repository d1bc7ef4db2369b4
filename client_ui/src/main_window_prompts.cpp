// The main window's prompts, boxes and the commands that open dialogs and
// web pages.
#include "main_window.h"

void MainWindow::onClickClearCache() {}

void MainWindow::onPrinterRefreshed() {}

void MainWindow::onCheckUpdate() {}

void MainWindow::showCheckResult() {}

void MainWindow::onClickQuit() {}

void MainWindow::onClickRestart() {}

void MainWindow::onClickEnglish() {}

void MainWindow::onClickChineseSimplified() {}

void MainWindow::changeLanguage(const QString &) {}

void MainWindow::onClickDes() {}

void MainWindow::promptUpdate(UpdateTask *) {}

void MainWindow::showNotify(Notice) {}

void MainWindow::promptSystemUpdate() {}

void MainWindow::onTaskFailed(PrintTask *) {}

void MainWindow::onResumePrint(int) {}

void MainWindow::onFontFamilyNotMatched(PrintTask *, const QSet<QString> &) {}

void MainWindow::onClickFontDownload(int) {}

void MainWindow::onClickConfigProxy() {}

void MainWindow::onClickReportBug() {}

void MainWindow::onClickAbout() {}

void MainWindow::onClickNewPrinterBtn(bool) {}

void MainWindow::showPrinterConfig(const QString &) {}

void MainWindow::onClickQRcode() {}

void MainWindow::onClickPrinterSell() {}

void MainWindow::onClickHelp() {}

void MainWindow::onClickOpen() {}
