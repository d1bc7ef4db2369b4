#pragma once

#include <QColor>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringRef>
#include <QVector>

class QPaintDevice;
class QPainter;

// Base of every page-markup object. Geometry is in millimetres; only drawing
// converts to device units with the scale (device units per mm) it is given.
// Values read from markup never fail: anything unusable falls back.
class VPMLElement
{
public:
    enum Unit { Millimetre, Point };

    // 25.4 / 72 in single precision, widened: markup lengths in pt are
    // converted with exactly this factor.
    static constexpr double MillimetresPerPoint = 0.35277777910232544;
    static constexpr double RadiansPerDegree = 0.017453292519943295;
    // Turns smaller than this count as none.
    static constexpr double MinimumRotation = 0.0001;

    VPMLElement() = default;
    VPMLElement(const VPMLElement &) = default;
    VPMLElement &operator=(const VPMLElement &) = default;
    virtual ~VPMLElement();

    // rect is the element's box in mm in page coordinates.
    virtual void draw(QPainter &painter, const QRectF &rect, double scale);
    virtual void setStyle(const QStringRef &key, const QStringRef &value);
    // offered is the room the container gives (-1 where it gives none).
    virtual QSizeF measure(QPaintDevice *device, const QSizeF &offered);
    virtual void setSize(const QSizeF &size);
    // The box a container draws a leaf in; null while the leaf is unplaced.
    virtual QRectF geometry(QPaintDevice *device);
    virtual void setText(const QString &text);
    virtual void setPosition(const QPointF &position);
    virtual void setDeclaredSize(const QStringRef &width, const QStringRef &height);

    // Never overridden: a container placed this way does not add its margin.
    void placeAt(const QPointF &position);
    // Both texts must be given, else the element stays auto-placed.
    void setPositionText(const QStringRef &left, const QStringRef &top);
    void setDeclaredSizeValue(const QSizeF &size);

    QPointF position() const { return m_position; }
    QSizeF declaredSize() const { return m_declaredSize; }
    bool isAutoPlaced() const { return m_autoPlaced; }

    // Shared value readers.
    static double parseNumber(const QStringRef &text);
    static double parseLength(const QStringRef &text, Unit defaultUnit);
    static QSizeF parseSize(const QStringRef &width, const QStringRef &height);
    static double parsePoints(const QStringRef &text);
    static bool parseBool(const QStringRef &text, bool defaultValue);
    static QColor parseColor(const QStringRef &text);
    static int parseAlignment(const QStringRef &word);
    static int parseDirection(const QStringRef &word);
    static int parseOrientation(const QStringRef &word);
    static int parseLineStyle(const QStringRef &word);
    static int parseFontWeight(const QStringRef &word);
    // Widens "a [b [c [d]]]" to four pieces: top, right, bottom, left.
    static QVector<QStringRef> expandEdgeValues(const QStringRef &text);

    // Every double that markup turns into an int goes through here: the value
    // is truncated, NaN gives 0 and anything out of range is held at the
    // nearest int, so no conversion is undefined.
    static int toInt(double value);
    // Millimetres per device unit of the device (96 dpi without one), in
    // single precision like the other markup constants.
    static double millimetresPerDeviceUnit(const QPaintDevice *device);

    // Turns are about the rectangle's centre, in degrees, clockwise on a
    // y-down page.
    static QPolygonF rotatedCorners(const QRectF &rect, double angle);
    static QSizeF rotatedSize(const QSizeF &size, double angle);
    static QRectF scaledRect(const QRectF &rect, double factor);

protected:
    static bool isMeasured(const QSizeF &size) { return size.width() > 0 && size.height() > 0; }

    QSizeF m_size{-1, -1};
    QPointF m_position{0, 0};
    QSizeF m_declaredSize{-1, -1};
    bool m_autoPlaced = true;
};
