#include "render_preview_pdf.h"

#include "print_task_preview.h"
#include "printer/printer.h"

#include <QDebug>
#include <QPdfWriter>

bool RenderPreviewPdf::render()
{
    const QString path = outputFileName(QStringLiteral(".pdf"), 0);
    QPdfWriter writer(path);
    writer.setResolution(printer()->resolution());
    addOutputFile(path);
    if (!renderPagedPaintDevice(&writer)) {
        qCritical() << "Failed to render pdf.";
        return false;
    }
    return true;
}

void RenderPreviewPdf::addOutputFile(const QString &path)
{
    if (auto *preview = qobject_cast<PrintTaskPreview *>(task()))
        preview->addOutputFile(path);
}
