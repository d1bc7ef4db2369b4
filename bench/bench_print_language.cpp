// The 100 x 150 mm parcel label, painted once per resolution, made into
// TSPL and ZPL programs; next to the least any conversion must do, one loop
// that thresholds, packs and hex-encodes the pixels.

#include "markup_task.h"

#include "print_language_convertor.h"
#include "printer/printer.h"
#include "vpml_page.h"

#include <QMap>

#include "bench_data.h"
#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

Printer &benchPrinter()
{
    // Never destroyed: a printer stops its render thread through the event
    // loop, which is gone once main returns, so a static one hangs the exit.
    static Printer *const printer = new Printer(QStringLiteral("Bench print language"));
    return *printer;
}

// The waybill page at dpi; null when the sample cannot be read.
const QImage &waybillImage(int dpi)
{
    static QMap<int, QImage> images;
    auto found = images.find(dpi);
    if (found != images.end())
        return *found;
    QImage image;
    const QByteArray markup = waybillSample();
    if (!markup.isEmpty()) {
        Printer &printer = benchPrinter();
        printer.setResolution(dpi);
        printer.setAutoOrientation(false);
        MarkupTask task({QString::fromUtf8(markup)}, &printer);
        PlainRender render(&task);
        render.init();
        render.preRender();
        const QVector<VPMLPage *> pages = render.layoutPages();
        if (!pages.isEmpty())
            image = render.generateImage(pages.first());
    }
    return *images.insert(dpi, image);
}

void labelsPerSecond(benchmark::State &state)
{
    state.counters["labels_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The floor: grey threshold, eight pixels to a byte, two hex digits a byte.
QByteArray thresholdPackHex(const QImage &image)
{
    static const char digits[] = "0123456789ABCDEF";
    const int width = image.width();
    const int rowBytes = (width + 7) / 8;
    QByteArray hex(rowBytes * image.height() * 2, Qt::Uninitialized);
    char *out = hex.data();
    for (int y = 0; y < image.height(); ++y) {
        const uchar *pixel = image.constScanLine(y);
        for (int x = 0; x < rowBytes * 8; x += 8) {
            int byte = 0;
            for (int k = 0; k < 8; ++k, pixel += 4)
                byte = byte << 1 | int(x + k < width && pixel[0] + pixel[1] + pixel[2] < 384);
            *out++ = digits[byte >> 4];
            *out++ = digits[byte & 0xF];
        }
    }
    return hex;
}

void BM_Floor(benchmark::State &state)
{
    const QImage &image = waybillImage(int(state.range(0)));
    if (image.isNull()) {
        state.SkipWithError("waybill could not be painted");
        return;
    }
    for (auto _ : state) {
        QByteArray hex = thresholdPackHex(image);
        benchmark::DoNotOptimize(hex.data());
    }
    labelsPerSecond(state);
}

using Convert = QByteArray (*)(const QImage &, const PrintingConfig &, double);

void BM_PrintLanguage(benchmark::State &state, Convert convert)
{
    const int dpi = int(state.range(0));
    const QImage &image = waybillImage(dpi);
    if (image.isNull()) {
        state.SkipWithError("waybill could not be painted");
        return;
    }
    const double factor = Render::factorForResolution(dpi);
    for (auto _ : state) {
        QByteArray program = convert(image, benchPrinter(), factor);
        benchmark::DoNotOptimize(program.data());
    }
    labelsPerSecond(state);
}

} // namespace

BENCHMARK(BM_Floor)->Arg(203)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrintLanguage, TSPL, &PrintLanguageConvertor::toTSPLPrintLanguage)
    ->Arg(203)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrintLanguage, ZPL, &PrintLanguageConvertor::toZPLPrintLanguage)
    ->Arg(203)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
