#pragma once

// The compute of one image preview, the stages a task runs, on one thread
// with the template compiled once as the client holds it: template run (the
// engine set up for the task, then the template evaluated), markup read,
// layout, paint, JPEG encode and file write. Benchmarks run it in a child
// process of their own (PreviewComputeProcess), where no printing service
// runs: what the client's memory policy does after a task cannot slow the
// compute the latencies are compared with.

#include "percentile.h"

#include "markup_task.h"

#include "data_content.h"
#include "finished_run.h"
#include "print_context.h"
#include "render.h"
#include "template_engine.h"
#include "template_resource.h"
#include "template_worker_handle.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryFile>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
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
        context.setDocumentNumber(0);
        context.nextDocument();
        DataContent content(m_url, QJsonObject{{"waybillCode", waybillCode}});
        const QString markup = finishedRun(m_engine, &content, context, &m_printer).markup;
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

// PreviewCompute in a child process: the benchmark's own executable started
// again with ChildArgument, the template's URL and a file with its markup.
// It reads a waybill code a line and answers each with the stages'
// milliseconds, or "failed".
class PreviewComputeProcess
{
public:
    static constexpr const char *ChildArgument = "--preview-compute-child";

    PreviewComputeProcess(const QUrl &url, const QByteArray &templateMarkup)
    {
        if (!m_markup.open() || m_markup.write(templateMarkup) != templateMarkup.size() || !m_markup.flush())
            return;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QLatin1String(ChildArgument), url.toString(), m_markup.fileName()});
    }

    ~PreviewComputeProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

    bool run(const QString &waybillCode, PreviewCompute::StageMs &ms)
    {
        if (!m_process.waitForStarted(10000))
            return false;
        m_process.write(waybillCode.toUtf8() + '\n');
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(60000))
                return false;
        }
        const QList<QByteArray> fields = m_process.readLine().simplified().split(' ');
        if (fields.size() != int(ms.size()))
            return false;
        for (size_t stage = 0; stage < ms.size(); ++stage) {
            bool ok = false;
            ms[stage] = fields.at(int(stage)).toDouble(&ok);
            if (!ok)
                return false;
        }
        return true;
    }

    // The child's side; true when this process was started as one.
    static bool isChild(int argc, char **argv) { return argc == 4 && std::strcmp(argv[1], ChildArgument) == 0; }

    static int runChild(int argc, char **argv)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
        TemplateWorkerHandle::setProgram(QStringLiteral(ZR_TEMPLATE_WORKER));
        QFile markup(QString::fromLocal8Bit(argv[3]));
        if (!markup.open(QIODevice::ReadOnly))
            return 1;
        PreviewCompute compute(QUrl(QString::fromLocal8Bit(argv[2])), markup.readAll());
        QTextStream in(stdin);
        QTextStream out(stdout);
        QString code;
        while (in.readLineInto(&code)) {
            PreviewCompute::StageMs ms{};
            if (compute.run(code, ms)) {
                for (double stageMs : ms)
                    out << stageMs << ' ';
            } else {
                out << "failed";
            }
            out << '\n';
            out.flush();
        }
        return 0;
    }

private:
    QTemporaryFile m_markup;
    QProcess m_process;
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
    template <typename Compute>
    bool measure(Compute &compute, const QString &waybillCode)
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
