/*
 * Sets up a PDF preview with vector print data and a PDF renderer, and answers with the URL of its
 * one output file.
 */
#include "print_task_preview_pdf.h"

#include "render_preview_pdf.h"

#include <QtDebug>

namespace {
constexpr int VectorData = 0;
}

PrintTaskPreviewPdf::PrintTaskPreviewPdf(const TaskData &taskData, PrintingService *service, Printer *printer)
    : PrintTaskPreview(taskData, service, printer)
{
    setPrintDataType(VectorData);
    setRenderer(new RenderPreviewPdf(this));
}

QJsonObject PrintTaskPreviewPdf::previewResponse() const
{
    QJsonObject response = buildPrintResponse();
    const QStringList files = outputFiles();
    // Any other count, none or several, leaves out "previewURL" and only logs the list; the answer
    // is still returned.
    if (files.size() == 1)
        response.insert(QStringLiteral("previewURL"), fileUrl(files.first()));
    else
        qWarning() << "Invalid pdf file name:" << files;
    return response;
}
