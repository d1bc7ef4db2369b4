// What a log line costs: the caller's part (filter, format, admission) and
// the writer's part (the day's file), for a short line and one that carries
// a received text's excerpt.

#include "logger.h"

#include <QTemporaryDir>

#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

Logger::Bounds roomy()
{
    Logger::Bounds bounds;
    bounds.siteBurstBytes = qint64(1) << 40;
    bounds.dayFileBytes = qint64(1) << 40;
    bounds.totalBytes = qint64(1) << 42;
    return bounds;
}

// Written lines, each site in turn; the time includes writing them all.
void BM_LogLine(benchmark::State &state)
{
    QTemporaryDir folder;
    Logger logger;
    logger.setBounds(roomy());
    logger.start(folder.filePath(QStringLiteral("log/ZRPrint")), 1);
    const QString text(int(state.range(0)), QLatin1Char('x'));
    int line = 0;
    for (auto _ : state) {
        logger.handleMessage(QtInfoMsg, QMessageLogContext("src/site.cpp", ++line % 16, "f", "default"), text);
        if (line % 1024 == 0)
            QMetaObject::invokeMethod(&logger, [] {}, Qt::BlockingQueuedConnection);
    }
    QMetaObject::invokeMethod(&logger, [] {}, Qt::BlockingQueuedConnection);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LogLine)->Arg(100)->Arg(1100)->Unit(benchmark::kMicrosecond);

// A flood through one site: the caller's cost of a line left out.
void BM_LogLineLeftOut(benchmark::State &state)
{
    QTemporaryDir folder;
    Logger logger;
    Logger::Bounds bounds;
    bounds.siteBurstBytes = 1 << 14;
    bounds.siteBytesPerSecond = 1;
    logger.setBounds(bounds);
    logger.start(folder.filePath(QStringLiteral("log/ZRPrint")), 1);
    const QString text(1100, QLatin1Char('x'));
    for (auto _ : state)
        logger.handleMessage(QtWarningMsg, QMessageLogContext("src/site.cpp", 1, "f", "default"), text);
    QMetaObject::invokeMethod(&logger, [] {}, Qt::BlockingQueuedConnection);
}
BENCHMARK(BM_LogLineLeftOut)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
