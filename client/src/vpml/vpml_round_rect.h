#pragma once

#include "vpml_element.h"
#include "vpml_shape_outline.h"

// A rectangle with rounded corners; the radius is a length in mm.
class VPMLRoundRect : public VPMLElement
{
public:
    ~VPMLRoundRect() override;

    void draw(QPainter &painter, const QRectF &rect, double scale) override;
    void setStyle(const QStringRef &key, const QStringRef &value) override;

    void setRadius(const QStringRef &radius);

    double radius() const { return m_radius; }
    const VPMLShapeOutline &outline() const { return m_outline; }

private:
    double m_radius = 0;
    VPMLShapeOutline m_outline;
};
