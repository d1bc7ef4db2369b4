#pragma once

#include "vpml_borders.h"
#include "vpml_element.h"

#include <QColor>

// A rectangle with an optional fill and four border lines that may be
// turned about its centre. The fill is never turned.
class VPMLRect : public VPMLElement
{
public:
    VPMLRect();
    ~VPMLRect() override;

    void draw(QPainter &painter, const QRectF &rect, double scale) override;
    void setStyle(const QStringRef &key, const QStringRef &value) override;
    // The bounding box of the turned declared size.
    QSizeF measure(QPaintDevice *device, const QSizeF &offered) override;

    double rotation() const { return m_rotation; }
    QColor fillColor() const { return m_fillColor; }
    const VPMLBorders &borders() const { return m_borders; }

private:
    double m_rotation = 0;
    QColor m_fillColor;
    VPMLBorders m_borders;
};
