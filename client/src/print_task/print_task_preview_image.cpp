/*
 * Sets up an image preview task with its own print data type and an image renderer, and builds the
 * answer from the files that renderer added.
 */
#include "print_task_preview_image.h"

#include "render_preview_image.h"

#include <QJsonArray>

namespace {
constexpr int PageImageData = 1;
}

PrintTaskPreviewImage::PrintTaskPreviewImage(const TaskData &taskData, PrintingService *service,
                                             Printer *printer)
    : PrintTaskPreview(taskData, service, printer)
{
    setPrintDataType(PageImageData);
    setRenderer(new RenderPreviewImage(this));
}

PrintTaskPreviewImage::~PrintTaskPreviewImage()
{
    // qobject_cast gives null for any other renderer, so only an image renderer is waited for.
    if (auto *images = qobject_cast<RenderPreviewImage *>(renderer()))
        images->waitForPages();
}

QJsonObject PrintTaskPreviewImage::previewResponse() const
{
    QJsonObject response = buildPrintResponse();
    QJsonArray urls;
    for (const QString &file : outputFiles()) {
        // Empty paths are skipped, so the array can be shorter than the output file list.
        if (!file.isEmpty())
            urls.append(fileUrl(file));
    }
    response.insert(QStringLiteral("previewImage"), urls);
    return response;
}
