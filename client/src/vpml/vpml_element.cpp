/*
 * Gives every markup element its default size, placement and drawing, plus the shared readers that
 * turn markup text into millimetres, colours, Qt enum values and ints. None of these readers
 * fails: text that cannot be used falls back to 0, an invalid colour or a default. A size set by
 * setSize takes precedence in measure, and the declared size is used only when none was set. Every
 * placement setter clears the auto-placed flag that makes geometry return a null rectangle.
 */
#include "vpml_element.h"

#include <QDebug>
#include <QPaintDevice>
#include <QRegularExpression>

#include <cmath>
#include <limits>

// Ties the literal constant to the single-precision quotient, so the two cannot drift apart.
static_assert(VPMLElement::MillimetresPerPoint == double(25.4f / 72.0f),
              "the pt factor is the single-precision quotient");

VPMLElement::~VPMLElement() = default;

void VPMLElement::draw(QPainter &, const QRectF &, double)
{
    qDebug() << "Invalid draw";
}

void VPMLElement::setStyle(const QStringRef &, const QStringRef &)
{
}

QSizeF VPMLElement::measure(QPaintDevice *, const QSizeF &)
{
    // A size counts only when both sides are positive; otherwise the declared size is copied in,
    // which may itself be the unmeasured (-1, -1).
    if (!isMeasured(m_size))
        m_size = m_declaredSize;
    return m_size;
}

void VPMLElement::setSize(const QSizeF &size)
{
    m_size = size;
}

QRectF VPMLElement::geometry(QPaintDevice *device)
{
    // An auto-placed element has no box of its own yet, and the container positions it.
    if (m_autoPlaced)
        return QRectF(0, 0, 0, 0);
    return QRectF(m_position, measure(device, QSizeF(-1, -1)));
}

void VPMLElement::setText(const QString &)
{
}

void VPMLElement::setPosition(const QPointF &position)
{
    m_position = position;
    m_autoPlaced = false;
}

void VPMLElement::setDeclaredSize(const QStringRef &width, const QStringRef &height)
{
    m_declaredSize = parseSize(width, height);
}

void VPMLElement::placeAt(const QPointF &position)
{
    m_position = position;
    m_autoPlaced = false;
}

void VPMLElement::setPositionText(const QStringRef &left, const QStringRef &top)
{
    // With either coordinate missing, the position and the auto-placed flag stay unchanged.
    if (left.isEmpty() || top.isEmpty())
        return;
    m_autoPlaced = false;
    m_position = QPointF(parseLength(left, Millimetre), parseLength(top, Millimetre));
}

void VPMLElement::setDeclaredSizeValue(const QSizeF &size)
{
    m_declaredSize = size;
}

double VPMLElement::parseNumber(const QStringRef &text)
{
    // Qt also reads "inf", "nan" and overflowing exponents; none of them is a
    // usable length, angle or factor.
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

double VPMLElement::parseLength(const QStringRef &text, Unit defaultUnit)
{
    // The suffix check is case-sensitive. "12pt" gives 12 × 0.35278 ≈ 4.233 mm and "5mm" gives 5.
    // A bare "12" gives 4.233 with a Point default and 12 with a Millimetre default.
    if (text.endsWith(QLatin1String("pt")))
        return parseNumber(text.left(text.size() - 2)) * MillimetresPerPoint;
    if (text.endsWith(QLatin1String("mm")))
        return parseNumber(text.left(text.size() - 2));
    const double number = parseNumber(text);
    return defaultUnit == Point ? number * MillimetresPerPoint : number;
}

QSizeF VPMLElement::parseSize(const QStringRef &width, const QStringRef &height)
{
    return QSizeF(parseLength(width, Millimetre), parseLength(height, Millimetre));
}

double VPMLElement::parsePoints(const QStringRef &text)
{
    // Unlike parseLength, this returns points and not millimetres.
    if (text.endsWith(QLatin1String("pt")))
        return parseNumber(text.left(text.size() - 2));
    return parseNumber(text);
}

bool VPMLElement::parseBool(const QStringRef &text, bool defaultValue)
{
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return defaultValue;
}

QColor VPMLElement::parseColor(const QStringRef &text)
{
    // The pattern is anchored and allows no spaces inside the parentheses. "rgb(10,20,300)" fails
    // on 300 and gives an invalid QColor, which a border treats as no line.
    static const QRegularExpression rgbForm(
        QRegularExpression::anchoredPattern(QStringLiteral("rgb\\((\\d+),(\\d+),(\\d+)\\)")));
    const QString trimmed = text.trimmed().toString();
    const QRegularExpressionMatch match = rgbForm.match(trimmed);
    if (match.hasMatch()) {
        int components[3];
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            components[i] = match.capturedRef(i + 1).toInt(&ok);
            if (!ok || components[i] > 255)
                return QColor();
        }
        return QColor(components[0], components[1], components[2]);
    }
    // Any other form goes to Qt's named-colour parser, so an unknown name also gives an invalid
    // colour.
    QColor color;
    color.setNamedColor(trimmed);
    return color;
}

int VPMLElement::parseAlignment(const QStringRef &word)
{
    if (word == QLatin1String("left"))
        return Qt::AlignLeft;
    if (word == QLatin1String("right"))
        return Qt::AlignRight;
    if (word == QLatin1String("center"))
        return Qt::AlignHCenter;
    if (word == QLatin1String("top"))
        return Qt::AlignTop;
    if (word == QLatin1String("bottom"))
        return Qt::AlignBottom;
    if (word == QLatin1String("middle"))
        return Qt::AlignVCenter;
    return 0;
}

int VPMLElement::parseDirection(const QStringRef &word)
{
    if (word == QLatin1String("ltr"))
        return Qt::LeftToRight;
    if (word == QLatin1String("rtl"))
        return Qt::RightToLeft;
    return Qt::LayoutDirectionAuto;
}

int VPMLElement::parseOrientation(const QStringRef &word)
{
    return word == QLatin1String("vertical") ? Qt::Vertical : Qt::Horizontal;
}

int VPMLElement::parseLineStyle(const QStringRef &word)
{
    if (word == QLatin1String("dashed"))
        return Qt::DashLine;
    if (word == QLatin1String("dotted"))
        return Qt::DotLine;
    return Qt::SolidLine;
}

int VPMLElement::parseFontWeight(const QStringRef &word)
{
    if (word == QLatin1String("light"))
        return 25;
    // 25, 50 and 75 match the values of QFont's Light, Normal and Bold.
    if (word == QLatin1String("bold") || word == QLatin1String("true"))
        return 75;
    return 50;
}

QVector<QStringRef> VPMLElement::expandEdgeValues(const QStringRef &text)
{
    // Pieces follow the margin pattern: "1 2 3" gives top 1, right 2, bottom 3 and left 2. Five or
    // more pieces are cut to the first four.
    QVector<QStringRef> pieces = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    switch (pieces.size()) {
    case 0:
        return pieces;
    case 1:
        return {pieces[0], pieces[0], pieces[0], pieces[0]};
    case 2:
        return {pieces[0], pieces[1], pieces[0], pieces[1]};
    case 3:
        return {pieces[0], pieces[1], pieces[2], pieces[1]};
    default:
        pieces.resize(4);
        return pieces;
    }
}

int VPMLElement::toInt(double value)
{
    if (std::isnan(value))
        return 0;
    // int's maximum and minimum are exact in a double, so the comparisons clamp without overflow.
    // Values in range are truncated toward zero, so -2.7 gives -2.
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

QPolygonF VPMLElement::rotatedCorners(const QRectF &rect, double angle)
{
    const double radians = angle * RadiansPerDegree;
    const double cosine = std::cos(radians);
    const double sine = std::sin(radians);
    const QPointF centre = rect.center();
    QPolygonF corners;
    // Each corner's offset from the centre is turned by the angle and added back to the centre.
    for (const QPointF &corner : {rect.topLeft(), rect.topRight(), rect.bottomRight(), rect.bottomLeft()}) {
        const double dx = corner.x() - centre.x();
        const double dy = corner.y() - centre.y();
        corners << QPointF(centre.x() + dx * cosine + dy * sine, centre.y() + dy * cosine - dx * sine);
    }
    return corners;
}

QSizeF VPMLElement::rotatedSize(const QSizeF &size, double angle)
{
    // Turns under 0.0001 degrees keep the size as it is. Otherwise the size is the bounding box of
    // the turned corners, so 20×10 at 90 degrees gives about 10×20.
    if (std::abs(angle) < MinimumRotation)
        return size;
    return rotatedCorners(QRectF(QPointF(0, 0), size), angle).boundingRect().size();
}

QRectF VPMLElement::scaledRect(const QRectF &rect, double factor)
{
    return QRectF(rect.x() * factor, rect.y() * factor, rect.width() * factor, rect.height() * factor);
}

double VPMLElement::millimetresPerDeviceUnit(const QPaintDevice *device)
{
    // With no device, 96 dpi gives 25.4 / 96 ≈ 0.2646 mm per unit. The quotient is taken in float
    // and then widened.
    const int dpi = device ? device->logicalDpiY() : 96;
    return double(25.4f / float(dpi));
}
