#pragma once

#include "vpml_element.h"
#include "vpml_shape_outline.h"

// A circle given by centre and radius, drawn inscribed in its box.
class VPMLCircle : public VPMLElement
{
public:
    ~VPMLCircle() override;

    void draw(QPainter &painter, const QRectF &rect, double scale) override;
    void setStyle(const QStringRef &key, const QStringRef &value) override;

    // Lengths in mm by default; places the element at the circle's box.
    void setCircle(const QStringRef &centerX, const QStringRef &centerY, const QStringRef &radius);

    QPointF center() const { return m_center; }
    double radius() const { return m_radius; }
    const VPMLShapeOutline &outline() const { return m_outline; }

private:
    QPointF m_center{0, 0};
    double m_radius = 0;
    VPMLShapeOutline m_outline;
};
