#include "data_url_text_document.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QTextFormat>
#include <QTextObjectInterface>
#include <QUrl>

namespace {

// Replaces Qt's own image handler, which reads any image name that is a
// file path straight from disk, bypassing loadResource.
class ResourceImageHandler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument *document, int, const QTextFormat &format) override
    {
        const QTextImageFormat imageFormat = format.toImageFormat();
        const QImage image = imageOf(document, imageFormat);
        QSizeF size = image.size();
        const bool hasWidth = imageFormat.hasProperty(QTextFormat::ImageWidth);
        const bool hasHeight = imageFormat.hasProperty(QTextFormat::ImageHeight);
        if (hasWidth)
            size.setWidth(imageFormat.width());
        if (hasHeight)
            size.setHeight(imageFormat.height());
        // One given side keeps the picture's proportions.
        if (hasWidth != hasHeight && !image.isNull()) {
            if (hasWidth)
                size.setHeight(image.height() * imageFormat.width() / image.width());
            else
                size.setWidth(image.width() * imageFormat.height() / image.height());
        }
        // HTML pixels are 1/96 inch, as in Qt's own handler.
        if (QPaintDevice *device = document->documentLayout()->paintDevice())
            size *= device->logicalDpiY() / 96.0;
        return size;
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int,
                    const QTextFormat &format) override
    {
        const QImage image = imageOf(document, format.toImageFormat());
        if (!image.isNull())
            painter->drawImage(rect, image);
    }

private:
    static QImage imageOf(QTextDocument *document, const QTextImageFormat &format)
    {
        const QVariant data = document->resource(QTextDocument::ImageResource, QUrl(format.name()));
        if (data.userType() == QMetaType::QByteArray)
            return QImage::fromData(data.toByteArray());
        return qvariant_cast<QImage>(data);
    }
};

} // namespace

DataUrlTextDocument::DataUrlTextDocument(QPaintDevice *device)
{
    documentLayout()->setPaintDevice(device);
    documentLayout()->registerHandler(QTextFormat::ImageObject, new ResourceImageHandler(this));
}

QVariant DataUrlTextDocument::loadResource(int type, const QUrl &name)
{
    if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
        return QVariant();
    return QTextDocument::loadResource(type, name);
}

#include "data_url_text_document.moc"
