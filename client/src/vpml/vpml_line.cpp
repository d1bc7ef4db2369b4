/*
 * Draws a single styled line segment that is stored relative to the element's own box, so the
 * element can be placed and sized like any other.
 */
#include "vpml_line.h"

#include <QPainter>

VPMLLine::VPMLLine()
{
    // One point, in double precision here unlike the other shapes.
    m_pen.setWidth(25.4 / 72);
}

VPMLLine::~VPMLLine() = default;

void VPMLLine::draw(QPainter &painter, const QRectF &rect, double scale)
{
    // Qt would draw a zero-width pen as a hairline.
    if (!m_pen.isVisible())
        return;
    painter.save();
    painter.setPen(m_pen.pen(scale));
    // The line is kept relative to the element's corner, so it is moved onto the drawing rect
    // before being scaled to device units.
    const QLineF onPage = m_line.translated(rect.topLeft());
    painter.drawLine(onPage.p1() * scale, onPage.p2() * scale);
    painter.restore();
}

void VPMLLine::setStyle(const QStringRef &key, const QStringRef &value)
{
    if (key == QLatin1String("lineColor"))
        m_pen.setColor(parseColor(value));
    else if (key == QLatin1String("lineWidth"))
        m_pen.setWidth(parseLength(value, Point));
    else if (key == QLatin1String("lineType"))
        m_pen.setStyle(parseLineStyle(value));
}

void VPMLLine::setPoints(const QStringRef &startX, const QStringRef &startY, const QStringRef &endX,
                         const QStringRef &endY)
{
    const QPointF start(parseLength(startX, Millimetre), parseLength(startY, Millimetre));
    const QPointF end(parseLength(endX, Millimetre), parseLength(endY, Millimetre));
    const QRectF bounds = QRectF(start, end).normalized();
    placeAt(bounds.topLeft());
    // Example: a start of (30, 10) and an end of (10, 20) place the element at (10, 10) with size
    // 20 x 10, and keep the line from (20, 0) to (0, 10), so its direction survives normalizing.
    m_line = QLineF(start, end).translated(-bounds.topLeft());
    setSize(bounds.size());
}
