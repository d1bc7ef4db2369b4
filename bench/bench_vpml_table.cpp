// Costs of page-markup work whose size comes from the markup: large table
// grids and deeply nested rich text.

#include "vpml_rich_text.h"
#include "vpml_table.h"
#include "vpml_table_cell.h"

#include <QImage>
#include <QPainter>

#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

// One cell spanning span x span slots: every other slot of the grid is empty
// and gets grid lines of its own.
void BM_TableGridPaint(benchmark::State &state)
{
    const QString span = QString::number(state.range(0));
    const QString size = QStringLiteral("10");
    QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
    VPMLTable table;
    auto *cell = new VPMLTableCell;
    cell->setSpan(QStringRef(&span), QStringRef(&span));
    cell->setDeclaredSize(QStringRef(&size), QStringRef(&size));
    table.addCell(0, cell);
    table.finish();
    table.arrangeObjects(&image);
    for (auto _ : state) {
        QPainter painter(&image);
        table.paint(painter, QPointF(0, 0), QRectF(0, 0, 100, 100), 4, QPointF(0, 0));
    }
}
BENCHMARK(BM_TableGridPaint)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Tables nested depth deep, measured by a fresh element each time.
void BM_NestedRichTextMeasure(benchmark::State &state)
{
    QString html;
    for (int i = 0; i < state.range(0); ++i)
        html += QStringLiteral("<table><tr><td>%1</td><td>").arg(i);
    for (int i = 0; i < state.range(0); ++i)
        html += QStringLiteral("</td></tr></table>");
    QImage device(10, 10, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        VPMLRichText text;
        text.setText(html);
        benchmark::DoNotOptimize(text.measure(&device, QSizeF(-1, -1)));
    }
}
BENCHMARK(BM_NestedRichTextMeasure)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(quiet);
    return runBenchmarks(argc, argv);
}
