#include "render_via_printer.h"

#include "log_excerpt.h"
#include "print_task.h"
#include "printer/printer.h"
#include "printer_info_ex.h"

#include <QDebug>
#include <QPdfWriter>
#include <QPrinter>
#include <QTemporaryFile>

RenderViaPrinter::RenderViaPrinter(PrintTask *task) : RenderPagedPaintDevice(task) { }

RenderViaPrinter::~RenderViaPrinter() = default;

void RenderViaPrinter::printerInit(QPdfWriter &device)
{
    applyPrinterSettings(device);
    logPrinterLayout(device);
}

bool RenderViaPrinter::render()
{
    // The document is written here and sent as one job once whole, so a
    // job the spooler refuses fails the task. The output folder is emptied
    // at start, so a document left behind by a run that was killed goes
    // with the next one.
    m_document = std::make_unique<QTemporaryFile>(outputFileName(QStringLiteral(".XXXXXX.pdf"), 0));
    if (!m_document->open()) {
        qCritical() << "Failed to make the print document:" << m_document->errorString();
        m_document.reset();
        return false;
    }
    m_document->close();
    const bool rendered
        = renderOnTaskPrinter(m_document->fileName(), [this](QPdfWriter &device) { printerInit(device); });
    m_document.reset();
    return rendered;
}

SpoolerDocumentOptions RenderViaPrinter::jobOptions(const QPdfWriter &device) const
{
    const QPageLayout layout = device.pageLayout();
    SpoolerDocumentOptions options;
    options.format = QStringLiteral("application/pdf");
    options.paper = layout.pageSize().size(QPageSize::Millimeter);
    options.landscape = layout.orientation() == QPageLayout::Landscape;
    // From the settings: a PDF carries no duplex mode.
    const auto duplex = static_cast<QPrinter::DuplexMode>(printer()->duplexMode());
    options.duplex = duplex != QPrinter::DuplexNone;
    options.duplexLongEdge = duplex == QPrinter::DuplexLongSide
        || (duplex == QPrinter::DuplexAuto && !options.landscape);
    return options;
}

bool RenderViaPrinter::deliver(QPagedPaintDevice *device)
{
    const auto *writer = dynamic_cast<QPdfWriter *>(device);
    if (!RenderPagedPaintDevice::deliver(device))
        return false;
    if (!m_document || !writer)
        return true;
    if (!m_document->open()) {
        qCritical() << "Failed to read the print document:" << m_document->errorString();
        return false;
    }
    const QByteArray document = m_document->readAll();
    m_document->close();

    if (!PrinterInfoEx(task()->printerName()).printDocument(writer->title(), document, jobOptions(*writer))) {
        const QString reason = Spooler::lastError();
        qCritical().noquote()
            << QStringLiteral("The spooler did not take the job of task %1: %2").arg(logExcerpt(task()->taskID()), reason);
        if (Spooler::lastErrorIsUnanswered()) {
            task()->fail(Error::spoolerAway(reason));
        } else {
            // The spooler's reason does not always name the queue.
            Error error(Error::RenderingFailure);
            error.setDetail(QT_TRANSLATE_NOOP("QObject", "printer %1 did not take the job: %2"),
                            {task()->printerName(), reason});
            task()->fail(error);
        }
        return false;
    }
    return true;
}
