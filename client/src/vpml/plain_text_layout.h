#pragma once

#include <QRectF>
#include <QString>
#include <QTextLayout>

class QColor;
class QFont;
class QPaintDevice;
class QPainter;
class QTextOption;

// One paragraph of plain text laid out straight through QTextLayout, each
// line placed and widened as Qt's document layout does it for a document
// of that one paragraph without margins. It gives a document's lines at a
// fraction of the cost of building the document.
class PlainTextLayout
{
public:
    // Whether text is one paragraph that the document would lay out as it
    // stands: no line or paragraph break, tab, control or object character.
    static bool suits(const QString &text);

    // Lines of at most width device units (width > 0) on device.
    PlainTextLayout(const QString &text, const QFont &font, const QTextOption &option, double width,
                    QPaintDevice *device);

    // As the document reports its block's bounding rectangle.
    QRectF boundingRect() const { return m_layout.boundingRect(); }
    // Draws the lines with their top left at the painter's origin.
    void draw(QPainter &painter, const QColor &color) const;

private:
    QTextLayout m_layout;
};
