// A web page's "print" request for previews of the 100 x 150 mm parcel
// label, from the frame sent over the plain WebSocket to the one answer that
// names the files: preprocessor, factory, template (served on loopback,
// fetched once before timing, then taken from the disk cache), layout and
// rendering at 203 dpi. One request at a time; its latency is taken per
// request.

#include "preview_pipeline.h"

#include <QElapsedTimer>

#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

// Args: preview kind (0: PDF, 1: image), documents per request.
void BM_PrintPreviewOverWebSocket(benchmark::State &state)
{
    PreviewPipeline &p = PreviewPipeline::instance();
    if (!p.error.isEmpty()) {
        state.SkipWithError(qPrintable(p.error));
        return;
    }
    const QString previewType = state.range(0) == 1 ? QStringLiteral("image") : QString();
    const int documents = int(state.range(1));
    QStringList codes;
    for (int i = 0; i < documents; ++i)
        codes.append(QStringLiteral("ZR73055%1DE").arg(i, 5, 10, QLatin1Char('0')));

    // Warm: the template is fetched here and held by the client afterwards.
    if (!p.request(previewType, codes)) {
        state.SkipWithError(qPrintable("the warm-up request failed: " + p.lastAnswer));
        return;
    }
    const int fetchesBefore = p.server.requestCount(PreviewPipeline::TemplatePath);

    std::vector<double> latenciesMs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const bool answered = p.request(previewType, codes);
        latenciesMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!answered) {
            state.SkipWithError(qPrintable("a request failed: " + p.lastAnswer));
            break;
        }
        state.PauseTiming();
        p.clearOutput();
        state.ResumeTiming();
    }

    state.counters["requests_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["labels_per_second"] =
        benchmark::Counter(double(state.iterations()) * documents, benchmark::Counter::kIsRate);
    state.counters["median_ms"] = percentile(latenciesMs, 0.5);
    state.counters["p90_ms"] = percentile(latenciesMs, 0.9);
    state.counters["template_fetches"] = double(p.server.requestCount(PreviewPipeline::TemplatePath) - fetchesBefore);
}

} // namespace

BENCHMARK(BM_PrintPreviewOverWebSocket)
    ->ArgNames({"image", "documents"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 20})
    ->Args({0, 20})
    ->MinTime(5.0) // enough requests for a steady p90
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
