#include "vpml_circle.h"

#include <QPainter>

VPMLCircle::~VPMLCircle() = default;

void VPMLCircle::draw(QPainter &painter, const QRectF &rect, double scale)
{
    // A circle without a positive radius has no box of its own: the rectangle
    // would be the unmeasured (-1, -1) size, a phantom circle 1 mm across.
    if (!(rect.width() > 0 && rect.height() > 0))
        return;
    painter.save();
    m_outline.apply(painter, scale);
    painter.drawEllipse(scaledRect(rect, scale));
    painter.restore();
}

void VPMLCircle::setStyle(const QStringRef &key, const QStringRef &value)
{
    m_outline.setStyle(key, value);
}

void VPMLCircle::setCircle(const QStringRef &centerX, const QStringRef &centerY, const QStringRef &radius)
{
    m_center = QPointF(parseLength(centerX, Millimetre), parseLength(centerY, Millimetre));
    m_radius = parseLength(radius, Millimetre);
    placeAt(m_center - QPointF(m_radius, m_radius));
    setSize(QSizeF(2 * m_radius, 2 * m_radius));
}
