/*
 * Gathers four style keys into a border line and a fill colour, which apply later sets on a
 * painter before a closed shape is drawn.
 */
#include "vpml_shape_outline.h"

#include "vpml_element.h"

#include <QPainter>

VPMLShapeOutline::VPMLShapeOutline()
{
    // Until borderWidth is set, the border is one point wide, held in millimetres.
    m_border.setWidth(VPMLElement::MillimetresPerPoint);
}

void VPMLShapeOutline::setStyle(const QStringRef &key, const QStringRef &value)
{
    // A bad colour value gives an invalid fill, which apply then leaves out.
    if (key == QLatin1String("borderColor"))
        m_border.setColor(VPMLElement::parseColor(value));
    else if (key == QLatin1String("borderWidth"))
        m_border.setWidth(VPMLElement::parseLength(value, VPMLElement::Point));
    else if (key == QLatin1String("borderStyle"))
        m_border.setStyle(VPMLElement::parseLineStyle(value));
    else if (key == QLatin1String("fillColor"))
        m_fillColor = VPMLElement::parseColor(value);
}

void VPMLShapeOutline::apply(QPainter &painter, double scale) const
{
    // Qt would draw a zero-width pen as a hairline; a border of width 0 is none.
    if (m_border.isVisible())
        painter.setPen(m_border.pen(scale));
    else
        painter.setPen(Qt::NoPen);
    if (m_fillColor.isValid())
        painter.setBrush(m_fillColor);
}
