// The printer monitor idling for 60 s against a private cupsd with two raw
// queues and no jobs: the share of one core the whole process uses. The
// client watches the spooler all day on every desktop, so this must stay
// near nothing.

#include "printer_monitor.h"
#include "private_cupsd.h"
#include "process_stats.h"
#include "raw_print_listener.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int IdleSeconds = 60;

qint64 cpuMicroseconds()
{
    ProcessStats::CpuTimes times;
    ProcessStats::cpuTimes(&times);
    return times.kernelUs + times.userUs;
}

void runEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_PrinterMonitorIdle(benchmark::State &state)
{
    PrivateCupsd cupsd;
    RawPrintListener listener;
    if (!listener.listen() || !cupsd.start() || !cupsd.addRawQueue(QStringLiteral("ZR_BENCH_A"), listener.port())
        || !cupsd.addRawQueue(QStringLiteral("ZR_BENCH_B"), listener.port())) {
        state.SkipWithError(qPrintable("no private cupsd: " + cupsd.errorString()));
        return;
    }
    for (auto _ : state) {
        PrinterMonitor monitor;
        int announced = 0;
        QObject::connect(&monitor, &PrinterMonitor::printerAdded, [&announced] { ++announced; });
        // Start-up and the first polls are not idling.
        runEventLoop(2000);
        const qint64 cpuBefore = cpuMicroseconds();
        QElapsedTimer wall;
        wall.start();
        runEventLoop(IdleSeconds * 1000);
        const double cpuShare = 100.0 * double(cpuMicroseconds() - cpuBefore) / double(wall.nsecsElapsed() / 1000);
        state.counters["cpu_percent_of_one_core"] = cpuShare;
        state.counters["printers"] = announced;
    }
    cupsd.stop();
}

} // namespace

BENCHMARK(BM_PrinterMonitorIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
