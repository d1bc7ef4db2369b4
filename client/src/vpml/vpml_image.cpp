#include "vpml_image.h"

#include "data_url_text_document.h"
#include "image_budget.h"
#include "log_excerpt.h"
#include "shared_drawing.h"
#include "url_redaction.h"
#include "vpml_parser.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>
#include <QPainter>
#include <QTextOption>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace {

// Names as written, without their namespace prefix.
QStringRef localName(const QStringRef &qualifiedName)
{
    return qualifiedName.mid(qualifiedName.lastIndexOf(QLatin1Char(':')) + 1);
}

// The reader's start tag with these attributes.
void writeStartElement(const QXmlStreamReader &reader, const QXmlStreamAttributes &attributes,
                       QXmlStreamWriter &writer)
{
    // Prefixes as written: the SVG loader finds "xlink:href" by that name.
    writer.writeStartElement(reader.qualifiedName().toString());
    for (const QXmlStreamNamespaceDeclaration &declaration : reader.namespaceDeclarations()) {
        const QString prefix = declaration.prefix().toString();
        writer.writeAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                              declaration.namespaceUri().toString());
    }
    for (const QXmlStreamAttribute &attribute : attributes)
        writer.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
}

// Nested drawings deeper than this are left out.
constexpr int maximumNesting = 8;

bool isHref(const QXmlStreamAttribute &attribute)
{
    return localName(attribute.qualifiedName()) == QLatin1String("href");
}

// What the SVG loader itself opens for an image element's href: a value
// starting with "data" (exactly so) is decoded from the base64 after its
// last "base64,", anything else is opened as a file.
bool isInlinePicture(const QStringRef &href)
{
    return href.trimmed().startsWith(QLatin1String("data:"));
}

QByteArray inlinePictureBytes(const QStringRef &href)
{
    const QStringRef value = href.trimmed();
    const int start = value.lastIndexOf(QLatin1String("base64,"));
    return start < 0 ? QByteArray() : QByteArray::fromBase64(value.mid(start + 7).toLatin1());
}

bool isTooLarge(const QSize &size)
{
    return !size.isValid() || qint64(size.width()) * size.height() > DataUrlImageCache::MaximumPixels;
}

void warnTooLarge(const QSize &size, const QString &address)
{
    qWarning().noquote() << "Image refused:" << size.width() << "x" << size.height() << "pixels, unknown or above"
                         << DataUrlImageCache::MaximumPixels << ":" << address;
}

// The href of an inline picture as it may reach the SVG loader: a drawing
// cleaned as the outer one, a bitmap within the pixel limit; empty when the
// picture is left out. pictureBytes grows by what the loader decodes of it.
QString containedInlinePicture(const QStringRef &href, int nesting, qint64 &pictureBytes)
{
    QByteArray bytes = inlinePictureBytes(href);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    // Not a picture at all: the loader draws nothing of it.
    if (format.isEmpty())
        return href.toString();
    if (format != "svg") {
        // A compressed drawing cannot be cleaned without unpacking it.
        if (format.startsWith("svg") || isTooLarge(reader.size()))
            return QString();
        pictureBytes += ImageBudget::decodedBytes(reader);
        return href.toString();
    }
    // Read only once cleaned: reading the size parses the drawing.
    qint64 nestedBytes = 0;
    QByteArray cleaned = nesting < maximumNesting
        ? VPMLImage::svgWithoutExternalReferences(bytes, nesting + 1, &nestedBytes)
        : QByteArray();
    QBuffer cleanedBuffer(&cleaned);
    QImageReader cleanedReader(&cleanedBuffer, "svg");
    // A drawing, too, is made a bitmap of the size it claims.
    if (cleaned.isEmpty() || isTooLarge(cleanedReader.size()))
        return QString();
    pictureBytes += ImageBudget::decodedBytes(cleanedReader) + nestedBytes;
    return QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(cleaned.toBase64());
}

// The image element's attributes with every href as it may reach the SVG
// loader; false when the element is to be left out.
bool containedImageAttributes(const QXmlStreamAttributes &attributes, int nesting, QXmlStreamAttributes &contained,
                              qint64 &pictureBytes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (!isHref(attribute)) {
            contained.append(attribute);
            continue;
        }
        if (!isInlinePicture(attribute.value()))
            return false;
        const QString value = containedInlinePicture(attribute.value(), nesting, pictureBytes);
        if (value.isEmpty())
            return false;
        contained.append(attribute.qualifiedName().toString(), value);
    }
    return true;
}

// The factor that fits the view box into box, keeping its proportions.
double fitFactor(const QRectF &box, const QRectF &viewBox)
{
    return std::min(box.width() / viewBox.width(), box.height() / viewBox.height());
}

} // namespace

VPMLImage::VPMLImage()
{
    acceptsDataUrl = true;
}

VPMLImage::~VPMLImage() = default;

bool VPMLImage::isAllowedUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("data"));
}

void VPMLImage::setSource(const QString &source)
{
    if (source.isEmpty())
        return;
    m_url = QUrl(source, QUrl::TolerantMode);
    if (m_url.isValid() && !isAllowedUrl(m_url))
        qWarning().noquote() << "Image address refused, only http, https and data are read:" << redactedUrl(m_url);
}

QUrl VPMLImage::url() const
{
    return isAllowedUrl(m_url) ? m_url : QUrl();
}

void VPMLImage::setContent(const QString &content)
{
    const QUrl address(content, QUrl::TolerantMode);
    if (address.isValid()) {
        setSource(content);
        return;
    }
    if (content.isEmpty())
        return;
    qDebug().noquote() << "Loading SVG:" << logExcerpt(content);
    loadSvg(content.toUtf8());
}

bool VPMLImage::loadSvg(const QByteArray &svg)
{
    qint64 pictureBytes = 0;
    const QByteArray contained = svgWithoutExternalReferences(svg, 0, &pictureBytes);
    if (contained.isEmpty())
        return false;
    m_svg = m_budget ? m_budget->drawing(contained, pictureBytes) : std::make_shared<SharedDrawing>(contained);
    return hasSvg();
}

bool VPMLImage::hasSvg() const
{
    return m_svg && m_svg->isValid();
}

void VPMLImage::copyXmlToken(QXmlStreamReader &reader, QXmlStreamWriter &writer)
{
    switch (reader.tokenType()) {
    case QXmlStreamReader::StartElement:
        writeStartElement(reader, reader.attributes(), writer);
        break;
    case QXmlStreamReader::EndElement:
        writer.writeEndElement();
        break;
    default:
        writer.writeCurrentToken(reader);
        break;
    }
}

QByteArray VPMLImage::svgWithoutExternalReferences(const QByteArray &svg, int nesting, qint64 *pictureBytes)
{
    qint64 bytes = 0;
    QByteArray result;
    QXmlStreamReader reader(svg);
    // Names and namespace declarations are copied as written.
    reader.setNamespaceProcessing(false);
    QXmlStreamWriter writer(&result);
    int depth = 0;
    int skipped = 0; // depth inside a left-out element
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (++depth > VPMLParser::MaximumDepth)
                return QByteArray();
            if (skipped > 0) {
                ++skipped;
                break;
            }
            if (localName(reader.qualifiedName()) != QLatin1String("image")) {
                copyXmlToken(reader, writer);
                break;
            }
            QXmlStreamAttributes attributes;
            if (!containedImageAttributes(reader.attributes(), nesting, attributes, bytes)) {
                ++skipped;
                break;
            }
            writeStartElement(reader, attributes, writer);
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            if (skipped > 0)
                --skipped;
            else
                copyXmlToken(reader, writer);
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::Invalid:
            break;
        default:
            if (skipped == 0)
                writer.writeCurrentToken(reader);
            break;
        }
    }
    if (reader.hasError())
        return QByteArray();
    if (pictureBytes)
        *pictureBytes = bytes;
    return result;
}

void VPMLImage::setData(const QByteArray &data)
{
    const QString address = redactedUrl(m_url);
    if (loadSvg(data)) {
        qDebug().noquote() << "Loaded SVG file successfully" << address;
        return;
    }
    // SVG reaches the bitmap readers only as a drawing that failed above;
    // their own SVG reader would open what it refers to.
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    m_image = QImage();
    if (!format.isEmpty() && !format.startsWith("svg")) {
        // A few bytes of header can claim gigabytes: the size is checked
        // before anything is decoded.
        const QSize size = reader.size();
        if (isTooLarge(size)) {
            warnTooLarge(size, address);
            return;
        }
        if (m_budget)
            m_image = m_budget->read(data, reader);
        else if (!reader.read(&m_image))
            m_image = QImage();
        if (!m_image.isNull()) {
            qDebug().noquote() << "Loaded image file successfully" << address;
            return;
        }
    }
    qWarning().noquote() << "Failed to load resource" << address;
}

void VPMLImage::setStyle(const QStringRef &key, const QStringRef &value)
{
    if (key == QLatin1String("rotation")) {
        // Exactly half a turn is nudged so the turned box is never the box.
        m_rotation = parseNumber(value);
        if (m_rotation == 180)
            m_rotation = 180.1;
    } else if (key == QLatin1String("alpha")) {
        m_alpha = parseNumber(value);
    }
}

QSizeF VPMLImage::measure(QPaintDevice *, const QSizeF &)
{
    if (!isMeasured(m_size))
        m_size = rotatedSize(m_declaredSize, m_rotation);
    return m_size;
}

QRectF VPMLImage::viewBox() const
{
    if (!hasSvg())
        return QRectF();
    const QRectF box = m_svg->viewBox();
    const bool usable = std::isfinite(box.width()) && std::isfinite(box.height()) && box.width() > 0
        && box.height() > 0;
    return usable ? box : QRectF();
}

void VPMLImage::drawAddress(QPainter &painter, const QRectF &box) const
{
    // Printed on the label: never with a password or an access code.
    painter.drawText(box, redactedUrl(m_url), QTextOption());
}

void VPMLImage::draw(QPainter &painter, const QRectF &rect, double scale)
{
    QRectF box = scaledRect(rect, scale);
    if (m_image.isNull()) {
        if (viewBox().isEmpty() && !m_fallback.isEmpty())
            loadSvg(m_fallback);
        const QRectF view = viewBox();
        if (view.isEmpty()) {
            drawAddress(painter, box);
            return;
        }
        const double factor = fitFactor(box, view);
        QImage raster((view.size() * factor).toSize(), QImage::Format_ARGB32_Premultiplied);
        if (raster.isNull())
            return;
        raster.fill(Qt::transparent);
        QPainter rasterPainter(&raster);
        m_svg->render(&rasterPainter);
        rasterPainter.end();
        m_image = raster;
        m_imageIsSvg = true;
    }
    if (m_imageIsSvg) {
        // Kept in proportion and centred on every draw.
        const QRectF view = viewBox();
        const double factor = fitFactor(box, view);
        const double dx = (box.width() - view.width() * factor) / 2;
        const double dy = (box.height() - view.height() * factor) / 2;
        box.adjust(dx, dy, -dx, -dy);
    }

    painter.save();
    QImage picture = m_image;
    if (m_alpha >= 0 && m_alpha < 1) {
        QImage mask(picture.size(), QImage::Format_Alpha8);
        mask.fill(uint(toInt(m_alpha * 256)));
        picture.setAlphaChannel(mask);
    }
    if (m_rotation != 0) {
        painter.translate(box.center());
        painter.rotate(m_rotation);
        box = QRectF(-box.width() / 2, -box.height() / 2, box.width(), box.height());
    }
    painter.drawImage(box, picture);
    painter.restore();
}
