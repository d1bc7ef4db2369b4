#include "render_paged_paint_device.h"

#include "log_excerpt.h"
#include "print_task.h"
#include "printer/printer.h"
#include "printer_info_ex.h"
#include "process_period.h"
#include "spooler.h"
#include "vpml_page.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEngine>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <memory>

namespace {

constexpr int PageImageDataType = 1;

} // namespace

void RenderPagedPaintDevice::abandon(std::unique_ptr<QPainter> &painter)
{
    const auto *printer = dynamic_cast<const QPrinter *>(painter->device());
    const QString file = printer ? printer->outputFileName() : QString();
    if (printer && file.isEmpty()) {
        // Ending would submit the job to the spooler. The engine keeps its
        // spool file, which is the lesser harm.
        if (QPaintEngine *engine = painter->paintEngine())
            engine->setActive(false);
        painter.reset();
        return;
    }
    // Only ending closes and frees the engine's output. Into a file that
    // prints nothing, and the file goes: a writer's own device is discarded
    // by its owner.
    painter->end();
    painter.reset();
    if (!file.isEmpty())
        QFile::remove(file);
}

bool RenderPagedPaintDevice::renderPagedPaintDevice(QPagedPaintDevice *device)
{
    ProcessPeriod period(QStringLiteral("render paged paint device"));
    period.log(QStringLiteral("print"));
    const bool printed = print(task(), device);
    if (printed)
        qInfo() << "Rendering finished in" << period.elapsed() << "ms";
    else
        qCritical() << "Rendering failed in" << period.elapsed() << "ms";
    return printed;
}

bool RenderPagedPaintDevice::print(PrintTask *task, QPagedPaintDevice *device)
{
    ProcessPeriod period(QStringLiteral("print"));
    const QVector<VPMLPage *> pages = preProcess(task, device);
    if (pages.isEmpty()) {
        qCritical() << "Failed to get task pages.";
        return false;
    }

    updatePageLayout(pages.first(), device);
    period.log(QStringLiteral("begin"));
    auto painter = std::make_unique<QPainter>();
    if (!painter->begin(device)) {
        qCritical() << "Begin painter failed!";
        return false;
    }
    period.log(QStringLiteral("begin end"));

    for (int index = 0; index < pages.size(); ++index) {
        VPMLPage *page = pages.at(index);
        if (!page) {
            qCritical() << "Invalid page taskID" << logExcerpt(task->taskID()) << "index" << index;
            continue;
        }
        if (index > 0) {
            updatePageLayout(page, device);
            if (!device->newPage()) {
                qCritical() << "Failed to new page for taskID" << logExcerpt(task->taskID()) << "index" << index;
                abandon(painter);
                return false;
            }
            qDebug() << "new page :" << page->pageSize();
        }
        qDebug() << "Begin to print page layout :" << device->pageLayout();
        if (!printPage(task, *painter, page)) {
            qCritical() << "Failed to print for page index" << index;
            abandon(painter);
            return false;
        }
    }

    const bool ended = painter->end();
    period.log(QStringLiteral("end"));
    if (!ended) {
        qWarning() << "Failed to complete painting";
        return false;
    }
    if (!deliver(device))
        return false;
    qInfo() << "task rended now task Id =" << logExcerpt(task->taskID());
    emit task->finishRender();
    return true;
}

bool RenderPagedPaintDevice::printPage(PrintTask *task, QPainter &painter, VPMLPage *page)
{
    if (task->printDataType() != PageImageDataType) {
        updatePainter(painter, page);
        page->draw(painter, factor());
        return true;
    }
    // Orientation, scale, offset and rotation are inside the image already.
    const QImage image = generateImage(page);
    if (image.isNull()) {
        qCritical() << "Failed to generate image for page.";
        return false;
    }
    painter.drawImage(QPointF(0, 0), image);
    return true;
}

bool RenderPagedPaintDevice::deliver(QPagedPaintDevice *)
{
    return true;
}

void RenderPagedPaintDevice::updatePageLayout(VPMLPage *page, QPagedPaintDevice *device)
{
    if (overrides().autoPageSize() || task()->isPreview()) {
        const QPageLayout layout = page->pageLayout();
        device->setPageLayout(layout);
        device->setPageSize(layout.pageSize());
        device->setPageMargins(layout.margins(), layout.units());
        if (printer()->orientation() != page->orientation())
            device->setPageOrientation(QPageLayout::Landscape);
    }
    qDebug() << "Update printer page layout :" << device->pageLayout();
}

void RenderPagedPaintDevice::applyPrinterSettings(QPrinter &device)
{
    qDebug() << printer()->printerName() << "init";
    // The spooler shows the task ID as the job's name.
    device.setDocName(task()->taskID());
    // One device pixel is one printer dot, factor pixels per millimetre.
    device.setResolution(printer()->resolution());
    device.setDuplex(static_cast<QPrinter::DuplexMode>(printer()->duplexMode()));
    device.setFontEmbeddingEnabled(printer()->fontEmbedding());
    // The driver's paper, margins and orientation: the print system's
    // device starts on a paper of its own, with margins of its own.
    if (const std::optional<QPageLayout> layout = PrinterInfoEx(task()->printerName()).currentPageLayout())
        device.setPageLayout(*layout);
    if (printer()->forceNoPageMargins()) {
        device.setFullPage(true);
        device.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    }
}

void RenderPagedPaintDevice::logPrinterLayout(QPrinter &device, const QString &outputFile)
{
    const QPageLayout layout = device.pageLayout();
    QDebug line = qInfo();
    line << "Printer page layout :" << layout << layout.mode() << layout.paintRectPixels(device.resolution())
         << "font embed :" << device.fontEmbeddingEnabled() << layout.minimumMargins() << layout.maximumMargins()
         << "page size mm :" << layout.fullRect(QPageLayout::Millimeter).size() << "resolution :"
         << device.resolution() << "print data type:" << task()->printDataType();
    if (!outputFile.isEmpty())
        line << "output file:" << outputFile;
}

bool RenderPagedPaintDevice::renderOnTaskPrinter(const std::function<void(QPrinter &)> &printerInit)
{
    // The print support asks the spooler while it makes the device, without
    // a limit of its own: it goes ahead once the spooler answers. Painting
    // does not ask.
    Spooler *spooler = Spooler::instance();
    const int waitMs = Spooler::printWaitMs();
    QElapsedTimer waited;
    waited.start();
    std::unique_ptr<SpoolerSystemCalls> calls;
    QPrinterInfo info;
    do {
        if (!spooler->waitForAnswer(int(waitMs - waited.elapsed()))) {
            const QString reason = Spooler::lastError();
            qCritical().noquote() << QStringLiteral("The spooler did not answer within %1 ms: %2")
                                         .arg(waited.elapsed())
                                         .arg(reason);
            task()->fail(Error::spoolerAway(reason));
            return false;
        }
        calls = std::make_unique<SpoolerSystemCalls>();
        info = QPrinterInfo::printerInfo(task()->printerName());
        // No printer from a spooler that went away meanwhile says nothing.
    } while (info.isNull() && !spooler->answers());
    if (info.isNull()) {
        qDebug() << "Failed to get printer info.";
    } else {
        QPrinter device(info, QPrinter::HighResolution);
        calls.reset();
        if (device.isValid()) {
            printerInit(device);
            return renderPagedPaintDevice(&device);
        }
        qDebug() << "Failed to get printer.";
    }
    failInvalidPrinter();
    return false;
}

void RenderPagedPaintDevice::failInvalidPrinter()
{
    qCritical() << "Failed to init printer" << task()->printerName();
    task()->fail(Error::InvalidPrinter);
}
