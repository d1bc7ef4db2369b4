#include "render_printout_xps.h"

#include "print_task.h"
#include "spooler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QPrinter>
#include <QUrl>

#include <memory>

bool RenderPrintoutXPS::render()
{
    const QString path = outputFileName(QStringLiteral(".xps"), 0);
    // The print support asks the spooler while it makes the device; painting
    // into a file does not.
    auto calls = std::make_unique<SpoolerSystemCalls>();
    QPrinter device(QPrinter::HighResolution);
    device.setPrinterName(task()->printerName());
    calls.reset();
    // Without a system printer of that name the device quietly falls back
    // to a plain PDF writer, or to another printer: neither is this one.
    if (!device.isValid() || device.outputFormat() != QPrinter::NativeFormat
        || device.printerName() != task()->printerName()) {
        failInvalidPrinter();
        return false;
    }
    printerInit(device);
    // The driver writes its document into the file instead of asking
    // where to save it.
    device.setOutputFileName(path);

    if (!renderPagedPaintDevice(&device)) {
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
