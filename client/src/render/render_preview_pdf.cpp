/*
 * Renders a preview into a PDF file through a QPdfWriter at the printer's resolution. The file is
 * a WholeFile, so a write that fails part way leaves no file behind, and deliver() commits it.
 */
#include "render_preview_pdf.h"

#include "print_task_preview.h"
#include "printer/printer.h"
#include "whole_file.h"

#include <QDebug>
#include <QPdfWriter>

bool RenderPreviewPdf::render()
{
    const QString path = outputFileName(QStringLiteral(".pdf"), 0);
    addOutputFile(path);
    WholeFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCritical() << "Failed to open pdf file" << path << file.errorString();
        return false;
    }
    // deliver() reaches the file only through this pointer. It points at a local, so it is cleared
    // before the file goes out of scope.
    m_file = &file;
    bool rendered = false;
    {
        QPdfWriter writer(&file);
        writer.setResolution(printer()->resolution());
        rendered = renderPagedPaintDevice(&writer);
    }
    m_file = nullptr;
    if (!rendered) {
        qCritical() << "Failed to render pdf.";
        return false;
    }
    return true;
}

bool RenderPreviewPdf::deliver(QPagedPaintDevice *)
{
    // Before the task answers with the file's URL.
    if (m_file->commit())
        return true;
    qCritical() << "Failed to save pdf file" << m_file->fileName() << m_file->errorString();
    return false;
}

void RenderPreviewPdf::addOutputFile(const QString &path)
{
    if (auto *preview = qobject_cast<PrintTaskPreview *>(task()))
        preview->addOutputFile(path);
}
