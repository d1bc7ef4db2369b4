// A one-label image preview of the 100 x 150 mm parcel label: how long a web
// page waits for it over the plain WebSocket (in-process service, a
// QWebSocket page on loopback) next to its compute, the same stages run here
// in process on the same template and data: template run (the engine set up
// for the task, then the template evaluated), markup read, layout, paint,
// JPEG encode and file write. Each iteration takes one of
// each, so both figures come from the same run on the same machine load.

#include "preview_pipeline.h"

#include "../tests/render/markup_task.h"

#include "data_content.h"
#include "print_context.h"
#include "render.h"
#include "template_engine.h"
#include "template_resource.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace {

enum Stage { TemplateStage, ReadStage, LayoutStage, PaintStage, EncodeStage, WriteStage, StageCount };
const std::array<const char *, StageCount> kStageNames = {"template_ms", "read_ms", "layout_ms",
                                                          "paint_ms", "encode_ms", "write_ms"};

// The stages of one preview run one after another on this thread, with the
// template compiled once as the client holds it.
class PreviewCompute
{
public:
    PreviewCompute(const QUrl &url, const QByteArray &templateMarkup)
        : m_url(url)
        , m_printer(QStringLiteral("Bench compute printer"))
    {
        m_printer.setResolution(203);
        m_resource = std::make_unique<TemplateResource>(url);
        m_resource->setData(templateMarkup);
        m_engine.loadTemplate(m_resource.get());
    }

    // Milliseconds per stage; false when a stage failed.
    bool run(const QString &waybillCode, std::array<double, StageCount> &ms)
    {
        QElapsedTimer timer;
        timer.start();
        const auto lap = [&timer, &ms](Stage stage) { ms[stage] = double(timer.nsecsElapsed()) / 1e6; timer.restart(); };

        // As a task sets the engine up for itself.
        PrintContext context(1);
        m_engine.setContext(&context);
        m_engine.setConfig(&m_printer);
        context.setDocumentNumber(0);
        context.nextDocument();
        DataContent content(m_url, QJsonObject{{"waybillCode", waybillCode}});
        const QString markup = m_engine.evaluate(&content);
        lap(TemplateStage);

        MarkupTask task({markup}, &m_printer, true);
        lap(ReadStage);

        PlainRender render(&task);
        if (markup.isEmpty() || !task.isLoaded() || !render.init() || !render.preRender())
            return false;
        const QVector<VPMLPage *> pages = render.layoutPages();
        lap(LayoutStage);
        if (pages.size() != 1)
            return false;

        const QImage image = render.generateImage(pages.first());
        lap(PaintStage);

        QBuffer jpeg;
        jpeg.open(QIODevice::WriteOnly);
        if (!QImageWriter(&jpeg, "JPG").write(image))
            return false;
        lap(EncodeStage);

        QFile file(Render::outputFileName(QStringLiteral(".jpg"), 0));
        if (!file.open(QIODevice::WriteOnly) || file.write(jpeg.data()) != jpeg.size())
            return false;
        file.close();
        lap(WriteStage);
        return true;
    }

private:
    QUrl m_url;
    Printer m_printer;
    TemplateEngine m_engine;
    std::unique_ptr<TemplateResource> m_resource;
};

double sum(const std::array<double, StageCount> &ms)
{
    double total = 0;
    for (double stage : ms)
        total += stage;
    return total;
}

void BM_ImagePreviewLatencyAndCompute(benchmark::State &state)
{
    PreviewPipeline &p = PreviewPipeline::instance();
    if (!p.error.isEmpty()) {
        state.SkipWithError(qPrintable(p.error));
        return;
    }
    const QString previewType = QStringLiteral("image");
    const QString code = QStringLiteral("ZR7305500000DE");
    PreviewCompute compute(p.templateUrl(), p.templateMarkup);
    std::array<double, StageCount> stages{};
    // Warm: the template is fetched and compiled, fonts and codecs loaded.
    if (!p.request(previewType, {code}) || !compute.run(code, stages)) {
        state.SkipWithError(qPrintable("the warm-up failed: " + p.lastAnswer));
        return;
    }
    p.clearOutput();

    std::vector<double> latencyMs;
    std::vector<double> computeMs;
    std::array<std::vector<double>, StageCount> stageMs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const bool answered = p.request(previewType, {code});
        latencyMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!answered) {
            state.SkipWithError(qPrintable("a request failed: " + p.lastAnswer));
            break;
        }
        if (!compute.run(code, stages)) {
            state.SkipWithError("the in-process stages failed");
            break;
        }
        computeMs.push_back(sum(stages));
        for (int stage = 0; stage < StageCount; ++stage)
            stageMs[size_t(stage)].push_back(stages[size_t(stage)]);
        state.PauseTiming();
        p.clearOutput();
        state.ResumeTiming();
    }

    const double latency = percentile(latencyMs, 0.5);
    const double computed = percentile(computeMs, 0.5);
    state.counters["latency_median_ms"] = latency;
    state.counters["latency_p90_ms"] = percentile(latencyMs, 0.9);
    state.counters["compute_median_ms"] = computed;
    state.counters["compute_p90_ms"] = percentile(computeMs, 0.9);
    state.counters["latency_per_compute"] = computed > 0 ? latency / computed : 0;
    state.counters["spooler"] = p.spooler;
    for (int stage = 0; stage < StageCount; ++stage)
        state.counters[kStageNames[size_t(stage)]] = percentile(stageMs[size_t(stage)], 0.5);
}

} // namespace

BENCHMARK(BM_ImagePreviewLatencyAndCompute)
    ->MinTime(5.0) // enough requests for a steady p90
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
