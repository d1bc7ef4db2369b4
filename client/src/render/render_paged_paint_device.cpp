/*
 * Paints a print task's laid-out pages onto a paged paint device, and for system printers into a
 * PDF document written whole into a path. renderOnTaskPrinter first reads the printer queue's
 * paper from the spooler (readQueueLayout), then opens the file and lets the caller set up a
 * QPdfWriter on it. While that writer renders, m_output points at the file, so
 * renderPagedPaintDevice, print and then deliver can commit it. print sets each page's paper on
 * the device, paints the page with printPage and abandons the painter on any stop or failure. On
 * success it ends the painter, delivers and emits the task's finishRender.
 */
#include "render_paged_paint_device.h"

#include "log_excerpt.h"
#include "print_task.h"
#include "printer/printer.h"
#include "printer_info_ex.h"
#include "process_period.h"
#include "spooler.h"
#include "vpml_page.h"
#include "whole_file.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEngine>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <memory>

namespace {

// The printDataType for which printPage draws each page as one generated image instead of painting
// vectors.
constexpr int PageImageDataType = 1;

} // namespace

void RenderPagedPaintDevice::abandon(std::unique_ptr<QPainter> &painter)
{
    // Only a QPrinter has an output file name; for a QPdfWriter or any other device, printer is
    // null, file stays empty and the painter is ended below.
    const auto *printer = dynamic_cast<const QPrinter *>(painter->device());
    const QString file = printer ? printer->outputFileName() : QString();
    if (printer && file.isEmpty()) {
        // Ending would submit the job to the spooler. The engine keeps its
        // spool file, which is the lesser harm.
        if (QPaintEngine *engine = painter->paintEngine())
            engine->setActive(false);
        // With its engine inactive, the QPainter's destruction does not call end(), so nothing is
        // handed to the spooler.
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
    // An empty list means there is nothing to print, and the painter is never begun.
    const QVector<VPMLPage *> pages = preProcess(task, device);
    if (pages.isEmpty()) {
        qCritical() << "Failed to get task pages.";
        return false;
    }

    // begin() opens the first device page, so that page's paper must be set before it; later pages
    // get theirs before newPage().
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
        // A null page is logged and skipped, not treated as a failure.
        if (!page) {
            qCritical() << "Invalid page taskID" << logExcerpt(task->taskID()) << "index" << index;
            continue;
        }
        // Checked before every page, the first included, so a stop abandons the document at the
        // next page boundary.
        if (isDrawingStoppedAt(index)) {
            abandon(painter);
            return false;
        }
        // Page 0 is the page begin() opened; each later page sets its layout first so that newPage
        // starts on that paper.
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

    // Only after end() has completed the document is the output committed by deliver; a failed
    // delivery returns false without finishRender.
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
    // Any other data type paints vectors through the painter prepared by updatePainter, scaled by
    // factor().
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
    // Without m_output (a device not made by renderOnTaskPrinter) there is nothing to commit;
    // otherwise the commit decides the result.
    if (!m_output || m_output->commit())
        return true;
    qCritical() << "Failed to write the print document" << m_output->fileName() << m_output->errorString();
    return false;
}

void RenderPagedPaintDevice::updatePageLayout(VPMLPage *page, QPagedPaintDevice *device)
{
    // For example, a printed task with autoPageSize off keeps the device's paper, which
    // applyPrinterSettings took from the queue.
    if (overrides().autoPageSize() || task()->isPreview()) {
        const QPageLayout layout = page->pageLayout();
        device->setPageLayout(layout);
        device->setPageSize(layout.pageSize());
        device->setPageMargins(layout.margins(), layout.units());
        // This function only ever switches to landscape: an orientation that differs between the
        // printer and the page turns the device.
        if (printer()->orientation() != page->orientation())
            device->setPageOrientation(QPageLayout::Landscape);
    }
    qDebug() << "Update printer page layout :" << device->pageLayout();
}

void RenderPagedPaintDevice::applyPrinterSettings(QPdfWriter &device)
{
    qDebug() << printer()->printerName() << "init";
    // The spooler shows the task ID as the job's name.
    device.setTitle(task()->jobTitle());
    // One device pixel is one printer dot, factor pixels per millimetre.
    device.setResolution(printer()->resolution());
    // The driver's paper, margins and orientation.
    if (m_queueLayout)
        device.setPageLayout(*m_queueLayout);
    // Applied after the queue layout, so the zero margins replace the queue's.
    if (printer()->forceNoPageMargins())
        device.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

void RenderPagedPaintDevice::logPrinterLayout(QPdfWriter &device, const QString &outputFile)
{
    const QPageLayout layout = device.pageLayout();
    // Kept as one QDebug so that the optional file lands on the same log line, written when line
    // goes out of scope.
    QDebug line = qInfo();
    line << "Printer page layout :" << layout << layout.mode() << layout.paintRectPixels(device.resolution())
         << layout.minimumMargins() << layout.maximumMargins()
         << "page size mm :" << layout.fullRect(QPageLayout::Millimeter).size() << "resolution :"
         << device.resolution() << "print data type:" << task()->printDataType();
    if (!outputFile.isEmpty())
        line << "output file:" << outputFile;
}

bool RenderPagedPaintDevice::readQueueLayout()
{
    // The wait for the spooler, then the questions about the printer each
    // within a limit of their own: a spooler that stops answering between
    // them fails the print in time instead of holding the render thread.
    Spooler *spooler = Spooler::instance();
    // The whole loop shares one budget: each wait gets what is left of it, so with waitMs 10000
    // and 7000 ms spent, the next wait gets 3000 ms.
    const int waitMs = Spooler::printWaitMs();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (!spooler->waitForAnswer(int(waitMs - waited.elapsed()))) {
            const QString reason = Spooler::lastError();
            qCritical().noquote() << QStringLiteral("The spooler did not answer within %1 ms: %2")
                                         .arg(waited.elapsed())
                                         .arg(reason);
            task()->fail(Error::spoolerAway(reason));
            return false;
        }
        // What the wait met is not what the questions meet.
        Spooler::setLastError(QString());
        // Each round's questions about the printer are bounded by a fresh command limit.
        const SpoolerDeadline deadline(Spooler::commandLimitMs());
        PrinterInfoEx queue(task()->printerName());
        if (queue.isValid()) {
            m_queueLayout = queue.currentPageLayout();
            // Success when the paper was read, or when it was not but the spooler did answer; the
            // writer then keeps its own page layout.
            if (m_queueLayout || !Spooler::lastErrorIsUnanswered())
                return true;
        }
        // An invalid queue or an error that is not silence means the printer is unknown: the loop
        // is left for failInvalidPrinter.
        if (!Spooler::lastErrorIsUnanswered())
            break;
        // Gone meanwhile: waited for again while the print may wait.
        if (waited.elapsed() >= waitMs) {
            const QString reason = Spooler::lastError();
            qCritical().noquote() << "The spooler stopped answering about the printer:" << reason;
            task()->fail(Error::spoolerAway(reason));
            return false;
        }
    }
    qDebug() << "Failed to get printer info.";
    failInvalidPrinter();
    return false;
}

bool RenderPagedPaintDevice::renderOnTaskPrinter(const QString &path,
                                                 const std::function<void(QPdfWriter &)> &printerInit)
{
    // Cleared first, so that a layout read for an earlier task of this renderer is never applied.
    m_queueLayout.reset();
    if (!readQueueLayout())
        return false;
    // A plain PDF keeps the paper exactly, and making it asks the spooler
    // nothing.
    WholeFile output(path);
    if (!output.open(QIODevice::WriteOnly)) {
        qCritical() << "Failed to make the print document" << path << output.errorString();
        return false;
    }
    bool rendered = false;
    {
        // The writer is scoped so it is destroyed before output; m_output is set only while
        // rendering, so deliver commits just this file.
        QPdfWriter device(&output);
        printerInit(device);
        m_output = &output;
        rendered = renderPagedPaintDevice(&device);
        m_output = nullptr;
    }
    return rendered;
}

void RenderPagedPaintDevice::failInvalidPrinter()
{
    qCritical() << "Failed to init printer" << task()->printerName();
    Error gone(Error::InvalidPrinter);
    gone.setDetail(QT_TRANSLATE_NOOP("QObject", "the spooler no longer knows printer %1: it was removed as the "
                                                "task was drawn"),
                   {task()->printerName()});
    task()->fail(gone);
}
