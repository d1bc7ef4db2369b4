#pragma once

#include "vpml_element.h"

#include <QColor>
#include <QPen>

// One border line: a Qt pen style, a width in mm and a colour.
class BorderSide
{
public:
    int style() const { return m_style; }
    void setStyle(int style) { m_style = style; }
    double width() const { return m_width; }
    void setWidth(double width) { m_width = width; }
    QColor color() const { return m_color; }
    void setColor(const QColor &color) { m_color = color; }

    // A colour that could not be read means no line, as it means no fill.
    bool isVisible() const { return m_width > 0 && m_color.isValid(); }
    // The pen for a device with scale device units per mm.
    QPen pen(double scale) const;

private:
    int m_style = Qt::SolidLine;
    double m_width = 0;
    QColor m_color = Qt::black;
};

// The four border lines of a box. Style keys begin with "border"; their
// ending ("Style", "Width", "Color") says what the value sets, and the value
// may name each side (top, right, bottom, left as for margins).
class VPMLBorders : public VPMLElement
{
public:
    // Copied whole when a box is cut into parts.
    VPMLBorders() = default;
    VPMLBorders(const VPMLBorders &) = default;
    VPMLBorders &operator=(const VPMLBorders &) = default;
    ~VPMLBorders() override;

    // Lines lie on the edges of rect (mm), so half of each width falls outside.
    void draw(QPainter &painter, const QRectF &rect, double scale) override;
    void setStyle(const QStringRef &key, const QStringRef &value) override;

    const BorderSide &left() const { return m_left; }
    const BorderSide &right() const { return m_right; }
    const BorderSide &top() const { return m_top; }
    const BorderSide &bottom() const { return m_bottom; }

    // The ending of key ("Style", "Width" in pt by default, "Color") says
    // what value sets; any other key changes nothing.
    static void setSideStyle(BorderSide &side, const QStringRef &key, const QStringRef &value);

private:

    BorderSide m_left;
    BorderSide m_right;
    BorderSide m_top;
    BorderSide m_bottom;
};
