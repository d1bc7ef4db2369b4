// A one-label image preview of the 100 x 150 mm parcel label: how long a web
// page waits for it over the plain WebSocket (in-process service, a
// QWebSocket page on loopback) next to its compute, the same stages on the
// same template and data run in a child process where no task runs
// (preview_compute.h). Each iteration takes one of each, so both figures come
// from the same run on the same machine load. bench_program_preview_latency
// asks the built client too.

#include "preview_compute.h"
#include "preview_pipeline.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ImagePreviewLatencyAndCompute(benchmark::State &state)
{
    PreviewPipeline &p = PreviewPipeline::instance();
    if (!p.error.isEmpty()) {
        state.SkipWithError(qPrintable(p.error));
        return;
    }
    const QString previewType = QStringLiteral("image");
    const QString code = QStringLiteral("ZR7305500000DE");
    PreviewComputeProcess compute(p.templateUrl(), p.templateMarkup);
    PreviewComputeFigures computed;
    // Warm: the template is fetched and compiled, fonts and codecs loaded.
    PreviewComputeFigures warm;
    if (p.timedRequest(previewType, {code}) < 0 || !warm.measure(compute, code)) {
        state.SkipWithError(qPrintable("the warm-up failed: " + p.lastAnswer));
        return;
    }
    p.clearOutput();

    std::vector<double> latencyMs;
    for (auto _ : state) {
        const double ms = p.timedRequest(previewType, {code});
        if (ms < 0) {
            state.SkipWithError(qPrintable("a request failed: " + p.lastAnswer));
            break;
        }
        latencyMs.push_back(ms);
        if (!computed.measure(compute, code)) {
            state.SkipWithError("the in-process stages failed");
            break;
        }
        state.PauseTiming();
        p.clearOutput();
        state.ResumeTiming();
    }

    computed.report(state);
    computed.reportLatency(state, "latency_", latencyMs);
    state.counters["spooler"] = p.spooler;
}

} // namespace

BENCHMARK(BM_ImagePreviewLatencyAndCompute)
    ->MinTime(5.0) // enough requests for a steady p90
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    if (PreviewComputeProcess::isChild(argc, argv))
        return PreviewComputeProcess::runChild(argc, argv);
    return runBenchmarks(argc, argv);
}
