#include "vpml_rich_text.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintDevice>
#include <QPainter>
#include <QTextDocument>
#include <QUrl>

namespace {

// Resolves images and style sheets from data URLs only; everything else
// (local files, Qt resources, relative names) stays unresolved.
class DataUrlDocument : public QTextDocument
{
public:
    // Laid out for the device, so fonts get its resolution.
    explicit DataUrlDocument(QPaintDevice *device) { documentLayout()->setPaintDevice(device); }

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
            return QVariant();
        return QTextDocument::loadResource(type, name);
    }
};

} // namespace

VPMLRichText::~VPMLRichText() = default;

void VPMLRichText::draw(QPainter &painter, const QRectF &rect, double scale)
{
    QRectF box = scaledRect(rect, scale);
    if (m_declaredSize.width() > 0)
        box.setWidth(m_declaredSize.width() * scale);
    if (m_declaredSize.height() > 0)
        box.setHeight(m_declaredSize.height() * scale);

    DataUrlDocument document(painter.device());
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
    // mm per device unit, in single precision.
    const int dpi = device ? device->logicalDpiY() : 96;
    const double mmPerUnit = double(25.4f / float(dpi));
    DataUrlDocument document(device);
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
