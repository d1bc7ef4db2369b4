/*
 * Draws a box's four border lines and reads its border style keys. setStyle widens the value to
 * four pieces (top, right, bottom, left) and hands each side to setSideStyle, which picks the
 * field by the key's ending. draw scales the box to device units and strokes each visible side
 * along its edge with that side's pen.
 */
#include "vpml_borders.h"

#include <QPainter>

QPen BorderSide::pen(double scale) const
{
    // The width in mm times scale gives the pen width in device units, so 0.5 mm at scale 4 gives
    // a 2-unit pen.
    return QPen(QBrush(m_color), m_width * scale, static_cast<Qt::PenStyle>(m_style));
}

VPMLBorders::~VPMLBorders() = default;

void VPMLBorders::draw(QPainter &painter, const QRectF &rect, double scale)
{
    // Saving and restoring keeps the per-side pens from leaking into whatever the painter draws
    // next.
    painter.save();
    const QRectF s = scaledRect(rect, scale);
    const struct {
        const BorderSide &side;
        QPointF from;
        QPointF to;
    } lines[] = {
        {m_left, s.topLeft(), s.bottomLeft()},
        {m_right, s.topRight(), s.bottomRight()},
        {m_top, s.topLeft(), s.topRight()},
        {m_bottom, s.bottomLeft(), s.bottomRight()},
    };
    for (const auto &line : lines) {
        if (!line.side.isVisible())
            continue;
        painter.setPen(line.side.pen(scale));
        painter.drawLine(line.from, line.to);
    }
    painter.restore();
}

void VPMLBorders::setStyle(const QStringRef &key, const QStringRef &value)
{
    const QVector<QStringRef> pieces = expandEdgeValues(value);
    // A value that is empty or only spaces changes no side; otherwise expandEdgeValues always
    // returns four pieces, so indices 0 to 3 exist.
    if (pieces.isEmpty())
        return;
    setSideStyle(m_top, key, pieces[0]);
    setSideStyle(m_right, key, pieces[1]);
    setSideStyle(m_bottom, key, pieces[2]);
    setSideStyle(m_left, key, pieces[3]);
}

void VPMLBorders::setSideStyle(BorderSide &side, const QStringRef &key, const QStringRef &value)
{
    if (key.endsWith(QLatin1String("Style")))
        side.setStyle(parseLineStyle(value));
    else if (key.endsWith(QLatin1String("Width")))
        side.setWidth(parseLength(value, Point));
    else if (key.endsWith(QLatin1String("Color")))
        side.setColor(parseColor(value));
}
