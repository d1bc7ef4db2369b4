#pragma once

#include "render.h"

#include <QPageLayout>

#include <functional>
#include <memory>
#include <optional>

class QPagedPaintDevice;
class QPainter;
class QPdfWriter;
class WholeFile;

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
    // itself; false when it could not be. The document of
    // renderOnTaskPrinter is written whole here, or not left at all.
    virtual bool deliver(QPagedPaintDevice *device);
    // Gives the document up: nothing reaches a printer and no file is left
    // that looks complete. A printer's output file is removed; a writer on
    // a device of the caller's leaves discarding it to the caller.
    static void abandon(std::unique_ptr<QPainter> &painter);
    // The printer's settings shared by every system-printer renderer: the
    // document's name, resolution, and the queue's paper and margins.
    void applyPrinterSettings(QPdfWriter &device);
    // What the printer will print on, logged once it is set up; extra ends
    // the line.
    void logPrinterLayout(QPdfWriter &device, const QString &extra = QString());
    // Finds the task's printer among the system's, prepares a PDF document
    // into path with printerInit and paints the pages on it. An unknown
    // printer fails the task as invalid; a spooler that does not answer is
    // waited for (Spooler::printWaitMs) and then fails the task as blocked,
    // as does one that stops answering while the printer is looked at
    // (within Spooler::commandLimitMs).
    bool renderOnTaskPrinter(const QString &path, const std::function<void(QPdfWriter &)> &printerInit);
    // Fails the task as an invalid printer after the log line.
    void failInvalidPrinter();

private:
    // Opens the task's printer and reads its paper, waiting for a spooler
    // that does not answer; false when the task failed.
    bool readQueueLayout();

    // The queue's paper and margins, read by renderOnTaskPrinter.
    std::optional<QPageLayout> m_queueLayout;
    // The document renderOnTaskPrinter is writing.
    WholeFile *m_output = nullptr;
};
