#pragma once

#include "vpml_borders.h"
#include "vpml_element.h"

#include <QLineF>

// A straight line between two points. The element is placed at the upper
// left corner of the points' bounding box and keeps the line relative to it.
class VPMLLine : public VPMLElement
{
public:
    VPMLLine();
    ~VPMLLine() override;

    void draw(QPainter &painter, const QRectF &rect, double scale) override;
    void setStyle(const QStringRef &key, const QStringRef &value) override;

    // Lengths in mm by default.
    void setPoints(const QStringRef &startX, const QStringRef &startY, const QStringRef &endX,
                   const QStringRef &endY);

    QLineF line() const { return m_line; }
    const BorderSide &pen() const { return m_pen; }

private:
    BorderSide m_pen;
    QLineF m_line;
};
