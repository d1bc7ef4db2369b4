// Builds a random page-markup tree from the input (elements, style values,
// spans, sizes), lays it out, splits it into pages and paints every page.

#include "fuzz_qt_init.h"
#include "vpml_barcode.h"
#include "vpml_circle.h"
#include "vpml_line.h"
#include "vpml_page.h"
#include "vpml_page_header_footer.h"
#include "vpml_page_index.h"
#include "vpml_rect.h"
#include "vpml_rich_text.h"
#include "vpml_round_rect.h"
#include "vpml_table.h"
#include "vpml_table_cell.h"
#include "vpml_table_header.h"
#include "vpml_text.h"

#include <QImage>
#include <QPainter>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <memory>

namespace {

// Style names for any element. pick() draws one by an input index, or free input text when the
// input's next value in 0..7 is 0; once the input runs out that value is always 0, so every later
// pick is the free-text path with an empty string.
const char *const kStyleKeys[] = {
    "margin", "marginTop", "padding", "paddingLeft", "border", "borderWidth", "borderStyle",
    "borderColor", "borderTopColor", "borderLeftWidth", "overflow", "backgroundColor", "zIndex",
    "cellBorder", "cellBorderColor", "cellBorderWidth", "headerBorder", "headerBorderStyle",
    "align", "valign", "rotation", "direction", "orientation", "fontColor", "fontFamily",
    "fontSize", "fontWeight", "fontItalic", "fontUnderline", "lineHeight", "letterSpacing", "wrap",
    "alpha", "fillColor", "lineColor", "lineWidth", "lineType", "hideText",
};

// Values for sizes, positions, spans, line points and styles: plain, negative, huge and non-finite
// numbers, units, percentages, colours, keywords and multi-part values, given to any key.
const char *const kValues[] = {
    "", "0", "1", "2.5", "5", "10", "20", "-3", "100", "1000", "1e6", "1e300", "-1e300", "nan",
    "inf", "50%", "150%", "3pt", "2mm", "12pt", "0.1", "auto", "true", "false", "red", "#ff0000",
    "#80ff0000", "#zz", "rgba(0,0,0,0.5)", "transparent", "center", "right", "left", "bottom",
    "top", "middle", "vertical", "horizontal", "rtl", "ltr", "bold", "light", "dashed", "dotted",
    "solid", "visible", "hidden", "1 2 3 4", "1 2", "2 solid red", "DejaVu Sans", "90", "45",
    "-90", "180", "0.5",
};

// Leaf texts: empty, multi-line, one long enough to wrap in a narrow box, and non-Latin scripts.
const char *const kTexts[] = {
    "", "A B C D", "Hello World", "Order 1234567890", "收件人：张三，电话 13800000000。",
    "مرحبا بالعالم", "x\ny\nz", "A very long line of text that will have to wrap in a narrow box",
};

const char *const kBarcodeTypes[] = {"code128", "qrcode", "pdf417", "datamatrix", "aztec", "ean13",
                                     "code39", "maxicode", "bogus"};

// Cap on the headers, cells and layout children of the whole tree, counted in m_count; a header's
// leaf and a band's page index do not count.
const int kMaxElements = 48;

// Every choice consumes the input in call order, so the same bytes always give the same tree, and
// reordering calls in these methods changes which tree an input gives.
class TreeBuilder
{
public:
    explicit TreeBuilder(FuzzedDataProvider &data)
        : m_data(data)
    {
    }

    QString pick(const char *const *list, size_t count)
    {
        // Every list is non-empty, so count - 1 below never wraps.
        if (m_data.ConsumeIntegralInRange<int>(0, 7) == 0)
            return QString::fromUtf8(m_data.ConsumeRandomLengthString(48).c_str());
        return QString::fromUtf8(list[m_data.ConsumeIntegralInRange<size_t>(0, count - 1)]);
    }
    QString value() { return pick(kValues, std::size(kValues)); }
    QString text() { return pick(kTexts, std::size(kTexts)); }

    void styles(VPMLElement &element)
    {
        // The same key may be drawn more than once for one element.
        const int count = m_data.ConsumeIntegralInRange<int>(0, 4);
        for (int i = 0; i < count; ++i) {
            const QString key = pick(kStyleKeys, std::size(kStyleKeys));
            const QString val = value();
            element.setStyle(QStringRef(&key), QStringRef(&val));
        }
    }

    void geometry(VPMLElement &element)
    {
        // A declared size about half the time, a position for one value in four.
        if (m_data.ConsumeBool()) {
            const QString w = value(), h = value();
            element.setDeclaredSize(QStringRef(&w), QStringRef(&h));
        }
        if (m_data.ConsumeIntegralInRange<int>(0, 3) == 0) {
            const QString x = value(), y = value();
            element.setPositionText(QStringRef(&x), QStringRef(&y));
        }
    }

    VPMLElement *leaf()
    {
        // All four values are drawn before the kind, so each kind consumes the same input ahead of
        // its own choices: a line uses all four, a circle three, a round rect one, a barcode the
        // last as its value.
        const QString a = value(), b = value(), c = value(), d = value();
        VPMLElement *element = nullptr;
        // Values 0 and 1 both give text, so text is the kind for an input that has run out.
        switch (m_data.ConsumeIntegralInRange<int>(0, 6)) {
        case 0:
        case 1:
            element = new VPMLText;
            break;
        case 2: {
            auto *rich = new VPMLRichText;
            rich->setText(richHtml());
            element = rich;
            break;
        }
        case 3:
            element = new VPMLRect;
            break;
        case 4: {
            auto *line = new VPMLLine;
            line->setPoints(QStringRef(&a), QStringRef(&b), QStringRef(&c), QStringRef(&d));
            element = line;
            break;
        }
        case 5: {
            if (m_data.ConsumeBool()) {
                auto *circle = new VPMLCircle;
                circle->setCircle(QStringRef(&a), QStringRef(&b), QStringRef(&c));
                element = circle;
            } else {
                auto *round = new VPMLRoundRect;
                round->setRadius(QStringRef(&a));
                element = round;
            }
            break;
        }
        default: {
            // Any value from 6 upward lands here.
            auto *barcode = new VPMLBarcode;
            const QString type = pick(kBarcodeTypes, std::size(kBarcodeTypes));
            const QString ratio = m_data.ConsumeBool() ? QStringLiteral("keepRatio") : QString();
            barcode->setType(QStringRef(&type));
            barcode->setValue(QStringRef(&d));
            barcode->setRatioMode(QStringRef(&ratio));
            element = barcode;
            break;
        }
        }
        geometry(*element);
        styles(*element);
        // Rich text keeps its HTML from richHtml(); every other kind, shapes and barcodes
        // included, gets a plain text.
        if (!dynamic_cast<VPMLRichText *>(element))
            element->setText(text());
        return element;
    }

    QString richHtml()
    {
        static const char *const pieces[] = {
            "<b>bold</b>", "<table border=1><tr><td>", "</td></tr></table>", "<p style=\"line-height:200%\">",
            "</p>", "<span style=\"font-size:40pt\">big</span>", "<br>", "text ", "<ul><li>item</li></ul>",
            "<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\">",
            "<font color=red>red</font>", "<div align=right>right</div>",
        };
        QString html;
        // Zero to twelve pieces in input order, so tags may close before opening or stay open: the
        // pieces "</td></tr></table>" then "<b>bold</b>" give a table end with no start.
        const int count = m_data.ConsumeIntegralInRange<int>(0, 12);
        for (int i = 0; i < count; ++i)
            html += pick(pieces, std::size(pieces));
        return html;
    }

    VPMLTable *table(int depth)
    {
        auto *table = new VPMLTable;
        geometry(*table);
        styles(*table);
        // Headers and cells share the tree-wide cap with layout children, so a deep tree may leave
        // a table with none.
        const int headers = m_data.ConsumeIntegralInRange<int>(0, 4);
        for (int i = 0; i < headers && m_count < kMaxElements; ++i, ++m_count) {
            auto *header = new VPMLTableHeader;
            geometry(*header);
            styles(*header);
            if (m_data.ConsumeBool())
                header->addElement(leaf());
            table->addHeader(header);
        }
        const int cells = m_data.ConsumeIntegralInRange<int>(0, 12);
        int row = 0;
        for (int i = 0; i < cells && m_count < kMaxElements; ++i, ++m_count) {
            // The row grows by 0 to 2 per cell, so cells share rows or skip them: steps 0, 2, 1
            // put three cells in rows 0, 2 and 3.
            row += m_data.ConsumeIntegralInRange<int>(0, 2);
            auto *cell = new VPMLTableCell;
            const QString rowspan = m_data.ConsumeBool() ? value() : QString();
            const QString colspan = m_data.ConsumeBool() ? value() : QString();
            cell->setSpan(QStringRef(&rowspan), QStringRef(&colspan));
            geometry(*cell);
            styles(*cell);
            // Each cell is a layout of its own, filled one level deeper than the table.
            fill(*cell, depth + 1);
            table->addCell(row, cell);
        }
        // Called once, after every header and cell has been added.
        table->finish();
        return table;
    }

    void fill(VPMLLayout &layout, int depth)
    {
        // No children past depth 3, which bounds recursion: a box passes depth + 1, and a table's
        // cells fill at depth + 2 of the caller.
        const int children = m_data.ConsumeIntegralInRange<int>(0, depth > 3 ? 0 : 4);
        for (int i = 0; i < children && m_count < kMaxElements; ++i, ++m_count) {
            // 0 nests a box, 1 a table, 2 and 3 a leaf, so leaves are the likeliest child.
            switch (m_data.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                layout.addLayout(box(depth + 1));
                break;
            case 1:
                layout.addLayout(table(depth + 1));
                break;
            default:
                layout.addElement(leaf());
                break;
            }
        }
    }

    VPMLLayout *box(int depth)
    {
        auto *layout = new VPMLLayout;
        geometry(*layout);
        styles(*layout);
        // The orientation comes from the shared value list, so it is often not an orientation
        // word; splitable is always "true" or "false".
        const QString orientation = value(), splitable = m_data.ConsumeBool() ? "true" : "false";
        layout->setOrientation(QStringRef(&orientation));
        layout->setSplitable(QStringRef(&splitable));
        fill(*layout, depth);
        return layout;
    }

    std::shared_ptr<VPMLPageHeaderFooter> band()
    {
        // Null about half the time, so a page may have no header or footer.
        if (!m_data.ConsumeBool())
            return nullptr;
        auto band = std::make_shared<VPMLPageHeaderFooter>();
        geometry(*band);
        styles(*band);
        if (m_data.ConsumeBool()) {
            auto *index = new VPMLPageIndex;
            index->setFormat(m_data.ConsumeBool() ? QStringLiteral("currentPageNumber of totalPageNumber")
                                                  : text());
            geometry(*index);
            styles(*index);
            band->addElement(index);
            // The index is added both as an element and as the band's page index.
            band->addPageIndex(index);
        }
        // Starting at depth 3 allows one level of children: their own boxes and cells fill at
        // depth 4 or more and stay empty.
        fill(*band, 3);
        return band;
    }

private:
    FuzzedDataProvider &m_data;
    int m_count = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    TreeBuilder builder(data);

    auto page = std::make_unique<VPMLPage>();
    {
        // Page size and margin are drawn first, then header, footer, page styles and body, in this
        // order.
        const QString w = builder.value(), h = builder.value(), m = builder.value();
        const QString splitable = data.ConsumeBool() ? "true" : "false";
        page->setPageLayout(QStringRef(&w), QStringRef(&h), QStringRef(&m), QStringRef(&splitable));
    }
    page->setHeader(builder.band());
    page->setFooter(builder.band());
    builder.styles(*page);
    builder.fill(*page, 0);

    // One small image serves both as the layout device and as every page's canvas; it is cleared
    // before each page.
    QImage image(160, 160, QImage::Format_ARGB32_Premultiplied);
    // Drawing at two scales, so the same tree is painted at different resolutions across inputs.
    const double scale = data.ConsumeBool() ? 2 : 8;
    const QVector<VPMLPage *> pages = page->layout(&image);
    // Each page is painted twice, so what drawing a page leaves behind is met by a second draw.
    for (int round = 0; round < 2; ++round) {
        for (VPMLPage *part : pages) {
            image.fill(Qt::white);
            QPainter painter(&image);
            part->draw(painter, scale);
        }
    }
    return 0;
}
