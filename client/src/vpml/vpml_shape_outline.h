#pragma once

#include "vpml_borders.h"

#include <QColor>
#include <QStringRef>

class QPainter;

// Border line and optional fill of a closed shape (circles, rounded
// rectangles), set by the style keys "borderColor", "borderWidth" (pt by
// default), "borderStyle" and "fillColor".
class VPMLShapeOutline
{
public:
    VPMLShapeOutline();

    // Keys other than the four above are ignored.
    void setStyle(const QStringRef &key, const QStringRef &value);
    // Sets the pen, and a solid brush when there is a fill; without a fill
    // the painter's brush is left as it is.
    void apply(QPainter &painter, double scale) const;

    const BorderSide &border() const { return m_border; }
    QColor fillColor() const { return m_fillColor; }

private:
    BorderSide m_border;
    QColor m_fillColor;
};
