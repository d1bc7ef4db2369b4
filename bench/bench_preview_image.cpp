// Image previews of the 100 x 150 mm parcel label: laying the pages out,
// painting and saving each as JPEG on the global thread pool, with the pool
// at its full size and held to one thread (a single page is done on the
// calling thread).

#include "markup_task.h"

#include "printer/printer.h"
#include "render_preview_image.h"

#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include "bench_data.h"
#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QString waybillMarkup()
{
    return QString::fromUtf8(waybillSample());
}

// Args: pages, pool threads (0: the pool's default).
void BM_PreviewImage(benchmark::State &state)
{
    const QString markup = waybillMarkup();
    if (markup.isEmpty()) {
        state.SkipWithError("waybill markup not found");
        return;
    }
    // The files go to a program folder of their own.
    QTemporaryDir home;
    qputenv("ZRPRINT_HOME", home.path().toUtf8());
    const QString output = home.filePath(QStringLiteral("output"));

    const int pageCount = int(state.range(0));
    QThreadPool *pool = QThreadPool::globalInstance();
    const int defaultThreads = pool->maxThreadCount();
    pool->setMaxThreadCount(state.range(1) > 0 ? int(state.range(1)) : QThread::idealThreadCount());

    // Never destroyed: a printer stops its render thread through the event
    // loop, which is gone once main returns, so a static one hangs the exit.
    static Printer *const printer = new Printer(QStringLiteral("Bench preview image"));
    printer->setResolution(203);
    QStringList markups;
    for (int i = 0; i < pageCount; ++i)
        markups.append(markup);
    for (auto _ : state) {
        state.PauseTiming();
        auto task = std::make_unique<MarkupTask>(markups, printer, true);
        auto render = std::make_unique<RenderPreviewImage>(task.get());
        render->init();
        render->preRender();
        QEventLoop loop;
        // Queued: a single page is done before createImages returns.
        QObject::connect(task.get(), &PrintTask::finishRender, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        state.ResumeTiming();

        if (render->createImages())
            loop.exec();

        state.PauseTiming();
        render.reset();
        task.reset();
        QDir(output).removeRecursively();
        state.ResumeTiming();
    }
    pool->setMaxThreadCount(defaultThreads);
    state.counters["threads"] = state.range(1) > 0 ? double(state.range(1)) : QThread::idealThreadCount();
    state.counters["pages_per_second"] =
        benchmark::Counter(double(state.iterations()) * pageCount, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_PreviewImage)
    ->ArgNames({"pages", "threads"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({20, 1})
    ->Args({20, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
