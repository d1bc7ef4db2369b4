#include "render_printout_pdf.h"

#include "data_content.h"
#include "log_excerpt.h"
#include "pdf_rasteriser.h"
#include "print_document.h"
#include "print_task.h"
#include "process_period.h"
#include "template_resource.h"

#include <QDebug>
#include <QPagedPaintDevice>
#include <QPainter>

bool RenderPrintoutPdf::print(PrintTask *task, QPagedPaintDevice *device)
{
    ProcessPeriod period(QStringLiteral("print pdf"));
    period.log(QStringLiteral("begin"));
    // The paper's own size: the layout's rectangles are rounded to points.
    const QPageLayout layout = device->pageLayout();
    QSizeF paper = layout.pageSize().size(QPageSize::Millimeter);
    if (layout.orientation() == QPageLayout::Landscape)
        paper.transpose();
    // One image pixel is one printer dot over the whole paper.
    const float scale = float(factor());
    const float width = float(double(scale) * paper.width());
    const float height = float(double(scale) * paper.height());
    const QSize pixels{int(width), int(height)};

    for (PrintDocument *document : task->documents()) {
        for (DataContent *content : document->contents()) {
            const TemplateResource *resource = content->templateResource();
            // Opened before the painter: a painter begun on a printer always
            // submits a page, and an unreadable PDF must not print a blank one.
            const auto pdf = PdfRasteriser::open(resource ? resource->data() : QByteArray());
            if (!pdf) {
                qCritical() << "Failed to open PDF for taskID" << logExcerpt(task->taskID());
                return false;
            }
            const int pageCount = pdf->pageCount();
            if (pageCount <= 0)
                continue;

            auto painter = std::make_unique<QPainter>();
            if (!painter->begin(device)) {
                qCritical() << "Begin painter failed!";
                return false;
            }
            painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing
                                    | QPainter::SmoothPixmapTransform);
            for (int index = 0; index < pageCount; ++index) {
                QImage image(pixels, QImage::Format_RGBA8888);
                if (image.isNull()) {
                    // Abandoned like a refused page rather than ended: ending
                    // would print a partial or blank job.
                    qCritical() << "Failed to create page image for taskID" << logExcerpt(task->taskID()) << "index" << index;
                    abandon(painter);
                    return false;
                }
                image.fill(Qt::white);
                pdf->renderPage(index, image);
                if (index > 0 && !device->newPage()) {
                    qCritical() << "Failed to new page for taskID" << logExcerpt(task->taskID()) << "index" << index;
                    abandon(painter);
                    return false;
                }
                painter->drawImage(QRectF(0, 0, width, height), image);
            }
            if (!painter->end()) {
                qWarning() << "Failed to complete painting";
                return false;
            }
            if (!deliver(device))
                return false;
        }
    }
    period.log(QStringLiteral("printdf end"));
    emit task->finishRender();
    return true;
}
