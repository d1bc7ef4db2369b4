#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>

// Rasterises the pages of a PDF held in memory.
class PdfRasteriser
{
public:
    virtual ~PdfRasteriser() = default;

    // Null for bytes that are not a readable PDF, or a locked one.
    static std::unique_ptr<PdfRasteriser> open(const QByteArray &bytes);

    virtual int pageCount() const = 0;
    // Draws the whole page scaled to exactly the image's size over what the
    // image holds; false for a page that does not exist or cannot be drawn.
    virtual bool renderPage(int index, QImage &image) const = 0;
};
