#pragma once

// Reads page markup and paints its first page on a white bitmap at a given
// resolution, as a label printer would receive it.

#include "vpml_page.h"
#include "vpml_parser.h"

#include <QImage>
#include <QPainter>
#include <QXmlStreamReader>

#include <memory>

namespace VpmlRender {

struct Label {
    std::unique_ptr<VPMLLayout> root;
    QSet<QString> fonts;
    QList<RemoteResource *> resources;
    QImage image;
    int pageCount = 0;
};

// Reads markup into label; its page, null without one.
inline VPMLPage *read(const QByteArray &markup, Label &label)
{
    VPMLParser parser;
    QByteArray fallback;
    QXmlStreamReader reader(markup);
    label.root.reset(parser.loadXml(reader, label.fonts, fallback));
    label.resources = parser.resources();
    return parser.page();
}

// Lays page out on device and paints its first page there.
inline void paintFirstPage(VPMLPage &page, QPaintDevice &device, double dpi, Label &label)
{
    const QVector<VPMLPage *> pages = page.layout(&device);
    label.pageCount = pages.size();
    if (pages.isEmpty())
        return;
    const double dotsPerMm = dpi / 25.4;
    QPainter painter(&device);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.translate(page.pageLayout().paintRect().topLeft() * dotsPerMm);
    pages.first()->draw(painter, dotsPerMm);
}

inline Label render(const QByteArray &markup, double dpi)
{
    Label label;
    VPMLPage *page = read(markup, label);
    if (!page)
        return label;

    const double dotsPerMm = dpi / 25.4;
    label.image = QImage((page->pageSize() * dotsPerMm).toSize(), QImage::Format_RGB32);
    label.image.setDotsPerMeterX(qRound(dotsPerMm * 1000));
    label.image.setDotsPerMeterY(qRound(dotsPerMm * 1000));
    label.image.fill(Qt::white);
    paintFirstPage(*page, label.image, dpi, label);
    return label;
}

} // namespace VpmlRender
