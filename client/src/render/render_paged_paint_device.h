#pragma once

#include "render.h"

#include <functional>
#include <memory>

class QPagedPaintDevice;
class QPainter;
class QPrinter;

// Renderers that paint the task's pages onto a paged paint device, one
// device page per page.
class RenderPagedPaintDevice : public Render
{
    Q_OBJECT
public:
    using Render::Render;

    // Timed and logged print(); the task's finishRender() on success.
    virtual bool renderPagedPaintDevice(QPagedPaintDevice *device);
    // The page loop. A page that cannot be started or painted abandons the
    // whole document, so the device never completes it.
    virtual bool print(PrintTask *task, QPagedPaintDevice *device);
    // One page as vectors, or for page-image printing as one image.
    virtual bool printPage(PrintTask *task, QPainter &painter, VPMLPage *page);

    // Gives the device the page's own paper when the task asks for it (and
    // always in previews); otherwise the device keeps its paper.
    void updatePageLayout(VPMLPage *page, QPagedPaintDevice *device);

protected:
    // Hands a completed document on where the device does not do it
    // itself; false when it could not be.
    virtual bool deliver(QPagedPaintDevice *device);
    // Gives the document up: nothing reaches a printer and no file is left
    // that looks complete. A printer's output file is removed; a writer on
    // a device of the caller's leaves discarding it to the caller.
    static void abandon(std::unique_ptr<QPainter> &painter);
    // The printer's settings shared by every system-printer renderer: the
    // job's name, resolution, duplex, font embedding and margins.
    void applyPrinterSettings(QPrinter &printer);
    // What the printer will print on, logged once it is set up; extra ends
    // the line.
    void logPrinterLayout(QPrinter &printer, const QString &extra = QString());
    // Finds the task's printer among the system's, prepares it with
    // printerInit and paints the pages on it. An unknown or unusable
    // printer fails the task as invalid; a spooler that does not answer is
    // waited for (Spooler::printWaitMs) and then fails the task as blocked.
    bool renderOnTaskPrinter(const std::function<void(QPrinter &)> &printerInit);
    // Fails the task as an invalid printer after the log line.
    void failInvalidPrinter();
};
