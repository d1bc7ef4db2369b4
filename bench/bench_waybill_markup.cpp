// Reading, laying out and painting a 100 x 150 mm parcel label, the work a
// print job does per label before the bitmap goes to the printer.

#include "vpml_test_render.h"

#include "bench_data.h"
#include "bench_main.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>

namespace {

// Bytes the allocator has handed out, large mapped blocks included.
double heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

void BM_WaybillMarkup(benchmark::State &state)
{
    const double dpi = double(state.range(0));
    const QByteArray markup = waybillSample();
    if (markup.isEmpty()) {
        state.SkipWithError("waybill markup not found");
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        const double before = heapInUse();
        VpmlRender::Label label = VpmlRender::render(markup, dpi);
        // The tree and the bitmap are both alive here: the label's peak.
        peak = std::max(peak, heapInUse() - before);
        benchmark::DoNotOptimize(label.image.constBits());
        if (label.pageCount != 1) {
            state.SkipWithError("the label did not lay out on one page");
            return;
        }
    }
    state.counters["labels_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_KiB_per_label"] = peak / 1024;
}

} // namespace

BENCHMARK(BM_WaybillMarkup)->Arg(203)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
