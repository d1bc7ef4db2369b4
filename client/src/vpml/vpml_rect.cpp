#include "vpml_rect.h"

#include <QPainter>

VPMLRect::VPMLRect()
{
    // One point, solid, black on all four sides unless the style says more.
    const struct {
        QString key;
        QString value;
    } defaults[] = {
        {QStringLiteral("borderWidth"), QStringLiteral("0.3528mm")},
        {QStringLiteral("borderStyle"), QStringLiteral("solid")},
        {QStringLiteral("borderColor"), QStringLiteral("#000000")},
    };
    for (const auto &pair : defaults)
        m_borders.setStyle(QStringRef(&pair.key), QStringRef(&pair.value));
}

VPMLRect::~VPMLRect() = default;

void VPMLRect::draw(QPainter &painter, const QRectF &rect, double scale)
{
    painter.save();
    QRectF box = rect;
    if (m_declaredSize.width() > 0 && m_declaredSize.height() > 0)
        box = QRectF(rect.topLeft(), m_declaredSize);
    const QRectF scaled = scaledRect(box, scale);
    if (m_fillColor.isValid())
        painter.fillRect(scaled, m_fillColor);
    painter.translate(scaled.center());
    if (m_rotation != 0)
        painter.rotate(m_rotation);
    // The container's box is the turned declared size, so turning it back
    // lays the border on the fill's outline at right angles.
    const QRectF centred(-rect.width() / 2, -rect.height() / 2, rect.width(), rect.height());
    m_borders.draw(painter, centred, scale);
    painter.restore();
}

void VPMLRect::setStyle(const QStringRef &key, const QStringRef &value)
{
    if (key == QLatin1String("rotation"))
        m_rotation = parseNumber(value);
    else if (key == QLatin1String("fillColor"))
        m_fillColor = parseColor(value);
    else if (key.startsWith(QLatin1String("border")))
        m_borders.setStyle(key, value);
}

QSizeF VPMLRect::measure(QPaintDevice *, const QSizeF &)
{
    if (!isMeasured(m_size))
        m_size = rotatedSize(m_declaredSize, m_rotation);
    return m_size;
}
