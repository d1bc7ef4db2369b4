// Laying out and painting the 100 x 150 mm parcel label through the render
// base (scratch-image layout, painter set-up, page image), next to painting
// it directly on a page-sized bitmap.

#include "markup_task.h"

#include "configuration.h"
#include "general_config.h"
#include "printer/printer.h"
#include "vpml_page.h"

#include <QPainter>

#include "bench_data.h"
#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QString waybillMarkup()
{
    return QString::fromUtf8(waybillSample());
}

Printer &printerAt(int dpi)
{
    // Never destroyed: a printer stops its render thread through the event
    // loop, which is gone once main returns, so a static one hangs the exit.
    static Printer *const printer = new Printer(QStringLiteral("Bench render base"));
    printer->setResolution(dpi);
    printer->setAutoOrientation(false);
    return *printer;
}

// Args: resolution, watermark (the task's data were masked) or not.
void BM_RenderBase(benchmark::State &state)
{
    const QString markup = waybillMarkup();
    if (markup.isEmpty()) {
        state.SkipWithError("waybill markup not found");
        return;
    }
    Printer &printer = printerAt(int(state.range(0)));
    const bool masked = state.range(1) != 0;
    for (auto _ : state) {
        // Watermarks are added to the pages: every round starts from fresh ones.
        state.PauseTiming();
        auto task = std::make_unique<MarkupTask>(QStringList{markup}, &printer, masked, masked);
        PlainRender render(task.get());
        render.init();
        render.preRender();
        state.ResumeTiming();

        const QVector<VPMLPage *> pages = render.layoutPages();
        for (VPMLPage *page : pages) {
            QImage image = render.generateImage(page);
            benchmark::DoNotOptimize(image.constBits());
        }

        state.PauseTiming();
        task.reset();
        state.ResumeTiming();
    }
    state.counters["pages_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same label laid out on its own page-sized bitmap, in the pixel format
// the render base paints in, and painted with no set-up around it.
void BM_DirectPaint(benchmark::State &state)
{
    const QString markup = waybillMarkup();
    if (markup.isEmpty()) {
        state.SkipWithError("waybill markup not found");
        return;
    }
    Printer &printer = printerAt(int(state.range(0)));
    const double factor = Render::factorForResolution(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto task = std::make_unique<MarkupTask>(QStringList{markup}, &printer);
        VPMLPage *page = task->documents().first()->pages().first();
        state.ResumeTiming();

        QImage image((page->pageSize() * factor).toSize(), QImage::Format_RGBA8888_Premultiplied);
        image.fill(Qt::white);
        image.setDotsPerMeterX(int(factor * 1000));
        image.setDotsPerMeterY(int(factor * 1000));
        for (VPMLPage *laidOut : page->layout(&image)) {
            QPainter painter(&image);
            laidOut->draw(painter, factor);
        }
        benchmark::DoNotOptimize(image.constBits());

        state.PauseTiming();
        task.reset();
        state.ResumeTiming();
    }
    state.counters["pages_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_DirectPaint)->Arg(203)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderBase)
    ->Args({203, 0})
    ->Args({203, 1})
    ->Args({300, 0})
    ->Args({300, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
