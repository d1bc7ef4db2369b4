/*
 * Rich-text documents here resolve resources only from data URLs, and their images come through a
 * cache that every document laid out from the same HTML can share. loadResource sends data-URL
 * image names to DataUrlImageCache::image, which decodes each name once under its lock and keeps
 * the result even when it is null, so a broken or refused picture is not decoded again. Decoding
 * sniffs the format, cleans SVG, checks the header size against MaximumPixels, then reads through
 * the ImageBudget when there is one. The handler in the anonymous namespace sizes and paints image
 * objects only from the document's own resource lookup.
 */
#include "data_url_text_document.h"

#include "data_url.h"
#include "image_budget.h"
#include "vpml_image.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDebug>
#include <QImage>
#include <QImageReader>
#include <QPaintDevice>
#include <QPainter>
#include <QTextFormat>
#include <QTextObjectInterface>
#include <QUrl>

#include <limits>

namespace {

// Replaces Qt's own image handler, which reads any image name that is a
// file path straight from disk, bypassing loadResource.
class ResourceImageHandler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    // A given width or height replaces that side of the image's own size, and a single given side
    // rescales the other: a 200x100 image with only width 50 gets height 100*50/200 = 25, then
    // both scale by logicalDpiY/96, giving 156.25 x 78.125 at 300 dpi.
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
        // Uses the same resource lookup as intrinsicSize, so an unresolved or refused name leaves
        // the rectangle blank.
        const QImage image = imageOf(document, format.toImageFormat());
        if (!image.isNull())
            painter->drawImage(rect, image);
    }

private:
    static QImage imageOf(QTextDocument *document, const QTextImageFormat &format)
    {
        // document->resource calls loadResource for names not yet loaded, so only data URLs can
        // yield a picture; any other name gives an invalid variant, which casts to a null QImage.
        return qvariant_cast<QImage>(document->resource(QTextDocument::ImageResource, QUrl(format.name())));
    }
};

} // namespace

DataUrlImageCache::DataUrlImageCache(std::shared_ptr<ImageBudget> budget)
    : m_budget(std::move(budget))
{
}

QImage DataUrlImageCache::decode(const QUrl &name) const
{
    QByteArray payload;
    if (!DataUrl::decode(name, std::numeric_limits<qint64>::max(), payload))
        return QImage();
    QBuffer probe(&payload);
    probe.open(QIODevice::ReadOnly);
    // The format is sniffed from the bytes themselves, not from a declared media type, so the SVG
    // branch follows the actual content.
    const QByteArray format = QImageReader::imageFormat(&probe);
    probe.close();
    // What a drawing's own pictures take while it is drawn.
    qint64 pictureBytes = 0;
    if (format.startsWith("svg")) {
        // The bitmap reader's SVG loader would open the files a drawing
        // names: only a cleaned drawing reaches it, never a compressed one.
        payload = format == "svg" ? VPMLImage::svgWithoutExternalReferences(payload, 0, &pictureBytes) : QByteArray();
        if (payload.isEmpty())
            return QImage();
    }
    QBuffer buffer(&payload);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The size comes from the header, before any decoding; the product is taken in qint64 so large
    // sides cannot overflow int. For example, 5000x4000 = 20,000,000 pixels is above 16,777,216
    // and is refused.
    if (!size.isValid() || qint64(size.width()) * size.height() > MaximumPixels) {
        qWarning() << "Rich text image refused:" << size.width() << "x" << size.height()
                   << "pixels (unknown or above" << MaximumPixels << ")";
        return QImage();
    }
    // With a budget, equal payloads share one decoded image and count against the task; without
    // one, the reader decodes here directly.
    return m_budget ? m_budget->read(payload, reader, pictureBytes) : reader.read();
}

QImage DataUrlImageCache::image(const QUrl &name)
{
    const QString key = name.toString(QUrl::FullyEncoded);
    // The lock is held across decode, so documents laid out at once from the same HTML decode each
    // name only once; decoding of different names is serialized as well.
    QMutexLocker locker(&m_lock);
    const auto found = m_images.constFind(key);
    if (found != m_images.constEnd())
        return found.value();
    const QImage image = decode(name);
    // Null results are stored too, so a failing name is not decoded again.
    m_images.insert(key, image);
    return image;
}

DataUrlTextDocument::DataUrlTextDocument(QPaintDevice *device, std::shared_ptr<DataUrlImageCache> cache)
    : m_images(cache ? std::move(cache) : std::make_shared<DataUrlImageCache>())
{
    documentLayout()->setPaintDevice(device);
    // Registering for ImageObject takes the place of Qt's own image handler; the handler's parent
    // is the document, so it goes with the document.
    documentLayout()->registerHandler(QTextFormat::ImageObject, new ResourceImageHandler(this));
}

QVariant DataUrlTextDocument::loadResource(int type, const QUrl &name)
{
    // Names that are not data URLs give an invalid variant instead of reaching the base class, so
    // they stay unresolved.
    if (!DataUrl::isDataUrl(name))
        return QVariant();
    if (type == QTextDocument::ImageResource)
        return m_images->image(name);
    // Style sheets and other data-URL resources that are not images go to the base implementation.
    return QTextDocument::loadResource(type, name);
}

#include "data_url_text_document.moc"
