#pragma once

#include "print_task_preview.h"

class RenderPreviewImage;

// A preview as one image file per page: JPEG, or BMP when the request asks
// for "bmp".
class PrintTaskPreviewImage : public PrintTaskPreview
{
    Q_OBJECT
public:
    PrintTaskPreviewImage(const TaskData &taskData, PrintingService *service, Printer *printer);
    // Waits for pages still being painted: they read the task's documents.
    ~PrintTaskPreviewImage() override;

    // "previewImage": the URLs of the files, in page order.
    QJsonObject previewResponse() const override;
};
