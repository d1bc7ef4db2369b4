#pragma once

// What rendering tests read back: where the ink of a page lies, and the
// pages of a written PDF.

#include "test_pictures.h"

#include <poppler-qt5.h>

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QVector>

#include <memory>

// Millimetres of the dark pixels' bounding box.
inline QRectF inkBounds(const QImage &image, double factor)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                bounds |= QRect(x, y, 1, 1);
    return QRectF(bounds.x() / factor, bounds.y() / factor, bounds.width() / factor, bounds.height() / factor);
}

// Whether two boxes in millimetres agree within tolerance on every edge.
inline bool sameBox(const QRectF &actual, const QRectF &expected, double tolerance)
{
    return qAbs(actual.left() - expected.left()) < tolerance && qAbs(actual.top() - expected.top()) < tolerance
        && qAbs(actual.right() - expected.right()) < tolerance
        && qAbs(actual.bottom() - expected.bottom()) < tolerance;
}

inline QString describeBox(const QRectF &box)
{
    return QStringLiteral("%1, %2 size %3 x %4 mm").arg(box.left()).arg(box.top()).arg(box.width()).arg(box.height());
}

// A PDF as poppler reads it; every page is rendered to a PNG named
// <name>_<page> for inspection.
class PdfPages
{
public:
    PdfPages(const QByteArray &pdf, const QString &name, int dpi)
        : m_document(Poppler::Document::loadFromData(pdf))
    {
        if (!m_document || m_document->isLocked())
            return;
        for (int index = 0; index < m_document->numPages(); ++index) {
            const std::unique_ptr<Poppler::Page> page(m_document->page(index));
            m_sizes.append(page->pageSizeF() * 25.4 / 72);
            m_images.append(page->renderToImage(dpi, dpi));
            TestPictures::saveImage(m_images.last(), name + QLatin1Char('_') + QString::number(index));
        }
    }

    bool isValid() const { return m_document && !m_document->isLocked(); }
    int count() const { return m_sizes.size(); }
    // Millimetres.
    QSizeF size(int index) const { return m_sizes.at(index); }
    QImage image(int index) const { return m_images.at(index); }

private:
    std::unique_ptr<Poppler::Document> m_document;
    QVector<QSizeF> m_sizes;
    QVector<QImage> m_images;
};
