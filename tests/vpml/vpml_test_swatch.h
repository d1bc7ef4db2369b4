#pragma once

#include "vpml_element.h"

#include <QColor>
#include <QPainter>

namespace VpmlTest {

// A leaf that fills its box with one colour and remembers the room it was
// offered.
class Swatch : public VPMLElement
{
public:
    explicit Swatch(const QSizeF &declared, const QColor &color = Qt::transparent)
        : m_color(color)
    {
        setDeclaredSizeValue(declared);
    }

    void draw(QPainter &painter, const QRectF &rect, double scale) override
    {
        painter.fillRect(scaledRect(rect, scale), m_color);
    }

    QSizeF measure(QPaintDevice *device, const QSizeF &offered) override
    {
        lastOffered = offered;
        return VPMLElement::measure(device, offered);
    }

    QSizeF lastOffered;

private:
    QColor m_color;
};

} // namespace VpmlTest
