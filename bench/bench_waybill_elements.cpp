// One 100 x 150 mm waybill, laid out and painted through the page-markup
// elements, against the same label painted straight with QPainter (the
// floor). Run with scripts/run-bench.sh; the labels are written as
// waybill_<dpi>.png, waybill_documents_<dpi>.png and waybill_direct_<dpi>.png
// beside the executable. --benchmark_enable_random_interleaving=true
// measures them side by side on a busy machine.

#include "qhaze_print_zint.h"
#include "vpml_barcode.h"
#include "vpml_layout.h"
#include "vpml_line.h"
#include "vpml_page.h"
#include "vpml_round_rect.h"
#include "vpml_table.h"
#include "vpml_table_cell.h"
#include "vpml_table_header.h"
#include "vpml_text.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include <memory>
#include <vector>

namespace {

// Page size in millimetres; every box and line below is in millimetres from the page's top-left
// corner.
constexpr double kPageWidth = 100;
constexpr double kPageHeight = 150;
const QString kLatinFont = QStringLiteral("DejaVu Sans");
// Used for texts flagged cjk; all other texts use the Latin font.
const QString kCjkFont = QStringLiteral("WenQuanYi Micro Hei");

// One text of the label: box in mm, point size, wrapped or one line.
struct TextSpec
{
    QRectF box;
    QString text;
    // Point size; it becomes the fontSize style for the elements and the QFont point size when
    // painting directly.
    int points;
    bool bold;
    bool cjk;
    // Becomes the wrap style for the elements and Qt::TextWordWrap when painting directly.
    bool wrap;
};

// Built once on the first call and shared by both painting paths, so they draw the same texts.
const std::vector<TextSpec> &labelTexts()
{
    static const std::vector<TextSpec> texts = {
        {{4, 3, 40, 7}, QStringLiteral("EXPRESS"), 16, true, false, false},
        {{56, 3, 40, 7}, QStringLiteral("标准快递"), 16, true, true, false},
        {{4, 11, 30, 4}, QStringLiteral("Order 2026-12-14"), 7, false, false, false},
        {{60, 11, 36, 4}, QStringLiteral("Weight 1.25 kg"), 7, false, false, false},
        {{6, 40, 10, 5}, QStringLiteral("To:"), 9, true, false, false},
        {{16, 40, 80, 5}, QStringLiteral("Zhang Wei  +86 138 0013 8000"), 9, true, false, false},
        {{16, 46, 80, 10},
         QStringLiteral("广东省深圳市南山区科技园南区高新南七道 18 号 深圳湾科技生态园 10 栋 B 座 1203 室"), 8, false, true,
         true},
        {{6, 58, 10, 5}, QStringLiteral("From:"), 8, true, false, false},
        {{16, 58, 80, 4}, QStringLiteral("Li Na  +86 139 1234 5678"), 8, false, false, false},
        {{16, 62, 80, 8},
         QStringLiteral("Warehouse 7, 2200 Harbour Road, Pudong New Area, Shanghai 200120, China"), 7, false, false,
         true},
        {{4, 107, 92, 4}, QStringLiteral("Contents: 2 x phone case, 1 x charger"), 7, false, false, false},
        {{4, 112, 92, 12},
         QStringLiteral("Handle with care. Keep dry. If the receiver is absent, leave the parcel at the "
                        "nearest service point and send a note with the pickup code."),
         6, false, false, true},
        {{4, 125, 92, 8},
         QStringLiteral("签收人确认包裹完好后签字。如有破损请当场拒收并联系客服热线 400-800-8000。"), 7, false, true,
         true},
        {{4, 135, 30, 4}, QStringLiteral("Signature"), 7, false, false, false},
        {{60, 135, 36, 4}, QStringLiteral("Date"), 7, false, false, false},
        {{4, 141, 40, 4}, QStringLiteral("Route SZ-07 / 3"), 8, true, false, false},
        {{56, 141, 40, 4}, QStringLiteral("第 1 件 共 1 件"), 8, false, true, false},
        {{4, 145, 92, 4}, QStringLiteral("Printed by ZRPrintClient"), 6, false, false, false},
    };
    return texts;
}

// Used as the Code 128 value, as the centred text below it and inside the QR value.
const QString kTrackingNumber = QStringLiteral("773012345678");
// The Code 128 box spans x 20 to 80, centred on the 100 mm page.
const QRectF kCode128Box(20, 16, 60, 15);
const QRectF kTrackingTextBox(20, 32, 60, 5);
const QRectF kQrBox(74, 84, 20, 20);
// The rounded box spans y 38 to 73 and encloses the receiver and sender texts, which sit at y 40
// to 70.
const QRectF kRoundBox(2, 38, 96, 35);
// The width is 34 + 12 + 20 = 66, the sum of the column widths; the height is 4 rows (header and 3
// data rows) × 7 = 28.
const QRectF kTableBox(4, 76, 66, 28);
const QStringList kTableHeaders = {QStringLiteral("Item"), QStringLiteral("Qty"), QStringLiteral("Value")};
// The first cell of the third row is CJK, which is why cells test row == 2 && column == 0 to pick
// the CJK font.
const QList<QStringList> kTableRows = {
    {QStringLiteral("Phone case"), QStringLiteral("2"), QStringLiteral("19.80")},
    {QStringLiteral("Charger"), QStringLiteral("1"), QStringLiteral("25.00")},
    {QStringLiteral("手机壳"), QStringLiteral("2"), QStringLiteral("0.00")},
};
const double kColumnWidths[] = {34, 12, 20};
const double kRowHeight = 7;
// Full-width horizontal rules at y 15, 74, 106, 134 and 140.
const QLineF kLines[] = {{0, 15, 100, 15}, {0, 74, 100, 74}, {0, 106, 100, 106}, {0, 134, 100, 134},
                         {0, 140, 100, 140}};

// The reference points into text and is valid only while text lives, so it must be used within the
// call it is passed to.
QStringRef ref(const QString &text)
{
    return QStringRef(&text);
}

// Splits "key:value;key:value" and sets each pair, so "lineWidth:0.3;lineColor:black" sets
// lineWidth to 0.3, then lineColor to black; empty parts from a trailing ';' are skipped.
void applyStyle(VPMLElement &element, const QString &css)
{
    for (const QString &pair : css.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int colon = pair.indexOf(QLatin1Char(':'));
        const QString key = pair.left(colon);
        const QString value = pair.mid(colon + 1);
        element.setStyle(ref(key), ref(value));
    }
}

// Uses QString::number's default format, so 100 gives "100" and 0.5 gives "0.5".
QString mm(double value)
{
    return QString::number(value);
}

VPMLText *textElement(const QString &text, int points, bool bold, bool cjk, bool wrap)
{
    auto *element = new VPMLText;
    element->setValue(text);
    // A bold 7 pt Latin text with no wrap gives "fontFamily:DejaVu
    // Sans;fontSize:7;fontWeight:bold;wrap:false"; when not bold, %3 is empty and the string stays
    // well-formed.
    applyStyle(*element, QStringLiteral("fontFamily:%1;fontSize:%2;%3wrap:%4")
                             .arg(cjk ? kCjkFont : kLatinFont)
                             .arg(points)
                             .arg(bold ? QStringLiteral("fontWeight:bold;") : QString())
                             .arg(wrap ? QStringLiteral("true") : QStringLiteral("false")));
    return element;
}

// A layout placed at box holding one element that fills it.
VPMLLayout *placed(const QRectF &box, VPMLElement *element)
{
    auto *layout = new VPMLLayout;
    layout->placeAt(box.topLeft());
    // The layout and its element get the same size, so the element fills the layout placed at the
    // box's corner.
    layout->setDeclaredSizeValue(box.size());
    element->setDeclaredSizeValue(box.size());
    layout->addElement(element);
    return layout;
}

VPMLBarcode *barcodeElement(const QString &type, const QString &value)
{
    auto *barcode = new VPMLBarcode;
    barcode->setType(ref(type));
    barcode->setValue(ref(value));
    return barcode;
}

VPMLTable *tableElement()
{
    auto *table = new VPMLTable;
    // Only the width is declared; the height is passed as -1.
    table->setDeclaredSizeValue(QSizeF(kTableBox.width(), -1));
    applyStyle(*table, QStringLiteral("cellBorderWidth:0.3;cellBorderColor:black;headerBorderWidth:0.3;"
                                      "headerBorderColor:black"));
    // One header per column, 7 pt bold, sized column width × row height.
    for (int column = 0; column < kTableHeaders.size(); ++column) {
        auto *header = new VPMLTableHeader;
        header->setDeclaredSizeValue(QSizeF(kColumnWidths[column], kRowHeight));
        header->addElement(textElement(kTableHeaders.at(column), 7, true, false, false));
        table->addHeader(header);
    }
    // Three rows of three cells, each tagged with its row index.
    for (int row = 0; row < kTableRows.size(); ++row) {
        for (int column = 0; column < kTableHeaders.size(); ++column) {
            auto *cell = new VPMLTableCell;
            cell->setDeclaredSizeValue(QSizeF(kColumnWidths[column], kRowHeight));
            cell->addElement(textElement(kTableRows.at(row).at(column), 7, false, row == 2 && column == 0, false));
            table->addCell(row, cell);
        }
    }
    return table;
}

std::unique_ptr<VPMLPage> buildPage()
{
    auto page = std::make_unique<VPMLPage>();
    page->setPageLayout(ref(mm(kPageWidth)), ref(mm(kPageHeight)), ref(QStringLiteral("0")),
                        ref(QStringLiteral("false")));

    auto *box = new VPMLRoundRect;
    box->setRadius(ref(QStringLiteral("3")));
    applyStyle(*box, QStringLiteral("borderWidth:0.4;borderColor:black"));
    page->addLayout(placed(kRoundBox, box));
    // Each rule gets a layout covering the whole page at the origin, so its coordinates are page
    // coordinates.
    for (const QLineF &line : kLines) {
        auto *element = new VPMLLine;
        element->setPoints(ref(mm(line.x1())), ref(mm(line.y1())), ref(mm(line.x2())), ref(mm(line.y2())));
        applyStyle(*element, QStringLiteral("lineWidth:0.3;lineColor:black"));
        auto *layout = new VPMLLayout;
        layout->placeAt(QPointF(0, 0));
        layout->setDeclaredSizeValue(QSizeF(kPageWidth, kPageHeight));
        layout->addElement(element);
        page->addLayout(layout);
    }
    // Each text sits in its own layout filling its box.
    for (const TextSpec &spec : labelTexts())
        page->addLayout(placed(spec.box, textElement(spec.text, spec.points, spec.bold, spec.cjk, spec.wrap)));
    VPMLText *tracking = textElement(kTrackingNumber, 10, true, false, false);
    applyStyle(*tracking, QStringLiteral("align:center"));
    page->addLayout(placed(kTrackingTextBox, tracking));
    page->addLayout(placed(kCode128Box, barcodeElement(QStringLiteral("code128"), kTrackingNumber)));
    page->addLayout(placed(kQrBox, barcodeElement(QStringLiteral("qrcode"), QStringLiteral("https://t.example/"
                                                                                           "773012345678"))));
    // The table goes into a layout at the table box through addLayout rather than addElement.
    auto *table = new VPMLLayout;
    table->placeAt(kTableBox.topLeft());
    table->setDeclaredSizeValue(kTableBox.size());
    table->addLayout(tableElement());
    page->addLayout(table);
    return page;
}

// Images are written next to the executable, not into the working directory.
QString outputPath(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// Pixels per millimetre are dpi / 25.4: 203 dpi gives 7.992, so the label is 799 × 1199 px; 300
// dpi gives 11.811, so 1181 × 1772 px.
QImage blankLabel(int dpi)
{
    const double scale = dpi / 25.4;
    QImage image(qRound(kPageWidth * scale), qRound(kPageHeight * scale), QImage::Format_RGB32);
    // Setting the density makes QPainter turn font point sizes into pixels at the label's dpi, so
    // text scales with the resolution.
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    return image;
}

void paintElements(QImage &image, VPMLPage &page, int dpi)
{
    // The image is filled before the painter opens, so each label starts from white.
    image.fill(Qt::white);
    QPainter painter(&image);
    // layout() returns the pages to draw, each painted with the pixels-per-millimetre factor.
    for (VPMLPage *printed : page.layout(&image))
        printed->draw(painter, dpi / 25.4);
}

// Draws the same content with plain QPainter calls, converting millimetres to pixels by hand.
void paintDirect(QImage &image, int dpi)
{
    const double scale = dpi / 25.4;
    const auto px = [scale](const QRectF &box) {
        return QRectF(box.x() * scale, box.y() * scale, box.width() * scale, box.height() * scale);
    };
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::black, 0.3 * scale);
    painter.setPen(pen);
    for (const QLineF &line : kLines)
        painter.drawLine(QLineF(line.p1() * scale, line.p2() * scale));
    painter.setPen(QPen(Qt::black, 0.4 * scale));
    painter.drawRoundedRect(px(kRoundBox), 3 * scale, 3 * scale);

    // Text is aligned to the top, on the left unless align says otherwise, and wraps at word
    // boundaries only when wrap is set.
    const auto drawText = [&painter, &px](const QRectF &box, const QString &text, int points, bool bold, bool cjk,
                                          bool wrap, int align = Qt::AlignLeft) {
        QFont font(cjk ? kCjkFont : kLatinFont, points, bold ? QFont::Bold : QFont::Normal);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(px(box), align | Qt::AlignTop | (wrap ? Qt::TextWordWrap : 0), text);
    };
    for (const TextSpec &spec : labelTexts())
        drawText(spec.box, spec.text, spec.points, spec.bold, spec.cjk, spec.wrap);
    drawText(kTrackingTextBox, kTrackingNumber, 10, true, false, false, Qt::AlignHCenter);

    painter.setPen(QPen(Qt::black, 0.3 * scale));
    double y = kTableBox.top();
    // The loop runs to kTableRows.size() + 1 inclusive, giving 5 lines at y 76, 83, 90, 97 and
    // 104: the table's top, the row borders and its bottom.
    for (int row = 0; row <= kTableRows.size() + 1; ++row, y += kRowHeight)
        painter.drawLine(QPointF(kTableBox.left(), y) * scale, QPointF(kTableBox.left() + 66, y) * scale);
    double x = kTableBox.left();
    // Four vertical lines at x 4, 38, 50 and 70; the guard keeps x from adding a width past the
    // last column.
    for (int column = 0; column <= kTableHeaders.size(); ++column) {
        painter.drawLine(QPointF(x, kTableBox.top()) * scale,
                         QPointF(x, kTableBox.top() + kRowHeight * (kTableRows.size() + 1)) * scale);
        if (column < kTableHeaders.size())
            x += kColumnWidths[column];
    }
    x = kTableBox.left();
    // For each column, the header is drawn and then that column's cells, moving x by the column
    // width.
    for (int column = 0; column < kTableHeaders.size(); ++column) {
        drawText(QRectF(x, kTableBox.top(), kColumnWidths[column], kRowHeight), kTableHeaders.at(column), 7, true,
                 false, false);
        for (int row = 0; row < kTableRows.size(); ++row)
            drawText(QRectF(x, kTableBox.top() + kRowHeight * (row + 1), kColumnWidths[column], kRowHeight),
                     kTableRows.at(row).at(column), 7, false, row == 2 && column == 0, false);
        x += kColumnWidths[column];
    }

    // A new encoder per call, so encoding is paid on every label; Code 128 gets a whitespace of 5
    // and the QR code none, and KeepAspectRatio keeps the symbol's proportions within the box.
    const auto drawBarcode = [&painter, &px](int symbology, const QString &value, const QRectF &box) {
        Zint::QHazePrintZint zint;
        zint.setSymbol(symbology);
        zint.setText(value);
        zint.setHideText(true);
        zint.setWhitespace(symbology == VPMLBarcode::Code128 ? 5 : 0);
        zint.render(painter, px(box), Qt::KeepAspectRatio);
    };
    drawBarcode(VPMLBarcode::Code128, kTrackingNumber, kCode128Box);
    drawBarcode(VPMLBarcode::QrCode, QStringLiteral("https://t.example/773012345678"), kQrBox);
}

// A fresh element tree per label, as a print job reads it; reading the
// tree and deleting it are not counted.
void paintFreshLabels(benchmark::State &state, const QString &imageName)
{
    const int dpi = int(state.range(0));
    QImage image = blankLabel(dpi);
    for (auto _ : state) {
        // Building and deleting the tree are paused, so only layout and painting are timed.
        state.PauseTiming();
        std::unique_ptr<VPMLPage> page = buildPage();
        state.ResumeTiming();
        paintElements(image, *page, dpi);
        benchmark::DoNotOptimize(image.constBits());
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
    // Saves the last label painted, at the run's dpi.
    image.save(outputPath(imageName.arg(dpi)));
}

void elementsFreshLabel(benchmark::State &state)
{
    paintFreshLabels(state, QStringLiteral("waybill_%1.png"));
}

// The same with a rich-text document laid out for every text, as the texts
// were drawn before plain layouts.
void elementsFreshLabelDocuments(benchmark::State &state)
{
    // The flag is static on VPMLText; it is set back to true afterwards, so benchmarks run later
    // paint with plain layouts.
    VPMLText::setPlainLayouts(false);
    paintFreshLabels(state, QStringLiteral("waybill_documents_%1.png"));
    VPMLText::setPlainLayouts(true);
}

// The same tree painted again, as a preview redraws it.
void elementsRepaint(benchmark::State &state)
{
    const int dpi = int(state.range(0));
    QImage image = blankLabel(dpi);
    std::unique_ptr<VPMLPage> page = buildPage();
    // One untimed paint before the loop, so the timed rounds repaint a tree that has already been
    // laid out once.
    paintElements(image, *page, dpi);
    for (auto _ : state) {
        paintElements(image, *page, dpi);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void directLabel(benchmark::State &state)
{
    const int dpi = int(state.range(0));
    QImage image = blankLabel(dpi);
    for (auto _ : state) {
        paintDirect(image, dpi);
        benchmark::DoNotOptimize(image.constBits());
    }
    image.save(outputPath(QStringLiteral("waybill_direct_%1.png").arg(dpi)));
}

// The label's Code 128 alone: encoding and painting its bars.
void code128Alone(benchmark::State &state)
{
    const int dpi = int(state.range(0));
    QImage image = blankLabel(dpi);
    // The painter is opened once outside the loop and the image is never cleared, so each round
    // paints its bars over the last.
    QPainter painter(&image);
    const double scale = dpi / 25.4;
    const QRectF box(kCode128Box.x() * scale, kCode128Box.y() * scale, kCode128Box.width() * scale,
                     kCode128Box.height() * scale);
    for (auto _ : state) {
        // A new encoder each round, so encoding is timed along with painting.
        Zint::QHazePrintZint zint;
        zint.setSymbol(VPMLBarcode::Code128);
        zint.setText(kTrackingNumber);
        zint.setHideText(true);
        zint.setWhitespace(5);
        zint.render(painter, box, Qt::KeepAspectRatio);
        benchmark::DoNotOptimize(image.constBits());
    }
}

} // namespace

// The argument is the resolution in dpi.
BENCHMARK(code128Alone)->Arg(203)->Arg(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(directLabel)->Arg(203)->Arg(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(elementsFreshLabel)->Arg(203)->Arg(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(elementsFreshLabelDocuments)->Arg(203)->Arg(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(elementsRepaint)->Arg(203)->Arg(300)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
