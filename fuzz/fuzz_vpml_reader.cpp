// Reads the input as page markup (UTF-8; NUL bytes separate the markup texts
// of one document, as a template and its data layouts arrive), merges each
// free-standing layout into the page before it, then lays out, splits and
// paints every page. Images are never downloaded: they stay without data.

#include "fuzz_qt_init.h"
#include "vpml_page.h"
#include "vpml_parser.h"

#include <QImage>
#include <QPainter>
#include <QXmlStreamReader>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const int kMaxMarkups = 4;

void paint(VPMLPage &page)
{
    QImage image(160, 160, QImage::Format_ARGB32_Premultiplied);
    const QVector<VPMLPage *> pages = page.layout(&image);
    for (VPMLPage *part : pages) {
        image.fill(Qt::white);
        QPainter painter(&image);
        part->draw(painter, 1.5);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), int(size));
    const QList<QByteArray> markups = input.split('\0').mid(0, kMaxMarkups);

    VPMLParser parser;
    QSet<QString> fontFamilies;
    QByteArray fallbackImage;
    std::vector<std::unique_ptr<VPMLPage>> pages;
    std::vector<std::unique_ptr<VPMLLayout>> mergedRoots;
    for (const QByteArray &markup : markups) {
        QXmlStreamReader reader(QString::fromUtf8(markup));
        std::unique_ptr<VPMLLayout> root(parser.loadXml(reader, fontFamilies, fallbackImage));
        if (!root)
            continue;
        if (parser.page()) {
            root.release();
            pages.emplace_back(parser.page());
        } else if (!pages.empty()) {
            pages.back()->mergeLayout(root.get());
            mergedRoots.push_back(std::move(root));
        }
    }
    for (const std::unique_ptr<VPMLPage> &page : pages)
        paint(*page);
    return 0;
}
