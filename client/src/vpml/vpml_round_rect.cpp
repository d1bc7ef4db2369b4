#include "vpml_round_rect.h"

#include <QPainter>

VPMLRoundRect::~VPMLRoundRect() = default;

void VPMLRoundRect::draw(QPainter &painter, const QRectF &rect, double scale)
{
    const bool declared = m_declaredSize.width() > 0 && m_declaredSize.height() > 0;
    const QRectF box = scaledRect(declared ? QRectF(rect.topLeft(), m_declaredSize) : rect, scale);

    // Qt's relative radii are percent of half a side, so the corners get the
    // radius in mm. Without a declared size the corners are square: there is
    // no side to relate the radius to.
    const double xRadius = declared ? m_radius / m_declaredSize.width() * 200 : 0;
    const double yRadius = declared ? m_radius / m_declaredSize.height() * 200 : 0;

    painter.save();
    m_outline.apply(painter, scale);
    painter.translate(box.center());
    painter.drawRoundedRect(QRectF(-box.width() / 2, -box.height() / 2, box.width(), box.height()),
                            xRadius, yRadius, Qt::RelativeSize);
    painter.restore();
}

void VPMLRoundRect::setStyle(const QStringRef &key, const QStringRef &value)
{
    m_outline.setStyle(key, value);
}

void VPMLRoundRect::setRadius(const QStringRef &radius)
{
    m_radius = parseLength(radius, Millimetre);
}
