#pragma once

// The compute of one image preview, the stages a task runs, here on this
// thread with the template compiled once as the client holds it: template
// run (the engine set up for the task, then the template evaluated), markup
// read, layout, paint, JPEG encode and file write.

#include "percentile.h"

#include "markup_task.h"

#include "data_content.h"
#include "print_context.h"
#include "render.h"
#include "template_engine.h"
#include "template_resource.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

class PreviewCompute
{
public:
    enum Stage { TemplateStage, ReadStage, LayoutStage, PaintStage, EncodeStage, WriteStage, StageCount };
    using StageMs = std::array<double, StageCount>;

    PreviewCompute(const QUrl &url, const QByteArray &templateMarkup, int dpi = 203)
        : m_url(url)
        , m_printer(QStringLiteral("Bench compute printer"))
    {
        m_printer.setResolution(dpi);
        m_resource = std::make_unique<TemplateResource>(url);
        m_resource->setData(templateMarkup);
        m_engine.loadTemplate(m_resource.get());
    }

    // Milliseconds per stage; false when a stage failed.
    bool run(const QString &waybillCode, StageMs &ms)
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

// The compute figures of every run of a benchmark, total and per stage.
class PreviewComputeFigures
{
public:
    void add(const PreviewCompute::StageMs &ms)
    {
        double total = 0;
        for (size_t stage = 0; stage < ms.size(); ++stage) {
            m_stages[stage].push_back(ms[stage]);
            total += ms[stage];
        }
        m_totals.push_back(total);
    }

    // One more run of the compute; false when a stage failed.
    bool measure(PreviewCompute &compute, const QString &waybillCode)
    {
        PreviewCompute::StageMs ms{};
        if (!compute.run(waybillCode, ms))
            return false;
        add(ms);
        return true;
    }

    // compute_median_ms, compute_p90_ms and each stage's median.
    void report(benchmark::State &state) const
    {
        static const std::array<const char *, PreviewCompute::StageCount> names = {
            "template_ms", "read_ms", "layout_ms", "paint_ms", "encode_ms", "write_ms"};
        state.counters["compute_median_ms"] = percentile(m_totals, 0.5);
        state.counters["compute_p90_ms"] = percentile(m_totals, 0.9);
        for (size_t stage = 0; stage < names.size(); ++stage)
            state.counters[names[stage]] = percentile(m_stages[stage], 0.5);
    }

    // <prefix>median_ms and <prefix>p90_ms of those latencies, and how many
    // times the compute the median is: <prefix>per_compute.
    void reportLatency(benchmark::State &state, const std::string &prefix, const std::vector<double> &ms) const
    {
        const double median = percentile(ms, 0.5);
        const double compute = percentile(m_totals, 0.5);
        state.counters[prefix + "median_ms"] = median;
        state.counters[prefix + "p90_ms"] = percentile(ms, 0.9);
        state.counters[prefix + "per_compute"] = compute > 0 ? median / compute : 0;
    }

private:
    std::vector<double> m_totals;
    std::array<std::vector<double>, PreviewCompute::StageCount> m_stages;
};
