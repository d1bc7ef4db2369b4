#pragma once

#include "remote_resource.h"
#include "vpml_element.h"

#include <QByteArray>
#include <QImage>
#include <QUrl>

#include <memory>

class ImageBudget;
class SharedDrawing;
class QXmlStreamReader;
class QXmlStreamWriter;

// A picture on the page: a bitmap in any format QImage reads, stretched to
// its box, or an SVG drawing kept in proportion and centred. It comes from a
// download (it is a resource of its document), from inline SVG content, or,
// when neither gives anything, from the fallback picture; with none of them
// the box shows the address it was meant to come from.
class VPMLImage : public VPMLElement, public RemoteResource
{
public:
    VPMLImage();
    ~VPMLImage() override;

    void draw(QPainter &painter, const QRectF &rect, double scale) override;
    void setStyle(const QStringRef &key, const QStringRef &value) override;
    // The bounding box of the turned declared size.
    QSizeF measure(QPaintDevice *device, const QSizeF &offered) override;

    // Empty only when the address is not one a picture may come from (http,
    // https or data): nothing else is ever fetched.
    QUrl url() const override;
    void setData(const QByteArray &data) override;
    // Bitmaps and the pictures of drawings are then decoded within the
    // budget, shared with the other images of the task. Set before any
    // content or data.
    void setBudget(std::shared_ptr<ImageBudget> budget) { m_budget = std::move(budget); }

    // Parsed leniently; an empty text changes nothing.
    void setSource(const QString &source);
    // SVG drawn when nothing else can be.
    void setFallback(const QByteArray &fallback) { m_fallback = fallback; }
    // What the markup held between the tags: an address that replaces the
    // source, or an inline SVG drawing.
    void setContent(const QString &content);
    bool loadSvg(const QByteArray &svg);

    double rotation() const { return m_rotation; }
    double alpha() const { return m_alpha; }
    bool hasSvg() const;
    QImage image() const { return m_image; }

    static bool isAllowedUrl(const QUrl &url);
    // Writes the reader's token back as XML, element and attribute names as
    // written (prefixes included).
    static void copyXmlToken(QXmlStreamReader &reader, QXmlStreamWriter &writer);
    // The drawing with every reference outside it removed: images that are
    // not data URLs, processing instructions and the document type. Drawings
    // given as data URLs are cleaned alike, at every depth; compressed ones,
    // and bitmaps above the pixel limit, are left out. Empty when the bytes
    // are not well-formed XML. nesting counts the drawings around this one;
    // pictureBytes is set to what the SVG loader decodes of the pictures
    // left in.
    static QByteArray svgWithoutExternalReferences(const QByteArray &svg, int nesting = 0,
                                                   qint64 *pictureBytes = nullptr);

private:
    // The view box of a drawing that can be shown; empty otherwise.
    QRectF viewBox() const;
    void drawAddress(QPainter &painter, const QRectF &box) const;

    QUrl m_url;
    QImage m_image;
    // Shared by the images of a task that show equal drawings, which
    // several render threads may draw at once.
    std::shared_ptr<SharedDrawing> m_svg;
    double m_rotation = 0;
    double m_alpha = 1.0;
    QByteArray m_fallback;
    bool m_imageIsSvg = false;
    std::shared_ptr<ImageBudget> m_budget;
};
