#include "vpml_rich_text.h"

#include "data_url_text_document.h"

#include <QPaintDevice>
#include <QPainter>

VPMLRichText::~VPMLRichText() = default;

void VPMLRichText::draw(QPainter &painter, const QRectF &rect, double scale)
{
    QRectF box = scaledRect(rect, scale);
    if (m_declaredSize.width() > 0)
        box.setWidth(m_declaredSize.width() * scale);
    if (m_declaredSize.height() > 0)
        box.setHeight(m_declaredSize.height() * scale);

    DataUrlTextDocument document(painter.device());
    document.setTextWidth(box.width());
    document.setHtml(m_html);
    painter.save();
    painter.translate(box.topLeft());
    document.drawContents(&painter, QRectF(0, 0, box.width(), box.height()));
    painter.restore();
}

void VPMLRichText::setStyle(const QStringRef &, const QStringRef &)
{
}

QSizeF VPMLRichText::measure(QPaintDevice *device, const QSizeF &offered)
{
    if (isMeasured(m_size))
        return m_size;
    if (isMeasured(m_declaredSize)) {
        m_size = m_declaredSize;
        return m_size;
    }
    const double mmPerUnit = millimetresPerDeviceUnit(device);
    DataUrlTextDocument document(device);
    if (offered.width() > 0)
        document.setTextWidth(offered.width() / mmPerUnit);
    document.setHtml(m_html);
    const QSizeF laidOut = document.size();
    m_size = QSizeF((laidOut.width() + 1) * mmPerUnit, laidOut.height() * mmPerUnit);
    return m_size;
}

void VPMLRichText::setText(const QString &text)
{
    m_html = text;
}
