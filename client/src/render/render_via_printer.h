#pragma once

#include "render_paged_paint_device.h"
#include "spooler.h"

#include <memory>

class QPdfWriter;
class QTemporaryFile;

// Prints the task's pages as a job on the task's printer.
class RenderViaPrinter : public RenderPagedPaintDevice
{
    Q_OBJECT
public:
    explicit RenderViaPrinter(PrintTask *task);
    ~RenderViaPrinter() override;

    // Prepares a device from the printer's settings; the job is named after
    // the task, which the job monitor matches.
    void printerInit(QPdfWriter &device);
    // Paints the pages into a document that goes to the spooler as one job
    // once complete, so a job the spooler refuses fails the task.
    bool render() override;

protected:
    // How the spooler is to print the finished document.
    SpoolerDocumentOptions jobOptions(const QPdfWriter &device) const;
    bool deliver(QPagedPaintDevice *device) override;

private:
    std::unique_ptr<QTemporaryFile> m_document;
};
