#pragma once

#include "print_task_preview.h"

// A preview as one PDF file, its pages painted as vectors.
class PrintTaskPreviewPdf : public PrintTaskPreview
{
    Q_OBJECT
public:
    PrintTaskPreviewPdf(const TaskData &taskData, PrintingService *service, Printer *printer);

    // "previewURL": the URL of the one file.
    QJsonObject previewResponse() const override;
};
