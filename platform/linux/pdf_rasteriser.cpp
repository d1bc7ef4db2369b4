/*
 * Rasterises PDF pages with Poppler. open() loads a document from bytes and refuses it when
 * loading fails or the document is locked; otherwise it wraps the document in a PopplerRasteriser
 * that owns it. renderPage() scales one page to fill the caller's image, renders that region and
 * paints it over the image at its origin.
 */
#include "pdf_rasteriser.h"

#include <poppler-qt5.h>

#include <QPainter>

namespace {

class PopplerRasteriser : public PdfRasteriser
{
public:
    explicit PopplerRasteriser(std::unique_ptr<Poppler::Document> document)
        : m_document(std::move(document))
    {
        // The hints and the white paper are set once on the document, so every later render of its
        // pages uses them.
        m_document->setRenderHint(Poppler::Document::Antialiasing);
        m_document->setRenderHint(Poppler::Document::TextAntialiasing);
        m_document->setPaperColor(Qt::white);
    }

    int pageCount() const override { return m_document->numPages(); }

    bool renderPage(int index, QImage &image) const override
    {
        // A null image has no size to scale to, so it is refused before any page is loaded.
        if (index < 0 || index >= pageCount() || image.isNull())
            return false;
        const std::unique_ptr<Poppler::Page> page(m_document->page(index));
        if (!page)
            return false;
        const QSizeF points = page->pageSizeF();
        // A zero width or height would make a divisor of zero in the resolutions below.
        if (points.isEmpty())
            return false;
        // The resolutions that stretch the page to the image; the region
        // asked for keeps the result exact where they round.
        const double xDpi = 72.0 * image.width() / points.width();
        const double yDpi = 72.0 * image.height() / points.height();
        // For a 595 × 842 point page and a 1190 × 1684 image, both resolutions come to 144 dpi,
        // twice Poppler's 72 per inch.
        const QImage rendered = page->renderToImage(xDpi, yDpi, 0, 0, image.width(), image.height());
        if (rendered.isNull())
            return false;
        QPainter painter(&image);
        // The render is painted onto the image rather than assigned to it, so the caller's image
        // keeps its own format and size.
        painter.drawImage(QPoint(0, 0), rendered);
        return true;
    }

private:
    std::unique_ptr<Poppler::Document> m_document;
};

} // namespace

std::unique_ptr<PdfRasteriser> PdfRasteriser::open(const QByteArray &bytes)
{
    std::unique_ptr<Poppler::Document> document(Poppler::Document::loadFromData(bytes));
    if (!document || document->isLocked())
        return nullptr;
    return std::make_unique<PopplerRasteriser>(std::move(document));
}
