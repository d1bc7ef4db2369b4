#include "render_printout_xps.h"

#include "print_task.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QPdfWriter>
#include <QUrl>

bool RenderPrintoutXPS::render()
{
    // The printer's document goes into the file instead of the spooler.
    const QString path = outputFileName(QStringLiteral(".xps"), 0);
    if (!renderOnTaskPrinter(path, [this](QPdfWriter &device) { printerInit(device); })) {
        qCritical() << "Failed to render xps" << task()->error().code();
        return false;
    }
    openFile(path);
    // The driver wrote a file, not a spooler job: no job report will say it
    // printed, so the closed file does. Queued behind the finished render.
    PrintTask *printed = task();
    QMetaObject::invokeMethod(
        printed, [printed] { printed->onPrinted(); }, Qt::QueuedConnection);
    return true;
}

void RenderPrintoutXPS::openFile(const QString &path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [url] { QDesktopServices::openUrl(url); }, Qt::QueuedConnection);
}
